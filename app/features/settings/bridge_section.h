#pragma once

// The browser extension section: the bridge switch, its start error or notice, the pairing PIN with copy and
// renew, the pairing window, and forgetting the Firefox extension's pairing.

#include "app/features/settings/settings_rows.h"

#include <QCoroTask>

namespace kv {

class BrowserBridgeSection final : public SettingsSectionWidget {
  Q_OBJECT

 public:
  explicit BrowserBridgeSection(QWidget* parent);

 protected:
  void build(QWidget* content, QVBoxLayout* column) override;

 private:
  QCoro::Task<> _copyPin();
  QCoro::Task<> _regeneratePin();
  QCoro::Task<> _confirmForgetFirefox();
};

}  // namespace kv
