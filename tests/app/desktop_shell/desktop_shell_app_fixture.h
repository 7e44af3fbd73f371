#pragma once

// The desktop shell as the program shows it: the real start-up and app root over a real vault, with helpers
// to store items, size the window and drive the shell by real input.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListView>
#include <QPromise>

#include <cstring>
#include <initializer_list>
#include "app/ui/theme/app_theme.h"
#include "platform/json/json_wipe.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_sidebar.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/features/desktop_shell/desk_trash_list.h"
#include "app/features/desktop_shell/desk_trash_view.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/settings/settings_screen.h"
#include "app/state/appearance_settings.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/database_service.h"
#include "app/services/database_service_write_chain.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace kv::test {

// The database's write chain held by a write of the test's own until `open`: what queues behind the chain (a
// save, the first read after an unlock) waits meanwhile.
class HeldWrites {
 public:
  HeldWrites() {
    gate_->start();
    std::shared_ptr<QPromise<void>> gate = gate_;
    std::shared_ptr<bool> held = held_;
    holding_ = std::make_unique<QCoro::Task<bool>>(
        WindowsDatabaseService::_instance()._exclusiveWrite<bool>([gate, held]() -> QCoro::Task<bool> {
          *held = true;
          co_await gate->future();
          co_return true;
        }));
  }
  ~HeldWrites() { open(); }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  bool held() const { return *held_; }
  void open() {
    if (!gate_->future().isFinished()) gate_->finish();
  }
  bool done() const { return holding_->isReady(); }

 private:
  std::shared_ptr<QPromise<void>> gate_ = std::make_shared<QPromise<void>>();
  std::shared_ptr<bool> held_ = std::make_shared<bool>(false);
  std::unique_ptr<QCoro::Task<bool>> holding_;
};

// One value of an item that the test holds only shifted: each unit one higher than the text's.
struct ShiftedField {
  const char* key;
  const char16_t* shifted;
};

// Stores a login whose values the test never holds in the clear: the payload's text is made in one buffer from
// the shifted units, sealed and wiped, and the row is stored as it is.
inline void storeShiftedItem(const QString& id, const QString& title, std::initializer_list<ShiftedField> fields) {
  const QString head = QStringLiteral("{\"category_type\":\"credential\",\"color\":null,\"created_at\":1600000000000,"
                                      "\"deleted\":0,\"title\":\"%1\",\"updated_at\":1700000000000")
                           .arg(title);
  qsizetype size = head.size() + 1;
  for (const ShiftedField& field : fields) {
    size += qsizetype(std::strlen(field.key)) + 6;
    for (qsizetype i = 0; field.shifted[i] != 0; ++i) ++size;
  }
  QString text;
  text.reserve(size);
  text.append(head);
  for (const ShiftedField& field : fields) {
    text.append(QStringLiteral(",\"")).append(QLatin1String(field.key)).append(QStringLiteral("\":\""));
    for (qsizetype i = 0; field.shifted[i] != 0; ++i) text.append(QChar(char16_t(field.shifted[i] - 1)));
    text.append(u'"');
  }
  text.append(u'}');
  const QString cipher = await(CryptoService::encrypt(text));
  wipe(text);
  const Json facts{{"title", toUtf8(title)}, {"category_type", "credential"}, {"updated_at", 1'700'000'000'000LL},
                   {"created_at", 1'600'000'000'000LL}};
  await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom(id, cipher, facts)));
}

class DesktopShellAppTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    createVault();
  }
  void TearDown() override {
    AppTheme::installOnApplication(AppTheme::lightTheme());
    AppRunTest::TearDown();
  }

  void storeItem(const QString& id, const QString& title, const QString& user, const QString& password,
                 const QStringList& tags = {}) {
    Json t = Json::array();
    for (const QString& tag : tags) t.push_back(toUtf8(tag));
    // Built in place and wiped after, so that the test leaves no copy of its own of the values behind.
    Json payload = Json::object();
    reserveObjectKeys(payload, 7);
    payload["title"] = toUtf8(title);
    payload["username"] = toUtf8(user);
    payload["password"] = toUtf8(password);
    payload["category_type"] = "credential";
    payload["updated_at"] = 1'700'000'000'000LL;
    payload["created_at"] = 1'700'000'000'000LL;
    if (!tags.isEmpty()) payload["tags"] = t;
    storePayload(id, payload);
    wipeJson(payload);
  }
  void storePayload(const QString& id, const Json& payload) {
    QByteArray text = dumpJson(payload);
    QString plain = QString::fromUtf8(text);
    wipe(text);
    const QString cipher = await(CryptoService::encrypt(plain));
    wipe(plain);
    await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom(id, cipher, payload)));
  }
  // The stored payload of a row, opened as the vault opens it.
  Json storedPayload(const QString& id) {
    const VaultRow row = await(WindowsDatabaseService::_instance().readVaultRow(id));
    if (!row.exists || !row.item) return Json();
    return parseJson(await(CryptoService::decrypt(row.item->encryptedPayload)));
  }
  void storeSample() {
    storeItem("mail", "Mail", "me@example.org", "x", {"Work"});
    storeItem("bank", "Bank", "acct-7", "correct-Horse-battery-staple-9", {"Home"});
    storeItem("shop", "A very long shop title that needs more room than a row has to show it", "buyer", "pw");
    scope->read(vaultRefreshProvider).bump();
    until([&] { return vault() && vault()->listState().items().size() == 3; });
  }

  VaultScreen* vault() const { return app->homePage() ? app->homePage()->findChild<VaultScreen*>() : nullptr; }
  DesktopShell* shell() const {
    VaultScreen* screen = vault();
    return screen ? qobject_cast<DesktopShell*>(screen->desktopShell()) : nullptr;
  }
  bool shellShown() const { return shell() && shell()->isVisible(); }
  void widen(int width, int height = 800) {
    slot->resize(width, height);
    settle();
  }
  // The shell at that width with the first visit's help sheet closed.
  void openShellAt(int width) {
    widen(width);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }
  // A key press with modifiers to whatever holds the keyboard focus, as the window system delivers it.
  static void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing holds the focus";
    QTest::keyClick(target, key, mods);
    settle();
  }
  // Closes the vault's help sheet that the first visit shows, by Escape, and then the import offer that follows
  // it at once on a small vault.
  void dismissHelpSheet() {
    ASSERT_NO_FATAL_FAILURE(closeHelpSheet());
    for (int turn = 0; turn < 10 && !shown(QStringLiteral("import_suggestion_sheet")); ++turn) settle();
    if (!shown(QStringLiteral("import_suggestion_sheet"))) return;
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("import_suggestion_sheet")) == nullptr; }));
  }
  // Only the help sheet, by Escape.
  void closeHelpSheet() {
    if (!until([] { return shown(QStringLiteral("help_sheet_all_topics")) != nullptr; })) return;
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([] { return shown(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
  QLineEdit* searchField() const { return shell()->findChild<QLineEdit*>(QStringLiteral("desk_search_field")); }
  static QWidget* shortcutList() {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == QStringLiteral("desk_shortcut_list") && w->isVisible()) return w;
    }
    return nullptr;
  }

  // The visible widget of that name anywhere, or null.
  static QWidget* shown(const QString& name) {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }
  // A press and a release at the widget's centre, as a mouse click arrives.
  static void clickOn(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    ASSERT_NE(w, nullptr);
    const QPoint at = w->rect().center();
    QTest::mousePress(w, Qt::LeftButton, mods, at);
    QTest::mouseRelease(w, Qt::LeftButton, mods, at);
    settle();
  }

  // The trash view opened by a click on the sidebar's entry, once it lists `entries` rows; null if it does not.
  DeskTrashView* openTrashWith(int entries) {
    auto* entry = shell()->sidebar()->findChild<QWidget*>(QStringLiteral("desk_side_trash"));
    if (!entry) return nullptr;
    QTest::mouseClick(entry, Qt::LeftButton);
    DeskTrashView* view = nullptr;
    const bool open = until([&] {
      view = shell()->findChild<DeskTrashView*>(QStringLiteral("desk_trash_view"));
      return view && view->isVisible() && view->list()->trashModel()->rowCount() == entries;
    });
    settle();
    return open ? view : nullptr;
  }

  // The row's centre in the list's viewport.
  QPoint rowCentre(const QString& id) const { return shell()->itemList()->rowRect(id).center(); }

  // The language chosen in the wide settings' drop-down by the arrow keys, as its users do, then back to the
  // vault: Down opens the list, the arrows walk it, Enter chooses.
  void speakInSettings(const QString& code) {
    DeskButton* gear = shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button"));
    ASSERT_NE(gear, nullptr);
    tap(gear);
    SettingsScreen* screen = shell()->settingsScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isVisible());
    auto* box = screen->findChild<QComboBox*>(QStringLiteral("settings_desk_language_box"));
    ASSERT_NE(box, nullptr);
    const int target = box->findData(code);
    ASSERT_GE(target, 0) << code.toStdString();
    if (box->currentIndex() != target) {
      box->setFocus(Qt::OtherFocusReason);
      QTest::keyClick(box, Qt::Key_Down);
      settle();
      QAbstractItemView* list = box->view();
      ASSERT_TRUE(list->isVisible()) << "Down opens the list";
      for (int guard = 0; guard < 40 && list->currentIndex().row() != target; ++guard) {
        QTest::keyClick(list, list->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
      }
      QTest::keyClick(list, Qt::Key_Return);
      settle();
    }
    ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), code);
    tap(gear);
    ASSERT_FALSE(shell()->state().settingsOpen);
  }

  // Visible labels whose one line of text does not fit their width.
  static QStringList clippedLabels(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()) {
        continue;
      }
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      const int room = label->contentsRect().width() - label->indent() - 2 * label->margin();
      if (needed > room + 1) out.append(label->objectName() + QStringLiteral(": ") + label->text());
    }
    return out;
  }
};

}  // namespace kv::test
