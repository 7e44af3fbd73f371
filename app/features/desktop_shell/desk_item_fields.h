#pragma once

// What the desktop item view shows of a payload, apart from any widget: the displayed values in order, their
// display and copy texts, the websites and the address a website row may open, the one-time code's time
// step, and the periods of the password history.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

#include "app/models/catalogue_lookup.h"
#include "app/models/field_format.h"
#include "app/models/vault_item.h"
#include "platform/json/json.h"

namespace kv {

class AppLocalizations;

// One displayed value. Keys: payload keys, "custom_" + number, "notes", "template_url_" + number.
struct DeskField {
  QString key;
  QString label;
  // As stored: secrets exactly as typed, other values trimmed (custom values as stored).
  QString value;
  bool secret = false;
  bool mono = false;
  bool multiline = false;
  bool link = false;
  FieldFormat format = FieldFormat::text;
  bool password = false;
  bool operator==(const DeskField&) const = default;
};

// Values blank after trimming are left out.
QList<DeskField> deskDisplayedValues(const VaultItem& item, const Json& payload, const AppLocalizations& t,
                                     const CatalogueLookup& lookup);
QString deskFieldDisplayText(const DeskField& field, bool revealed, const QString& languageCode);
// Card numbers and IBANs without their grouping; secrets exactly as stored; anything else trimmed.
QString deskFieldCopyText(const DeskField& field, const QString& languageCode);

struct DeskWebsite {
  DeskField field;
  QString caption;
};
QList<DeskWebsite> deskWebsites(const VaultItem& item, const QList<DeskField>& values, const AppLocalizations& t);

// The address a website row opens: http(s) with a host only; "https://" goes before a value without a scheme.
std::optional<QUrl> deskWebsiteToOpen(const QString& stored);

// The one-time-password seed of a payload, trimmed; empty when none.
QString deskTotpSeedOf(const Json& payload);
// The time step a moment falls in; a new step means a new code, however long the wait since the last one.
std::int64_t deskTotpStep(std::int64_t nowMs, std::int64_t period);

// The rating word of a strength level 1 (weak) to 4 (strong).
QString deskStrengthWord(const AppLocalizations& t, int level);

// "—" below 1; else the medium date, with the 24-hour time when asked.
QString deskDateText(std::int64_t ms, bool withTime);

struct DeskHistoryPeriod {
  int index = 0;
  QString password;
  std::optional<QDateTime> from;
  std::optional<QDateTime> until;
  bool operator==(const DeskHistoryPeriod&) const = default;
};

// Dated entries newest first, each from the change before it (the oldest from the item's creation), then the
// undated ones in stored order.
QList<DeskHistoryPeriod> deskHistoryPeriods(const Json& history, std::int64_t createdAt);
QString deskDurationLabel(const AppLocalizations& t, const QDateTime& from, const QDateTime& until);

}  // namespace kv
