// The whole unlock as a user waits for it, headless: the master password typed into the unlock screen and Enter
// (derivation on the host's key-derivation channel; the database engine is loaded and the templates are parsed
// before, as the start-up does), the database opening after it, the vault screen's read, index and trash entry,
// up to the list ready to draw (and drawn once), at 10,000 items and at 1 item. Each run is a fresh process, as
// a start of the program is, so the memory figures are the process's own: resident size before the unlock, its
// peak during it and after the work has settled. A raw PBKDF2 of the same salt and count runs in the same process (before or after the unlock,
// alternating), and the longest gap of a 1 ms timer on the UI thread during the unlock is the longest stall. The vault folder is made once per size by the parent run.
// The same unlock in a 1280 px window shows the desktop shell: its rows first, then its final state (rows with
// user names, health counts ready), each phase beside the narrow list's ready in the same run. At 1 item the
// shell drawn is set beside a bare window of the same size with one list row, shown by a fresh process too.
// Under a session with a Secret Service (scripts/secret-service.sh) the vault's keys are kept as the program
// keeps them, in the guarded key file whose key the Secret Service holds, opened before the password is typed as
// the start-up does; without one they stay in an in-process store (the `secret_service` counter says which).
// After such an unlock over 1,000 items, the settings opened from the shell's toolbar and the language switched to
// Arabic, Urdu and English as the program switches it: the longest stall of the UI thread in each switch. Beside
// it, in the same settings, the theme changed to dark and back to light as the program changes it, its colours
// moving over the change's frames: the longest stall of each change.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/auth_screen.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/vault/vault_screen.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/parts/language_switch.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/app_theme_change.h"
#include "app/models/password_template.h"
#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/key_labels.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/trash_service.h"
#include "app/services/windows_database_service.h"
#include "bench/bench_await.h"
#include "bench/bench_list_memory.h"
#include "bench/bench_secret_service.h"
#include "bench/bench_vault_items.h"
#include "host/core/kdf_channel.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/channel/binary_messenger.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/kdf.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "platform/ui/reduce_motion.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kChildFlag = "--unlock-child";
constexpr const char* kBareFlag = "--bare-child";
constexpr int kDeskWidth = 1280;
constexpr int kDeskHeight = 800;
// One item in this many is in the trash, so the trash entry has a count to show.
constexpr int kTrashEvery = 50;

using bench::await;
using bench::awaitVoid;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs the event loop for `ms` milliseconds.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Resident and peak resident size of this process in MiB, from the kernel's status file.
double statusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

// Starts a new peak: the kernel's peak resident size becomes the current one.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

QString keysFile(const QString& folder) { return QDir(folder).filePath(QStringLiteral("keys.json")); }
QString dataFolder(const QString& folder) { return QDir(folder).filePath(QStringLiteral("data")); }

// The host's key-derivation channel on a messenger pair and the secure storage of the vault folder: the guarded
// key file there under a Secret Service, else an in-process store.
struct Process {
  explicit Process(const QString& folder) {
    pair = std::make_unique<MessengerPair>();
    window = std::make_unique<QObject>();
    host::registerKdfChannel(pair->host(), window.get());
    KdfService::setMessenger(&pair->application());
    SecureStorageGuard::resetForTesting();
    SecureStorageFacade::resetForTesting();
    if (bench::secretServiceAtHand()) {
      SecureStorageGuard::InstallOptions options;
      const QString keys = QDir(folder).filePath(QStringLiteral("keys"));
      QDir().mkpath(keys);
      options.folder = [keys]() -> QCoro::Task<QString> { co_return keys; };
      SecureStorageGuard::installForWindows(std::move(options));
    } else {
      store = std::make_shared<MemorySecureKeyValueStore>();
      SecureStorageFacade::setBackend(store);
    }
    prefs = std::make_unique<PreferencesStore>(folder);
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    const QString data = dataFolder(folder);
    WindowsDatabaseService::_instance().setDataFolderForTesting([data] { return data; });
  }
  std::unique_ptr<MessengerPair> pair;
  std::unique_ptr<QObject> window;
  std::shared_ptr<MemorySecureKeyValueStore> store;  // without a Secret Service
  std::unique_ptr<PreferencesStore> prefs;

