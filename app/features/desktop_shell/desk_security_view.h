#pragma once

// The desktop shell's security mode: the vault's health score in a ring, the four findings (weak, reused,
// breached, old), the items to fix first and how the checks work. It holds no state of its own: the shell
// passes the health index and the scan state, and every action goes back to the shell.

#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_types.h"

class QBoxLayout;

namespace kv {

class VaultDesktopHost;

enum class DeskFixReason { breached, reused, weak };

struct DeskFixEntry {
  VaultItem item;
  DeskFixReason reason;
};

// The items to fix first: the breached ones, then the reused, then the weak, each part in the host's item order,
// every item once with its first reason; old items are never listed. At most `limit` entries.
QList<DeskFixEntry> deskFixFirst(const QList<VaultItem>& items, const DeskHealth& health, int limit = 30);

// The score's colour role: success from 80, warning from 50, danger below.
QColor deskScoreColor(int score, const DeskPalette& palette);

struct DeskSecurityInput {
  DeskHealth health;
  bool scanning = false;
  // A breach scanner is bound; without one the scan button stays hidden.
  bool canScan = false;
  bool operator==(const DeskSecurityInput&) const = default;
};

class DeskSecurityView final : public QScrollArea {
  Q_OBJECT

 public:
  DeskSecurityView(const VaultDesktopHost& host, QWidget* parent = nullptr);
  void setInput(const DeskSecurityInput& input);
  // The fix-first entries shown.
  const QList<DeskFixEntry>& fixFirst() const { return fix_; }
  bool wideLayout() const { return wide_; }

  std::function<void()> onScan;
  std::function<void(DeskHealthFilter)> onShowHealth;
  std::function<void(const QString& id)> onReveal;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild();
  void _place();
  QWidget* _scoreCard(int score, const QColor& color);
  QWidget* _findings();
  QWidget* _fixCard();
  QWidget* _howCard();

  const VaultDesktopHost& host_;
  std::optional<DeskSecurityInput> input_;
  std::uint64_t builtRevision_ = 0;
  bool builtDark_ = false;
  QList<DeskFixEntry> fix_;
  bool wide_ = false;
  QWidget* content_ = nullptr;
  QBoxLayout* top_ = nullptr;
  QBoxLayout* bottom_ = nullptr;
  QWidget* score_ = nullptr;
  QWidget* fixCard_ = nullptr;
  QWidget* howCard_ = nullptr;
};

}  // namespace kv
