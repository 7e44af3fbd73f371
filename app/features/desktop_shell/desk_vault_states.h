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
};

class DeskLoadError final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskLoadError(std::function<void()> onRetry, QWidget* parent = nullptr);
};

// A page with an activity indicator at its centre.
QWidget* deskSpinnerPage(const QString& key, QWidget* parent = nullptr);

}  // namespace kv
