#pragma once

// The bodies the shell shows in place of the item list: the empty vault, the failed load, and the spinner of
// what is still loading.

#include <QString>
#include <QWidget>

#include <functional>

namespace kv {

class DeskButton;

class DeskEmptyVault final : public QWidget {
  Q_OBJECT

 public:
  // Without a new-item action the button is not shown.
  explicit DeskEmptyVault(std::function<void()> onNewItem, QWidget* parent = nullptr);

 protected:
  // A new theme or language builds the body again.
  void changeEvent(QEvent* event) override;

 private:
  void _build();
  std::function<void()> _onNewItem;
  bool _rebuildQueued = false;
};

class DeskLoadError final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskLoadError(std::function<void()> onRetry, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _build();
  std::function<void()> _onRetry;
  bool _rebuildQueued = false;
};

// A page with an activity indicator at its centre.
QWidget* deskSpinnerPage(const QString& key, QWidget* parent = nullptr);

}  // namespace kv
