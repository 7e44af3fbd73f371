#pragma once

// The one-time offer, shown while the vault is still nearly empty, to bring passwords over from another place.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

#include "platform/state/provider.h"

class QPushButton;

namespace kv {

class AppLocalizations;

enum class ImportSuggestionKind { appleTransferIos, appleTransferMac, appleFile, browser, otherApp };

QString title(ImportSuggestionKind kind, const AppLocalizations& catalogue);
QString body(ImportSuggestionKind kind, const AppLocalizations& catalogue);
// The import source id ("applePasswords") to preselect in the import wizard, or none.
std::optional<QString> fileSource(ImportSuggestionKind kind);
// The two kinds of a direct transfer from Apple Passwords.
bool isDirectTransfer(ImportSuggestionKind kind);

// The sheet's content ("import_suggestion_sheet"). The primary button ("import_suggestion_primary") and the
// text button ("import_suggestion_secondary") close the sheet with their answer.
class ImportSuggestionSheet final : public QWidget {
  Q_OBJECT

 public:
  explicit ImportSuggestionSheet(ImportSuggestionKind kind, QWidget* parent = nullptr);

  ImportSuggestionKind kind() const { return _kind; }
  // The answer of each button: a direct transfer's prominent button declines the file import.
  bool primaryAnswer() const { return !isDirectTransfer(_kind); }
  QPushButton* primaryButton() const { return _primary; }
  QPushButton* secondaryButton() const { return _secondary; }

 private:
  ImportSuggestionKind _kind;
  QPushButton* _primary = nullptr;
  QPushButton* _secondary = nullptr;
};

// Opens the sheet over the window of context: true when the user chose to go on to a file import, false when
// not, none when the sheet was dismissed.
QCoro::Task<std::optional<bool>> showImportSuggestionSheet(QWidget* context, ImportSuggestionKind kind);

// Whether this device can take a direct transfer from Apple Passwords.
class ImportSuggestionTransferSupport {
 public:
  virtual ~ImportSuggestionTransferSupport() = default;
  // This desktop never can.
  virtual QCoro::Task<bool> supported() { co_return false; }
};

extern const Provider<ImportSuggestionTransferSupport> importSuggestionTransferSupportedProvider;

}  // namespace kv
