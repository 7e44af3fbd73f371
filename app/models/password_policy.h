#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

class AppLocalizations;

// The minimum length of a master password.
class MasterPasswordPolicy final {
 public:
  MasterPasswordPolicy() = delete;

  static constexpr int kMinimumLength = 8;

  // At least 8 code points.
  static bool isLongEnough(QStringView password);
};

enum class BackupPasswordProblem { tooShort, weak };

// Whether a password may protect a backup or export file: anyone holding the file can guess offline without
// limit, so this asks more than the master password does.
class BackupPasswordPolicy final {
 public:
  BackupPasswordPolicy() = delete;

  static constexpr int kMinimumLength = 12;

  // None when acceptable. Leading and trailing white space do not count; a password whose letters alone spell
  // a well-known base word is weak, whatever surrounds them.
  static std::optional<BackupPasswordProblem> check(QStringView password);
};

// The catalogue's message for a problem; none for none.
std::optional<QString> backupPasswordProblemText(std::optional<BackupPasswordProblem> problem,
                                                 const AppLocalizations& l10n);

}  // namespace kv