  bool secretService() const { return !store; }
  // The keys of a new vault, written as the set-up writes them.
  void writeKeys(const QMap<QString, QString>& contents) {
    if (store) {
      store->setContents(contents);
      return;
    }
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
      awaitVoid(SecureStorageFacade::backend().write(it.key(), it.value()));
    }
    if (!await(SecureStorageGuard::flushPendingWrites(10'000))) std::abort();
  }
};

// A vault of `count` generated items in `folder`: the database file and the secure storage it opens with.
void makeVault(const QString& folder, int count) {
  Process process(folder);
  const SecureBytes dek = CryptoService::_generateRandomBytes(32);
  const DekWrap wrap = await(CryptoService::_wrapDek(QString::fromLatin1(kPassword), dek.clone()));
  const std::string_view verification = key_labels::kVerificationText;
  const QByteArray text(verification.data(), qsizetype(verification.size()));
  const QMap<QString, QString> contents{{key_store::kMasterSalt, wrap.salt},
                                       {key_store::kWrappedDekMaster, wrap.wrapped},
                                       {key_store::kVerificationToken, CryptoService::sealBytes(dek, byteView(text))},
                                       {key_store::kSetupComplete, QStringLiteral("true")}};
  process.writeKeys(contents);
  if (!await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword)))) std::abort();
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  QList<VaultItem> items;
  for (int i = 0; i < count; ++i) {
    Json payload = bench::realisticPayload(i);
    VaultItem item;
    if (count > 1 && i % kTrashEvery == kTrashEvery - 1) {
      payload["deleted"] = 1;
      payload["trashed_at"] = now - 86'400'000;
      item.deleted = true;
      item.trashedAt = now - 86'400'000;
    }
    bench::fillSealedItem(item, i, payload, CryptoService::_requireDek());
    items << item;
  }
  DatabaseService& database = WindowsDatabaseService::_instance();
  awaitVoid(database.writeImport(items, now, {}));
  awaitVoid(database.closeDatabase());
  // Opened once more, as by an unlock after the set-up: the page key that later unlocks open with is kept.
  await(database.getAllVaultItems());
  awaitVoid(database.closeDatabase());
  CryptoService::lock();
  // The keys as the unlock left them (with the database's key), or where the key file holds them the set-up's,
  // for the salt the raw derivation uses.
  const QMap<QString, QString> stored = process.store ? process.store->contents() : contents;
  QJsonObject keys;
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) keys.insert(it.key(), it.value());
  QFile file(keysFile(folder));
  if (!file.open(QIODevice::WriteOnly)) std::abort();
  file.write(QJsonDocument(keys).toJson());
}

double rawPbkdf2Ms(const SecureBytes& salt) {
  unsigned char out[32];
  const auto t0 = Clock::now();
  PKCS5_PBKDF2_HMAC(kPassword, int(strlen(kPassword)), salt.data(), int(salt.size()), 600000, EVP_sha256(),
                    sizeof out, out);
  const double ms = msSince(t0);
  benchmark::DoNotOptimize(out);
  return ms;
}

// The program's own derivation of the same password, salt and count, as the unlock runs it.
double derivationMs(const SecureBytes& salt) {
  const auto t0 = Clock::now();
  const SecureBytes key = crypto::pbkdf2HmacSha256(byteView(kPassword), salt.span(), 600000, 32);
  const double ms = msSince(t0);
  benchmark::DoNotOptimize(key.data());
  return ms;
}

// The longest gap between two ticks of a 1 ms timer on this thread while it runs: the longest stall.
class StallTicker {
 public:
  StallTicker() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
  }
  void start(Clock::time_point from = Clock::now()) {
    last_ = from;
    timer_.start();
  }
  // The longest stall so far, the one still going included.
  double stop() {
    timer_.stop();
    return std::max(longest_, msSince(last_));
  }

 private:
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
};

