#pragma once

// The small card under the editor's advanced section with a stored item's creation and last-change times,
// and the sheet of its earlier passwords: newest first, masked, each with reveal and copy.

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/sensitive_reveal_hold.h"
#include "app/models/vault_item.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace kv {

class AppLocalizations;

// Local date and time of milliseconds since the epoch with the locale skeletons "yMd" and "Hm" (24-hour), in
// the given locale ("tr", "en_US"); the default locale when no formatter can be made for it.
QString formatItemTimestamp(qint64 epochMs, const QString& localeName);
// The app's current locale name, as the screens' localisation scope reports it.
QString currentFormattingLocale();
// The ICU locale name dates of `localeName` are formatted in: Arabic, Urdu and Hindi write ASCII digits, as their
// texts do, where the language's own digits would be the locale's default.
QString dateFormattingLocale(const QString& localeName);
// A date or time formatted for `localeName` in its language's punctuation: Arabic and Urdu write the comma as
// "،", where the formatter's pattern may hold the Latin one.
QString inLanguagePunctuation(QString formatted, const QString& localeName);

// One earlier password as the sheet reads it.
struct PasswordHistoryEntry {
  QString password;              // the text of "password"; empty when missing
  std::optional<qint64> changedAt;  // "changedAt" when an integer above 0
  static PasswordHistoryEntry fromJson(const Json& entry);
};

// Where the sheet's copies go: the clipboard service (cleared after 60 seconds) by default.
using HistoryCopy = std::function<QCoro::Task<>(QString text)>;

// The content of the password-history sheet. Its revealed set, copied mark and reveal hold live as long as
// it does; closing the sheet releases the hold.
class PasswordHistorySheet final : public QWidget {
  Q_OBJECT

 public:
  static constexpr qint64 kCopiedMarkMs = 3000;
  static inline const QString kMask = QStringLiteral("••••••••••••");

  // `timers` and `screens` default to the root scope's; `copy` to the clipboard service.
  PasswordHistorySheet(const AppLocalizations& catalogue, QList<Json> history, QString localeName,
                       HistoryCopy copy = {}, std::shared_ptr<TimerFactory> timers = {},
                       std::shared_ptr<SensitiveScreens> screens = {}, QWidget* parent = nullptr);
  ~PasswordHistorySheet() override;

  int entryCount() const { return _entries.size(); }
  const PasswordHistoryEntry& entry(int position) const { return _entries.at(position); }
  bool isRevealed(int position) const { return _revealed.contains(position); }
  std::optional<int> copiedEntry() const { return _copied; }
  bool holdsScreen() const { return _hold.isHeld(); }

  // Parts of one entry ("history-entry-<i>", "history-date-<i>", "history-password-<i>", "history-copied-<i>",
  // "history-reveal-<i>", "history-copy-<i>"); null for a position out of range or a part not shown.
  QWidget* entryBox(int position) const;
  QLabel* dateLabel(int position) const;
  QLabel* passwordLabel(int position) const;
  QLabel* copiedLabel(int position) const;
  QToolButton* revealButton(int position) const;
  QToolButton* copyButton(int position) const;
  // "No previous passwords recorded." when the history is empty; else null.
  QLabel* emptyLabel() const { return _empty; }

  void toggleReveal(int position);
  QCoro::Task<> copyEntry(int position);
  // Gives back the screen-privacy hold (also when the sheet goes away).
  void releaseHold();

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  struct Row {
    QWidget* box = nullptr;
    QLabel* date = nullptr;
    QLabel* password = nullptr;
    QLabel* copied = nullptr;
    QToolButton* reveal = nullptr;
    QToolButton* copy = nullptr;
  };
  void refreshRow(int position);

  const AppLocalizations& _catalogue;
  QList<PasswordHistoryEntry> _entries;
  QString _localeName;
  HistoryCopy _copy;
  std::shared_ptr<TimerFactory> _timers;
  SensitiveRevealHold _hold;
  QSet<int> _revealed;
  std::optional<int> _copied;
  std::vector<std::unique_ptr<Timer>> _markTimers;
  QList<Row> _rows;
  QLabel* _empty = nullptr;
};

// The metadata card of a stored item: "Last updated: …", "Created: …" and, when the form has earlier
// passwords, the "Password History" chip that opens the sheet.
class AddItemMetadataCard final : public QWidget {
  Q_OBJECT

 public:
  // `history` is read when the chip is tapped, so it follows the form.
  AddItemMetadataCard(const AppLocalizations& catalogue, const VaultItem& storedRow,
                      std::function<QList<Json>()> history, QWidget* parent = nullptr);

  QLabel* updatedLabel() const { return _updated; }
  QLabel* createdLabel() const { return _created; }
  // Shown only while the history is not empty.
  QPushButton* historyChip() const { return _chip; }
  // Reads the history again (the chip shows or hides).
  void refresh();
  // Replaces where the sheet's copies go (tests; the default is the clipboard service).
  void setHistoryCopy(HistoryCopy copy) { _copy = std::move(copy); }
  // Opens the modal sheet over this card's window and returns at once; the open sheet, or null.
  PasswordHistorySheet* showPasswordHistorySheet();

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  const AppLocalizations& _catalogue;
  std::function<QList<Json>()> _history;
  HistoryCopy _copy;
  QLabel* _updated;
  QLabel* _created;
  QPushButton* _chip;
};

}  // namespace kv
