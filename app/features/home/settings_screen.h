#pragma once

// The settings page of the narrow home screen: for now the vault tools that exist (trash and tag management).
// One settings screen lives at a time; settingsScreenKey finds it, so that a layout change keeps it with its
// state instead of building another.

#include <QPointer>
#include <QWidget>

namespace kv {

class SettingsScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsScreen(QWidget* parent = nullptr);
  ~SettingsScreen() override;
};

// The global key of the settings screen's state.
class SettingsScreenKey {
 public:
  // The live settings screen, or null.
  SettingsScreen* currentState() const { return _state; }

 private:
  friend class SettingsScreen;
  QPointer<SettingsScreen> _state;
};

extern SettingsScreenKey settingsScreenKey;

}  // namespace kv
