#include "app/features/vault/vault_first_run_offers.h"

#include <QTimer>

#include "app/state/preferences_store_provider.h"
#include "app/features/help/help_widgets.h"
#include "app/features/import/import_wizard_launcher.h"
#include "app/features/vault/import_suggestion_sheet.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

namespace kv {

namespace {

bool readFlag(PreferencesStore& prefs, const char* key) {
  return prefs.getBool(QString::fromLatin1(key)).value_or(false);
}

// A failed write only means the offer may come again on a later run.
void writeFlag(PreferencesStore& prefs, const char* key) {
  try {
    prefs.setBool(QString::fromLatin1(key), true);
  } catch (const std::exception&) {
    log::print(QStringLiteral("VaultFirstRunOffers: flag not stored"));
  }
}

// Whether a page, sheet or dialog lies above the screen.
bool coveredByRoute(QWidget* screen) {
  if (const ui::Navigator* navigator = ui::Navigator::of(screen)) {
    QWidget* page = navigator->currentPage();
    if (page != screen && (page == nullptr || !page->isAncestorOf(screen))) return true;
  }
  QWidget* window = screen->window();
  const QList<QWidget*> entries = ui::OverlayHost::of(window).entries();
  for (QWidget* entry : entries) {
    if (qobject_cast<ui::ModalRoute*>(entry) != nullptr && entry->isVisible()) return true;
  }
  return false;
}

// Waits for the sheet of the help topic to close.
QCoro::Task<> showHelpSheetAndWait(QWidget* context, HelpTopic topic, QPointer<QWidget>* shown) {
  ui::SheetRoute* route = showHelpSheet(context, topic);
  if (route == nullptr) throw std::runtime_error("help sheet not shown");
  *shown = route;
  const std::shared_ptr<ui::RouteResult> closed = route->result();
  co_await closed;
}

// The newest open sheet whose content is an import suggestion.
QWidget* openSuggestionRoute(QWidget* screen) {
  const QList<QWidget*> entries = ui::OverlayHost::of(screen->window()).entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto* route = qobject_cast<ui::ModalRoute*>(*it);
    if (route != nullptr && qobject_cast<ImportSuggestionSheet*>(route->content()) != nullptr) return route;
  }
  return nullptr;
}

}  // namespace

const Provider<ImportWizardLauncher> importWizardLauncherProvider(
    "importWizardLauncher", [](ProviderScope&) { return std::make_shared<ImportWizard>(); });

VaultFirstRunOffers::VaultFirstRunOffers(QWidget* screen, ListState list, QObject* parent)
    : QObject(parent), _screen(screen), _list(std::move(list)) {}

VaultFirstRunOffers::~VaultFirstRunOffers() {
  // A run waiting on the sheet resumes once it closed and stops at its next check.
  _disposing = true;
  _screen = nullptr;
  // Closed after the list's teardown: closing hands the focus back, which must not land in a dying tree.
  if (auto* route = qobject_cast<ui::ModalRoute*>(_openSheet.data())) {
    QMetaObject::invokeMethod(route, [route] { route->close(); }, Qt::QueuedConnection);
  }
}

void VaultFirstRunOffers::_scheduleIntroHelp() {
  if (_introShown && _importOfferDone) return;
  if (_introScheduled) return;
  _introScheduled = true;
  QTimer::singleShot(0, this, [this] { _run(); });
}

bool VaultFirstRunOffers::_firstRunCanShow() const {
  QWidget* screen = _screen.data();
  if (screen == nullptr || !screen->isVisible()) return false;
  if (_list.isQuiet && !_list.isQuiet()) return false;
  return !coveredByRoute(screen);
}

QCoro::Task<> VaultFirstRunOffers::_run() {
  const QPointer<VaultFirstRunOffers> self(this);
  try {
    co_await _maybeShowIntroHelp();
  } catch (...) {
    log::print(QStringLiteral("VaultFirstRunOffers: offer ended (%1)").arg(currentErrorTypeName()));
  }
  if (!self || _disposing) co_return;
  _introScheduled = false;
  emit runFinished();
}

