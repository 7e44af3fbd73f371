/*
 * Holds one shared instance of each export reader and answers the lookups over them: the ordered
 * list, the reader for an id and the joined file extensions. The readers are function-local
 * statics, built on first use and kept until the program ends, so callers may hold the references.
 */
#include "app/services/import/bitwarden_source.h"
#include "app/services/import/browser_csv_sources.h"
#include "app/services/import/credential_exchange_source.h"
#include "app/services/import/dashlane_source.h"
#include "app/services/import/generic_csv_source.h"
#include "app/services/import/import_source.h"
#include "app/services/import/one_password_source.h"
#include "app/services/import/proton_pass_source.h"

namespace kv {

void ImportSource::checkSize(QByteArrayView bytes) const {
  // The limit is virtual, so a reader that overrides maxFileBytes moves this check with it.
  if (bytes.size() > maxFileBytes()) throw ImportFormatException(ImportFormatError::tooLarge);
}

const QList<const ImportSource*>& ImportSources::all() {
  static const ApplePasswordsSource apple;
  static const GoogleChromeCsvSource chrome;
  static const FirefoxCsvSource firefox;
  static const BitwardenSource bitwarden;
  static const OnePasswordSource onePassword;
  static const LastPassCsvSource lastPass;
  static const DashlaneSource dashlane;
  static const ProtonPassSource protonPass;
  static const GenericCsvSource generic;
  static const QList<const ImportSource*> kAll = {&apple,    &chrome,   &firefox,    &bitwarden, &onePassword,
                                                  &lastPass, &dashlane, &protonPass, &generic};
  return kAll;
}

const ImportSource& ImportSources::byId(ImportSourceId id) {
  static const CredentialExchangeSource credentialExchange;
  // This reader is not in all(), so the search below would miss it.
  if (id == ImportSourceId::credentialExchange) return credentialExchange;
  for (const ImportSource* source : all()) {
    if (source->id() == id) return *source;
  }
  // An id no listed reader reports gets the last entry, so the generic reader must stay last.
  return *all().back();
}

QStringList ImportSources::allExtensions() {
  QStringList out;
  for (const ImportSource* source : all()) {
    for (const QString& e : source->fileExtensions()) {
      if (!out.contains(e)) out.append(e);
    }
  }
  return out;
}

}  // namespace kv
