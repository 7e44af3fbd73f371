#pragma once

// The backup and restore section: the rows that move the whole vault in or out. Each row hands its flow to the
// settings screen, which keeps whether the flow runs; a row whose flow is running shows a busy ring and does not
// react.

#include <QPointer>
#include <QWidget>

#include "app/features/settings/settings_rows.h"

namespace kv {

class SettingsScreen;

// A small turning ring for a row whose flow runs.
class SettingsBusyRing final : public QWidget {
 public:
  explicit SettingsBusyRing(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int _angle = 0;
};

class BackupSection final : public SettingsSectionWidget {
  Q_OBJECT

 public:
  BackupSection(SettingsScreen* screen, bool header, QWidget* parent);

 protected:
  void build(QWidget* content, QVBoxLayout* column) override;

 private:
  QPointer<SettingsScreen> _screen;
  bool _header;
};

}  // namespace kv
