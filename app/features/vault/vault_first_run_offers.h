#pragma once

// The two offers a new vault gets, each at most once across runs: the vault list's help sheet, then, while the
// vault is still small, the import suggestion that leads to the import wizard. The list screen owns one of
// these and calls _scheduleIntroHelp after every load that produced a result.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "platform/state/provider.h"

namespace kv {

class PreferencesStore;

// Opens the import wizard as a page of its own over context, without a picked file, preselecting the import
// source id when one is given (none starts at the choice of source); finishes when the wizard closes.
class ImportWizardLauncher {
 public:
  virtual ~ImportWizardLauncher() = default;
  virtual QCoro::Task<> open(QWidget* context, std::optional<QString> sourceId) = 0;
  // Whether a wizard opens at all; without one the offer is not made and stays pending.
  virtual bool available() const { return true; }
};

// The application's launcher: the import wizard (ImportWizard) as a page over the window.
extern const Provider<ImportWizardLauncher> importWizardLauncherProvider;

class VaultFirstRunOffers : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kIntroShownKey = "vault_intro_shown_v1";
  static constexpr const char* kImportPendingKey = "import_suggestion_pending_v1";
  static constexpr const char* kImportDismissedKey = "import_suggestion_dismissed_v1";
  // From this many items on the import suggestion is dropped for good.
  static constexpr int kImportOfferMaxItems = 5;

  struct ListState {
    // The list's own part of a quiet moment: not loading, not selecting, search field closed and the trimmed
    // query empty.
    std::function<bool()> isQuiet;
    // The number of loaded items.
    std::function<int()> itemCount;
  };

  // screen is the vault list screen; the offers show over its window and stop once it is gone.
  VaultFirstRunOffers(QWidget* screen, ListState list, QObject* parent = nullptr);
  // Closes a sheet of the offers that is still open: it must not outlive the list (a lock).
  ~VaultFirstRunOffers() override;

  // After each load that produced a result: runs the offers after the end of the next frame unless both are
  // done or a run is already scheduled or under way.
  void _scheduleIntroHelp();
  // Whether an offer may show now: the screen is shown (not a hidden tab), the list is quiet and no page,
  // sheet or dialog lies above the screen.
  bool _firstRunCanShow() const;

  bool introShown() const { return _introShown; }
  bool introScheduled() const { return _introScheduled; }
  bool importOfferDone() const { return _importOfferDone; }

 signals:
  // A run of the offers ended (also after a failure or when nothing showed).
  void runFinished();

 private:
  QCoro::Task<> _run();
  QCoro::Task<> _maybeShowIntroHelp();
  QCoro::Task<> _maybeOfferImport(std::shared_ptr<PreferencesStore> prefs);
  bool screenAlive() const { return !_screen.isNull(); }

  QPointer<QWidget> _screen;
  QPointer<QWidget> _openSheet;
  ListState _list;
  bool _introShown = false;
  bool _introScheduled = false;
  bool _importOfferDone = false;
  bool _disposing = false;
};

}  // namespace kv
