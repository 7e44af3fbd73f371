#pragma once

// The strips under the toolbar: the vault-key renewal notice, then a sync problem that needs the user. Each draws nothing when it has nothing to
// say, so the column is usually empty.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "app/features/desktop_shell/desk_status_bar.h"

namespace kv {

class DeskSyncStrip final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit DeskSyncStrip(QWidget* parent = nullptr);
  void setState(const DeskSyncState& state);
  QSize sizeHint() const override { return {400, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString message_;
};

class DeskNoticeStrips final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskNoticeStrips(QWidget* parent = nullptr);
  void setSyncState(const DeskSyncState& state);
  // The vault-key banner in its strip form goes first.
  void setKeyBanner(QWidget* banner);
  std::function<void()> onSyncOpen;
  DeskSyncStrip* syncStrip() const { return sync_; }

 private:
  DeskSyncStrip* sync_ = nullptr;
};

}  // namespace kv
