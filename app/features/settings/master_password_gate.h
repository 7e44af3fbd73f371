#pragma once

// Asking for the master password again before a sensitive action: a full password page, checked against the
// key service under the unlock back-off, so a second prompt cannot be used to guess faster than the lock
// screen allows.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "app/features/settings/password_input_page.h"

namespace kv {

class AppLocalizations;

namespace ui {
class Navigator;
class SnackBarHost;
}  // namespace ui

inline constexpr char kMasterPasswordWaitNoticeKey[] = "masterPasswordWaitNotice";
inline constexpr char kMasterPasswordWrongPasswordKey[] = "masterPasswordWrongPassword";

// The master password (trimmed) when the user entered it on a page pushed on navigator and it verified, else
// none. While the unlock back-off runs no page opens and messenger shows the wait; a wrong password counts as
// a failed unlock and messenger says so. l10n must outlive the call (the application's catalogues do).
QCoro::Task<std::optional<QString>> askMasterPassword(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                                      const AppLocalizations& l10n, QString message, QString title,
                                                      QString waitNoticeKey, QString wrongPasswordKey);

// True only when the user entered the master password on a page pushed on navigator and it verified. While
// the unlock back-off runs no page opens and messenger shows the wait; a wrong password counts as a failed
// unlock and messenger says so. l10n must outlive the call (the application's catalogues do).
QCoro::Task<bool> confirmMasterPassword(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                        const AppLocalizations& l10n, QString message, QString title,
                                        QString waitNoticeKey = QString::fromLatin1(kMasterPasswordWaitNoticeKey),
                                        QString wrongPasswordKey =
                                            QString::fromLatin1(kMasterPasswordWrongPasswordKey));

}  // namespace kv