// The desktop shell's settings opened from its toolbar in `root`; prints the start of a line of figures.
void openSettings(QWidget& root) {
  if (QWidget* gear = root.findChild<QWidget*>(QStringLiteral("desk_settings_button"))) {
    QTest::mouseClick(gear, Qt::LeftButton);
  }
  settle(800);
  const bool settingsShown = root.findChild<QWidget*>(QStringLiteral("settings_screen")) != nullptr;
  std::printf("unlock-result settings_shown=%d", settingsShown ? 1 : 0);
}

// The longest stall of the UI thread while `change` runs, the work it starts settled before the next.
double longestStall(const std::function<void()>& change) {
  StallTicker ticker;
  ticker.start();
  QTimer::singleShot(0, change);
  settle(1500);
  return ticker.stop();
}

// The longest stall of the UI thread while the program switches to each language of `codes` in turn, from the open
// settings of the desktop shell in `root`; one line of figures.
void printLanguageSwitches(QWidget& root, const QStringList& codes) {
  openSettings(root);
  for (const QString& code : codes) {
    // As the language setting's listener does once the choice is stored.
    const double longest = longestStall([code] { switchAppLanguage(AppLocale::fromTag(code)); });
    std::printf(" switch_%s_ms=%.2f", qPrintable(code), longest);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The longest stall of the UI thread while the program changes the theme to dark and back to light, from the open
// settings of the desktop shell in `root`, with its colours moving as on a desktop that allows animations.
void printThemeSwitches(QWidget& root, ProviderScope& scope) {
  openSettings(root);
  const ui::ScopedReduceMotion motion{false};
  // As the program's root does when the theme setting changes.
  AppThemeChange change(scope.readShared(clockProvider), scope.readShared(timerFactoryProvider));
  change.apply(AppTheme::lightTheme());
  for (const bool dark : {true, false}) {
    const KvThemeData& theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    const double longest = longestStall([&change, &theme] { change.apply(theme); });
    std::printf(" theme_%s_ms=%.2f", dark ? "dark" : "light", longest);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// One unlock in this process, in the narrow window or in the desktop shell's; prints one line of name=value figures.
// With `languages` the desktop shell then switches languages in its settings, with `themes` themes.
int runChild(const QString& folder, bool rawFirst, bool desk, bool languages = false, bool themes = false) {
  int argc = 1;
  static char name[] = "unlock_list_bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ui::ScopedReduceMotion motion{true};
  // The list's own timings: the read of all rows, and the whole load with its index.
  int listReads = 0;
  double readMs = 0;
  double loadMs = 0;
  const QRegularExpression readLine(QStringLiteral("^VaultScreen: loaded \\d+ raw items in (\\d+)ms"));
  const QRegularExpression loadLine(QStringLiteral("^VaultScreen: _loadItems completed in (\\d+)ms"));
  log::setSink([&](const QString& line) {
    if (const QRegularExpressionMatch m = readLine.match(line); m.hasMatch()) {
      ++listReads;
      readMs = m.captured(1).toDouble();
    } else if (const QRegularExpressionMatch done = loadLine.match(line); done.hasMatch()) {
      loadMs = done.captured(1).toDouble();
    }
  });
  Process process(folder);
  QFile file(keysFile(folder));
  if (!file.open(QIODevice::ReadOnly)) return 2;
  QMap<QString, QString> contents;
  const QJsonObject keys = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) contents.insert(it.key(), it.value().toString());
  if (process.store) process.store->setContents(contents);
  const SecureBytes salt = *crypto::fromBase64(contents.value(key_store::kMasterSalt).mid(7));
  ScopedRootScope scope;
  // The start-up applies the theme and the language setting (English here) before the first screen, so that the
  // switches after it restyle and re-translate what is on screen.
  if (languages || themes) {
    AppTheme::installOnApplication(AppTheme::lightTheme());
    switchAppLanguage(AppLocale::fromTag(QStringLiteral("en")));
  }
  // As the start-up does: a wide window shows the desktop shell.
  if (desk) installDesktopShell(scope);
  AuthNotifier& auth = scope.read(authProvider);
  // The derivation's one-time self-test is left to the first unlock, where the program pays it; the database
  // engine loads at start-up.
  // The start-up opens the key file (its key from the Secret Service) before the unlock screen shows.
  if (process.secretService()) await(SecureStorageGuard::verifyAtStartup());
  awaitVoid(WindowsDatabaseService::initializeFfi());
  // The app root parses the templates on a worker beside its first screens.
  awaitVoid(runInWorker([] { TemplateRepository().ensureLoaded(); }));

  QWidget root;
  if (desk) {
    root.resize(kDeskWidth, kDeskHeight);
  } else {
    root.resize(480, 860);
  }
  auto* layout = new QVBoxLayout(&root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The unlock screen is on show before Enter, as at every start of the program, with the password typed.
  QElapsedTimer checking;
  checking.start();
  while (auth.state() != AuthState::locked && checking.elapsed() < 10'000) settle(5);
  if (auth.state() != AuthState::locked) return 5;
  auto* authScreen = new AuthScreen(&root);
  layout->addWidget(authScreen);
  root.show();
  auto* passwordField = authScreen->findChild<QLineEdit*>(QStringLiteral("authPasswordField"));
  if (passwordField == nullptr) return 6;
  settle(300);
  passwordField->setFocus();
  QTest::keyClicks(passwordField, QString::fromLatin1(kPassword));
  settle(100);

  double rawMs = rawFirst ? rawPbkdf2Ms(salt) : 0;
  double ownMs = rawFirst ? derivationMs(salt) : 0;
  const double rssBefore = statusMiB("VmRSS");
  resetPeak();

  StallTicker ticker;

  VaultScreen* screen = nullptr;
  std::shared_ptr<TrashCountNotifier> trashCount;
  double answeredMs = 0;
  double screenBuiltMs = 0;
  Clock::time_point t0;
  // The app root swaps the unlock screen for the vault's as the notifier reports the unlock, inside the report.
  auth.listen(&root, [&](AuthState state) {
    if (state != AuthState::unlocked || screen) return;
    answeredMs = msSince(t0);
    screen = new VaultScreen(&root);
    layout->addWidget(screen);
    layout->removeWidget(authScreen);
    authScreen->hide();
    authScreen->deleteLater();
    trashCount = scope.readShared(trashCountProvider);
    screenBuiltMs = msSince(t0);
  });
  const auto listReady = [&] {
    if (!screen) return false;
    const VaultListState& list = screen->listState();
    return list.installedLoads() > 0 && !list.loading() && trashCount && trashCount->state().valueOrNull();
  };
  const auto shellOf = [&]() -> DesktopShell* {
    return screen ? qobject_cast<DesktopShell*>(screen->desktopShell()) : nullptr;
  };
  // The shell's rows are built from the installed list.
  const auto rowsShown = [&] {
    DesktopShell* shell = shellOf();
    return listReady() && shell && shell->itemList()->model()->rowCount() > 0;
  };
  // Its final state: the rows hold the user names and the health counts are ready.
  const auto shellFinished = [&] {
    DesktopShell* shell = shellOf();
    return rowsShown() && shell->state().health().ready &&
           !shell->itemList()->model()->input().facts.isEmpty();
  };
  double rowsMs = 0;
  double shellBuiltMs = 0;
  const auto ready = [&] {
    if (!desk) return listReady();
    if (shellBuiltMs == 0 && shellOf()) shellBuiltMs = msSince(t0);
    if (rowsMs == 0 && rowsShown()) rowsMs = msSince(t0);
    return shellFinished();
  };

  // The unlock's own derivation (not the self-test's): when it is handed over, and when its key is back, the last
  // reply before the unlock answers (the self-test's, which runs beside it, comes first).
  double startedMs = 0;
  double derivedMs = 0;
  KdfService::_observeStartsForTesting([&](int iterations) {
    if (iterations >= 100'000 && startedMs == 0) startedMs = msSince(t0);
  });
  KdfService::_observeExchangesForTesting([&](const QByteArray&, const QByteArray* reply) {
    if (reply && startedMs > 0 && !screen) derivedMs = msSince(t0);
  });

  t0 = Clock::now();
  ticker.start(t0);
  QTest::keyClick(passwordField, Qt::Key_Return);
  QElapsedTimer limit;
  limit.start();
  while (!ready() && limit.elapsed() < 120'000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // A wrong password or a failed unlock shows its error on the unlock screen.
    if (!screen && !authScreen->error().isEmpty()) return 3;
  }
  if (!ready()) return 4;
  const double readyMs = msSince(t0);
  root.repaint();
  const double drawnMs = msSince(t0);
  const double stall = ticker.stop();

  // Work started by the unlock (decoding workers, side work of the database) finishes before the settled figure.
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  const double rssSettled = statusMiB("VmRSS");
  const double rssPeak = statusMiB("VmHWM");
  if (!rawFirst) {
    rawMs = rawPbkdf2Ms(salt);
    ownMs = derivationMs(salt);
  }

  std::printf(
      "unlock-result ready_ms=%.2f drawn_ms=%.2f raw_ms=%.2f stall_ms=%.2f rss_before=%.2f rss_peak=%.2f "
      "rss_settled=%.2f items=%lld trash=%d list_reads=%d trash_openings=%d answered_ms=%.2f "
      "screen_built_ms=%.2f list_read_ms=%.0f list_load_ms=%.0f rows_ms=%.2f shell=%d shell_built_ms=%.2f "
      "secret_service=%d derivation_ms=%.2f started_ms=%.2f derived_ms=%.2f\n",
      readyMs, drawnMs, rawMs, stall, rssBefore, rssPeak, rssSettled,
      static_cast<long long>(screen->listState().items().size()), *trashCount->state().valueOrNull(), listReads,
      WindowsDatabaseService::_instance().trashScanOpenings(), answeredMs, screenBuiltMs, readMs, loadMs, rowsMs,
      shellOf() ? 1 : 0, shellBuiltMs, process.secretService() ? 1 : 0, ownMs, startedMs, derivedMs);
  KdfService::_observeStartsForTesting({});
  KdfService::_observeExchangesForTesting({});
  // The settled heap by owner, as bytes.
  std::printf("unlock-result");
  for (const auto& [owner, bytes] : bench::listMemoryByOwner(screen->listState().index())) {
    std::printf(" mem_%s=%.0f", owner.c_str(), bytes);
  }
  std::printf("\n");
  std::fflush(stdout);
  if (languages) printLanguageSwitches(root, {QStringLiteral("ar"), QStringLiteral("ur"), QStringLiteral("en")});
  if (themes) printThemeSwitches(root, scope);
  delete screen;
  awaitVoid(WindowsDatabaseService::_instance().closeDatabase());
  CryptoService::lock();
  return 0;
}

// A bare window of the desktop shell's size with one list row, in a fresh process: from the application made to
// the window drawn.
int runBareChild() {
  int argc = 1;
  static char name[] = "unlock_list_bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const auto t0 = Clock::now();
  QWidget window;
  window.resize(kDeskWidth, kDeskHeight);
  auto* layout = new QVBoxLayout(&window);
  auto* list = new QListWidget(&window);
  list->addItem(QStringLiteral("Mail\nme@example.org"));
  layout->addWidget(list);
  window.show();
  window.repaint();
  const double drawnMs = msSince(t0);
  std::printf("unlock-result bare_ms=%.2f\n", drawnMs);
  std::fflush(stdout);
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string selfPath;

// The vault folders, made once per size.
const QString& vaultFolder(int count) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
  auto& dir = folders[count];
  if (!dir) {
    dir = std::make_unique<QTemporaryDir>();
    makeVault(dir->path(), count);
  }
  static std::map<int, QString> paths;
  paths[count] = dir->path();
  return paths[count];
}

// What the desktop shell's run does after the unlock, in its settings.
enum class AfterUnlock { nothing, languages, themes };

std::map<QString, double> runOnce(const QString& folder, bool rawFirst, bool desk = false, bool bare = false,
                                  AfterUnlock after = AfterUnlock::nothing) {
  QProcess child;
  child.setStandardErrorFile(QProcess::nullDevice());
  if (bare) {
    child.start(QString::fromStdString(selfPath), {QString::fromLatin1(kBareFlag)});
  } else {
    child.start(QString::fromStdString(selfPath), {QString::fromLatin1(kChildFlag), folder,
                                                   rawFirst ? QStringLiteral("1") : QStringLiteral("0"),
                                                   after == AfterUnlock::languages ? QStringLiteral("languages")
                                                   : after == AfterUnlock::themes  ? QStringLiteral("themes")
                                                   : desk                          ? QStringLiteral("desk")
                                                                                   : QStringLiteral("narrow")});
  }
  child.waitForFinished(180'000);
  std::map<QString, double> figures;
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  for (const QString& line : out.split(u'\n')) {
    if (!line.startsWith(QLatin1String("unlock-result "))) continue;
    for (const QString& pair : line.mid(14).split(u' ', Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf(u'=');
      figures[pair.left(eq)] = pair.mid(eq + 1).toDouble();
    }
  }
  if (child.exitCode() != 0) figures.clear();
  return figures;
}

// The parent's application, quiet, and the vault folder of `count` items.
const QString& parentFolder(int count) {
  static int argc = 1;
  static char name[] = "unlock_list_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  log::setSink([](const QString&) {});
  return vaultFolder(count);
}

// The one-item medians, for what the items add in the larger run.
std::map<QString, double> oneItem;

void BM_UnlockToListReady(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const QString folder = parentFolder(count);
  std::map<QString, std::vector<double>> runs;
  bool rawFirst = false;
  for (auto _ : state) {
    const std::map<QString, double> figures = runOnce(folder, rawFirst);
    rawFirst = !rawFirst;
    if (figures.empty()) {
      state.SkipWithError("the unlock run failed");
      return;
    }
    for (const auto& [key, value] : figures) runs[key].push_back(value);
    runs[QStringLiteral("over_raw_ms")].push_back(figures.at(QStringLiteral("ready_ms")) -
                                                  figures.at(QStringLiteral("raw_ms")));
    runs[QStringLiteral("after_answer_ms")].push_back(figures.at(QStringLiteral("ready_ms")) -
                                                      figures.at(QStringLiteral("answered_ms")));
    state.SetIterationTime(figures.at(QStringLiteral("ready_ms")) / 1000.0);
  }
  std::map<QString, double> medians;
  for (const auto& [key, values] : runs) medians[key] = median(values);
  if (count == 1) oneItem = medians;
  const auto put = [&](const char* counter, const char* key) {
    state.counters[counter] = medians[QString::fromLatin1(key)];
  };
  put("ready_ms", "ready_ms");
  put("drawn_ms", "drawn_ms");
  put("raw_pbkdf2_ms", "raw_ms");
  put("over_pbkdf2_ms", "over_raw_ms");
  put("stall_ms", "stall_ms");
  put("rss_before_MiB", "rss_before");
  put("rss_peak_MiB", "rss_peak");
  put("rss_settled_MiB", "rss_settled");
  put("list_reads", "list_reads");
  put("trash_openings", "trash_openings");
  put("trash", "trash");
  put("items", "items");
  put("answered_ms", "answered_ms");
  // What follows the program's own derivation, whatever its speed against the raw one.
  put("after_answer_ms", "after_answer_ms");
  put("screen_built_ms", "screen_built_ms");
  put("list_read_ms", "list_read_ms");
  put("list_load_ms", "list_load_ms");
  put("secret_service", "secret_service");
  if (count > 1 && !oneItem.empty()) {
    state.counters["added_peak_MiB"] = medians[QStringLiteral("rss_peak")] - oneItem[QStringLiteral("rss_peak")];
    state.counters["added_settled_MiB"] =
        medians[QStringLiteral("rss_settled")] - oneItem[QStringLiteral("rss_settled")];
  }
}
BENCHMARK(BM_UnlockToListReady)->Arg(1)->Arg(10'000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The desktop shell's figures at 1 item, for what the items add in the larger run.
std::map<QString, double> oneItemDesk;

// The unlock into the desktop shell at 1280 px, each iteration beside a narrow unlock of the same vault (and at 1
// item beside a bare window), in alternating order. Phases from the derivation's answer: the shell's rows shown,
// then its final state; the goal ratios are of figures of one iteration.
void BM_UnlockToDesktopShell(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const QString folder = parentFolder(count);
  std::map<QString, std::vector<double>> runs;
  bool deskFirst = false;
  for (auto _ : state) {
    std::map<QString, double> desk, narrow, bare;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == deskFirst) {
        desk = runOnce(folder, false, true);
      } else {
        narrow = runOnce(folder, false, false);
      }
    }
    if (count == 1) bare = runOnce(folder, false, false, true);
    deskFirst = !deskFirst;
    if (desk.empty() || narrow.empty() || desk.at(QStringLiteral("shell")) != 1 || (count == 1 && bare.empty())) {
      state.SkipWithError("an unlock run failed or showed no shell");
      return;
    }
    const double answered = desk.at(QStringLiteral("answered_ms"));
    const double narrowAfter = narrow.at(QStringLiteral("ready_ms")) - narrow.at(QStringLiteral("answered_ms"));
    const double rowsAfter = desk.at(QStringLiteral("rows_ms")) - answered;
    const double finalAfter = desk.at(QStringLiteral("ready_ms")) - answered;
    const double drawnAfter = desk.at(QStringLiteral("drawn_ms")) - answered;
    runs[QStringLiteral("narrow_after_answer_ms")].push_back(narrowAfter);
    runs[QStringLiteral("rows_after_answer_ms")].push_back(rowsAfter);
    runs[QStringLiteral("final_after_answer_ms")].push_back(finalAfter);
    runs[QStringLiteral("drawn_after_answer_ms")].push_back(drawnAfter);
    runs[QStringLiteral("final_over_narrow")].push_back(finalAfter / narrowAfter);
    runs[QStringLiteral("enter_to_drawn_ms")].push_back(desk.at(QStringLiteral("drawn_ms")));
    // The shell built, before any row: what the first build of the screens costs.
    runs[QStringLiteral("built_after_answer_ms")].push_back(desk.at(QStringLiteral("shell_built_ms")) - answered);
    for (const char* key :
         {"stall_ms", "rss_peak", "rss_settled", "answered_ms", "list_load_ms", "items", "secret_service", "raw_ms",
          "derivation_ms"}) {
      runs[QString::fromLatin1(key)].push_back(desk.at(QString::fromLatin1(key)));
    }
    // From Enter to the unlock's derivation handed over (the self-test first in each fresh process), and that
    // derivation's wall time against the program's own derivation of the same input run alone.
    const double started = desk.at(QStringLiteral("started_ms"));
    const double wall = desk.at(QStringLiteral("derived_ms")) - started;
    runs[QStringLiteral("enter_to_derivation_started_ms")].push_back(started);
    runs[QStringLiteral("derivation_wall_ms")].push_back(wall);
    runs[QStringLiteral("derivation_wall_over_own")].push_back(wall / desk.at(QStringLiteral("derivation_ms")));
    // Enter to the shell drawn, over the program's own derivation in the same run.
    runs[QStringLiteral("drawn_over_derivation_ms")].push_back(desk.at(QStringLiteral("drawn_ms")) -
                                                               desk.at(QStringLiteral("derivation_ms")));
    for (const auto& [key, value] : desk) {
      if (key.startsWith(QLatin1String("mem_"))) runs[key].push_back(value);
    }
    if (count == 1) {
      const double bareMs = bare.at(QStringLiteral("bare_ms"));
      runs[QStringLiteral("bare_ms")].push_back(bareMs);
      runs[QStringLiteral("drawn_over_bare")].push_back(drawnAfter / bareMs);
    }
    state.SetIterationTime(desk.at(QStringLiteral("ready_ms")) / 1000.0);
  }
  std::map<QString, double> medians;
  for (const auto& [key, values] : runs) medians[key] = median(values);
  if (count == 1) oneItemDesk = medians;
  for (const auto& [key, value] : medians) {
    if (!key.startsWith(QLatin1String("mem_"))) state.counters[key.toStdString()] = value;
  }
  if (count > 1 && !oneItemDesk.empty()) {
    // What each item adds, by owner, against the one-item run.
    const double items = medians[QStringLiteral("items")] - oneItemDesk[QStringLiteral("items")];
    for (const auto& [key, value] : medians) {
      if (key.startsWith(QLatin1String("mem_"))) {
        state.counters[key.mid(4).toStdString() + "_B_per_item"] = (value - oneItemDesk[key]) / items;
      }
    }
    state.counters["added_peak_MiB"] = medians[QStringLiteral("rss_peak")] - oneItemDesk[QStringLiteral("rss_peak")];
    state.counters["added_settled_MiB"] =
        medians[QStringLiteral("rss_settled")] - oneItemDesk[QStringLiteral("rss_settled")];
  }
}
BENCHMARK(BM_UnlockToDesktopShell)->Arg(1)->Arg(10'000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each iteration a fresh process that unlocks and then does `after` in the desktop shell's settings: the figures
// named `keys` (the longest stall of each change) and the longest of them, as medians and maxima, as `longest`.
void runSettingsChanges(benchmark::State& state, AfterUnlock after, std::initializer_list<const char*> keys,
                        const char* longest) {
  const QString folder = parentFolder(static_cast<int>(state.range(0)));
  std::map<QString, std::vector<double>> runs;
  for (auto _ : state) {
    const std::map<QString, double> figures = runOnce(folder, false, true, false, after);
    const bool complete = std::all_of(keys.begin(), keys.end(), [&](const char* key) {
      return figures.count(QString::fromLatin1(key)) > 0;
    });
    if (!complete || figures.count(QStringLiteral("settings_shown")) == 0 ||
        figures.at(QStringLiteral("settings_shown")) != 1) {
      state.SkipWithError("the run failed or showed no settings");
      return;
    }
    double most = 0;
    for (const char* key : keys) {
      runs[QString::fromLatin1(key)].push_back(figures.at(QString::fromLatin1(key)));
      most = std::max(most, figures.at(QString::fromLatin1(key)));
    }
    runs[QString::fromLatin1(longest)].push_back(most);
    state.SetIterationTime(most / 1000.0);
  }
  for (const auto& [key, values] : runs) {
    state.counters[key.toStdString()] = median(values);
    state.counters[key.toStdString() + "_max"] = *std::max_element(values.begin(), values.end());
  }
}

// The switch of language at 1280 px with the desktop shell's settings open over 1,000 items: the longest stall of
// the UI thread in each switch, to Arabic, to Urdu and back to English (goal: none above 1 s).
void BM_LanguageSwitch(benchmark::State& state) {
  runSettingsChanges(state, AfterUnlock::languages, {"switch_ar_ms", "switch_ur_ms", "switch_en_ms"},
                     "longest_switch_ms");
}
BENCHMARK(BM_LanguageSwitch)->Arg(1'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The change of theme in the same settings over 1,000 items: the longest stall of the UI thread in the change to
// dark and in the one back to light (goal: none above 300 ms).
void BM_ThemeSwitch(benchmark::State& state) {
  runSettingsChanges(state, AfterUnlock::themes, {"theme_dark_ms", "theme_light_ms"}, "longest_theme_ms");
}
BENCHMARK(BM_ThemeSwitch)->Arg(1'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0) {
    const bool languages = std::strcmp(argv[4], "languages") == 0;
    const bool themes = std::strcmp(argv[4], "themes") == 0;
    return runChild(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "1") == 0,
                    languages || themes || std::strcmp(argv[4], "desk") == 0, languages, themes);
  }
  if (argc == 2 && std::strcmp(argv[1], kBareFlag) == 0) return runBareChild();
  selfPath = "/proc/self/exe";
  if (char* resolved = realpath("/proc/self/exe", nullptr)) {
    selfPath = resolved;
    free(resolved);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
