#pragma once

// The application's import wizard launcher: the wizard as a page of its own over the window's navigator, in
// both the narrow layout and the desktop shell.

#include "app/features/vault/vault_first_run_offers.h"

namespace kv {

struct PickedImportFile;

class ImportWizard final : public ImportWizardLauncher {
 public:
  QCoro::Task<> open(QWidget* context, std::optional<QString> sourceId) override;
  // The same with a file already picked and read; the wizard owns (and wipes) it from here on.
  static QCoro::Task<> openWithFile(QWidget* context, PickedImportFile file);
};

}  // namespace kv
