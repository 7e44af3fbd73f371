#pragma once

// The scope around the shell's centre area: descendants reach the open shell through it (open the trash,
// close the settings area). It never asks them to rebuild.

#include <QWidget>

#include <functional>

namespace kv {

class DeskShellScope final : public QWidget {
  Q_OBJECT

 public:
  DeskShellScope(std::function<void()> onOpenTrash, std::function<void()> onCloseSettings, QWidget* parent = nullptr);

  // The nearest scope above the widget (the widget itself included), or none.
  static DeskShellScope* maybeOf(const QWidget* context);

  void openTrash() const;
  void closeSettings() const;

 private:
  std::function<void()> onOpenTrash_;
  std::function<void()> onCloseSettings_;
};

}  // namespace kv
