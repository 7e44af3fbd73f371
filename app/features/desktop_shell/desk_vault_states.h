#pragma once

// The bodies the shell shows in place of the item list: the empty vault and the failed load.

#include <QWidget>

#include <functional>

namespace kv {

class DeskButton;

class DeskEmptyVault final : public QWidget {
  Q_OBJECT

 public:
  // Without a new-item action the button is not shown.
  explicit DeskEmptyVault(std::function<void()> onNewItem, QWidget* parent = nullptr);
};

class DeskLoadError final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskLoadError(std::function<void()> onRetry, QWidget* parent = nullptr);
};

}  // namespace kv
