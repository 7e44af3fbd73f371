#pragma once

// Exporting the whole vault: the format dialog, then either the encrypted backup (master password, a new backup
// password, the backup service's save dialog) or the plain CSV (the warning that must be acknowledged, the master
// password, a note about rows that do not open, the plain export service's save dialog). Each step after a page
// or dialog goes on only while the vault is still unlocked, and the lifecycle holds taken on the way are given
// back on every path.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/plain_export_service.h"
#include "app/ui/texts/import_text.h"

class QCheckBox;
class QPushButton;

namespace kv {

class AppLocalizations;

namespace ui {
class Navigator;
class SnackBarHost;
}  // namespace ui

enum class VaultExportFormat { encrypted, plainCsv };

// "VaultExportFormat.encrypted" …
QString vaultExportFormatName(VaultExportFormat format);

inline constexpr char kPlainExportWaitNoticeKey[] = "plainExportWaitNotice";
inline constexpr char kPlainExportWrongPasswordKey[] = "plainExportWrongPassword";

// The warning before an unencrypted export; continue reacts only while the box is ticked.
class PlainExportWarningDialog final : public QWidget {
  Q_OBJECT

 public:
  explicit PlainExportWarningDialog(QWidget* parent = nullptr);
  bool understood() const { return _understood; }

 private:
  bool _understood = false;
  QCheckBox* _box = nullptr;
  QPushButton* _continue = nullptr;
};

// The chosen format, or none when the dialog was cancelled or dismissed.
QCoro::Task<std::optional<VaultExportFormat>> showVaultExportFormatDialog(QWidget* context);
// True only when the warning was closed with continue.
QCoro::Task<bool> showPlainExportWarning(QWidget* context);
QCoro::Task<bool> confirmMasterPasswordForExport(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                                 const AppLocalizations& l10n, QString message, QString title);

// The whole export from `context` (a settings screen); returns when it has ended. `beforeSaving` runs as the
// pages before the save dialog have gone: it hands the keyboard back to the control that started the export, to
// which the dialog gives it back when it closes.
QCoro::Task<> runVaultExport(QWidget* context, std::function<void()> beforeSaving = {});
// The plain CSV path alone.
QCoro::Task<> runPlainCsvExport(QWidget* context);

}  // namespace kv