QCoro::Task<> VaultFirstRunOffers::_maybeShowIntroHelp() {
  const QPointer<VaultFirstRunOffers> self(this);
  if (!_firstRunCanShow()) co_return;
  std::shared_ptr<PreferencesStore> prefs;
  try {
    prefs = rootScope().readShared(preferencesStoreProvider);
    if (!_introShown && readFlag(*prefs, kIntroShownKey)) _introShown = true;
  } catch (const std::exception&) {
    _introShown = true;
    _importOfferDone = true;
    co_return;
  }
  if (!_introShown) {
    if (!screenAlive() || !_firstRunCanShow()) co_return;
    _introShown = true;
    std::exception_ptr sheetFailure;
    try {
      co_await showHelpSheetAndWait(_screen.data(), HelpTopic::vault, &_openSheet);
    } catch (...) {
      sheetFailure = std::current_exception();
    }
    writeFlag(*prefs, kIntroShownKey);
    writeFlag(*prefs, kImportPendingKey);
    if (sheetFailure) std::rethrow_exception(sheetFailure);
    // The suggestion, now due, follows at once: a new vault brings no further load to offer it on.
    if (!self || _disposing) co_return;
  }
  co_await _maybeOfferImport(prefs);
}

QCoro::Task<> VaultFirstRunOffers::_maybeOfferImport(std::shared_ptr<PreferencesStore> prefs) {
  const QPointer<VaultFirstRunOffers> self(this);
  if (_importOfferDone || !screenAlive()) co_return;
  try {
    const bool pending = readFlag(*prefs, kImportPendingKey);
    const bool dismissed = readFlag(*prefs, kImportDismissedKey);
    if (!pending || dismissed) {
      _importOfferDone = true;
      co_return;
    }
    const int count = _list.itemCount ? _list.itemCount() : 0;
    if (count >= kImportOfferMaxItems) {
      _importOfferDone = true;
      writeFlag(*prefs, kImportDismissedKey);
      co_return;
    }
  } catch (const std::exception&) {
    _importOfferDone = true;
    co_return;
  }
  if (!CryptoService::isUnlocked()) co_return;
  // An offer whose Import would open nothing is not made; it stays pending, not dismissed.
  std::shared_ptr<ImportWizardLauncher> wizard = rootScope().readShared(importWizardLauncherProvider);
  if (!wizard->available()) {
    _importOfferDone = true;
    co_return;
  }

  // The answer is asked for but does not change the offer on this desktop.
  try {
    std::shared_ptr<ImportSuggestionTransferSupport> support =
        rootScope().readShared(importSuggestionTransferSupportedProvider);
    (void)co_await support->supported();
  } catch (const std::exception&) {
  }
  if (!self || !screenAlive() || _importOfferDone || !_firstRunCanShow() || !CryptoService::isUnlocked()) co_return;

  _importOfferDone = true;
  const ImportSuggestionKind kind = ImportSuggestionKind::browser;
  std::optional<bool> answer;
  std::exception_ptr sheetFailure;
  try {
    // The sheet is on screen once the call returns its task.
    QCoro::Task<std::optional<bool>> asking = showImportSuggestionSheet(_screen.data(), kind);
    _openSheet = openSuggestionRoute(_screen.data());
    answer = co_await std::move(asking);
  } catch (...) {
    sheetFailure = std::current_exception();
  }
  writeFlag(*prefs, kImportDismissedKey);
  if (sheetFailure) std::rethrow_exception(sheetFailure);
  if (!self || answer != true || !screenAlive() || !CryptoService::isUnlocked()) co_return;

  const std::optional<QString> source = fileSource(kind);
  QCoro::Task<> opening = wizard->open(_screen.data(), source);
  co_await std::move(opening);
}

}  // namespace kv
