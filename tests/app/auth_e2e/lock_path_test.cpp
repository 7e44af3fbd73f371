// The lock path and the start-up wiring of the assembled program: the real start-up, app root, screens and
// services; the host's end of the desktop channels and the clock are the test's.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/ui/parts/legal_links.h"
#include "app/features/editor/add_item_screen.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/vault/vault_screen.h"
#include "tests/app/vault_screens/card_menu.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "app/services/desktop/quick_access.h"
#include "platform/json/json.h"
#include "platform/ui/modal_route.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextEdit>

namespace kv {

// The desktop's browser: takes the addresses the program opens.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

namespace {

using test::await;
using test::FakeHostChannel;
using test::kPassword;

constexpr char kItemPassword[] = " Tide-Lantern-904 ";  // stored with its blanks
constexpr char kFormerPassword[] = "Ember-Quarry-317";

class LockPathTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    deepLinks.answer("getInitialLink", ChannelValue());
    keepOnScreen.answer("startKeepOnScreen", ChannelValue(true));
    keepOnScreen.answer("stopKeepOnScreen", ChannelValue(true));
    quickAccess.answerWith("setHotkey", [](const MethodCall& call) { return MethodResponse::success(call.arguments); });
    // A session where the hot key can be registered (the test process says otherwise by default).
    beforeStart = [this](ScopedRootScope& root) {
      root.override<DesktopQuickAccessService>(
          desktopQuickAccessServiceProvider, std::make_shared<DesktopQuickAccessService>(&pair->application(), true));
    };
  }

  // Every widget on screen that shows one of the texts, named for the failure message.
  static QStringList visibleHolders(const QStringList& secrets) {
    QStringList holders;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QList<QWidget*> widgets = top->findChildren<QWidget*>();
      widgets.prepend(top);
      for (QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* line = qobject_cast<QLineEdit*>(w)) text = line->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) text = plain->toPlainText();
        if (auto* rich = qobject_cast<QTextEdit*>(w)) text = rich->toPlainText();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        for (const QString& secret : secrets) {
          if (!text.isEmpty() && text.contains(secret.trimmed())) holders << w->objectName();
        }
      }
    }
    return holders;
  }
  static QStringList secrets() {
    return {QString::fromLatin1(kItemPassword), QString::fromLatin1(kFormerPassword)};
  }
  static QList<ui::ModalRoute*> openRoutes() {
    QList<ui::ModalRoute*> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (ui::ModalRoute* route : top->findChildren<ui::ModalRoute*>()) {
        if (!route->isHidden()) open << route;
      }
    }
    return open;
  }

  // A stored login with a former password, as an earlier edit left it.
  void storeItem() {
    Json history = Json::array();
    history.push_back(Json{{"password", kFormerPassword}, {"changedAt", 1'700'000'000'000LL}});
    const Json payload{{"title", "Mail"},       {"username", "me@example.org"},
                       {"password", kItemPassword}, {"category_type", "credential"},
                       {"passwordHistory", history}, {"updated_at", 1'700'000'000'000LL},
                       {"created_at", 1'700'000'000'000LL}};
    const QString cipher = await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
    await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom(kItemId, cipher, payload)));
    scope->read(vaultRefreshProvider).bump();
  }
  VaultScreen* vault() const { return app->homePage()->findChild<VaultScreen*>(); }
  QModelIndex row() const {
    VaultScreen* screen = vault();
    return screen ? screen->model()->indexOfKey(QStringLiteral("vault_row_") + kItemId) : QModelIndex();
  }
  // Opens the card's "more" menu with a real click and picks an entry.
  void pickFromMenu(const char* value) {
    VaultScreen* screen = vault();
    ASSERT_NE(screen, nullptr);
    QMenu* popup = test::openCardMenu(*screen, kItemId);
    settle();
    ASSERT_NE(popup, nullptr);
    QAction* action = popup->findChild<QAction*>(QStringLiteral("vault_menu_") + QLatin1String(value));
    ASSERT_NE(action, nullptr);
    popup->setActiveAction(action);
    QTest::keyClick(popup, Qt::Key_Return);
    settle();
  }
  static QWidget* visibleWidget(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QWidget* w : top->findChildren<QWidget*>(QString::fromLatin1(name))) {
        if (w->isVisible()) return w;
      }
    }
    return nullptr;
  }

  static inline const QString kItemId = QStringLiteral("item-mail");
  FakeHostChannel deepLinks{pair->host(), DesktopDeepLinkService::kChannelName};
  FakeHostChannel keepOnScreen{pair->host(), KeepOnScreenService::kChannelName};
  FakeHostChannel quickAccess{pair->host(), DesktopQuickAccessService::kChannelName};
};

TEST_F(LockPathTest, TheStartUpServesLinksAndTheSavedHotKeyBeforeAnyUnlock) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  EXPECT_EQ(deepLinks.callsOf("getInitialLink").size(), 1u);
  // The default combination reaches the host without any screen asking for it.
  ASSERT_EQ(quickAccess.callsOf("setHotkey").size(), 1u);
  EXPECT_EQ(quickAccess.callsOf("setHotkey")[0].arguments, QuickAccessHotkey::defaultHotkey().toWindows());
  // A link handed over while no vault is open reaches the service.
  QSignalSpy links(&scope->read(deepLinkServiceProvider), &DesktopDeepLinkService::linkReceived);
  const MethodResponse answer = deepLinks.call("onDeepLink", ChannelValue(QStringLiteral("kestravin://signed-in?x=1")));
  EXPECT_TRUE(answer.isSuccess());
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0][0].toString(), QStringLiteral("kestravin://signed-in?x=1"));

  // The set-up screen's legal links open their pages in the browser.
  BrowserStandIn browser;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  click(find<QPushButton>("setupPrivacyLink"));
  click(find<QPushButton>("setupTermsLink"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_EQ(browser.opened, (QList<QUrl>{LegalLinks::uri(LegalPage::privacy, QStringLiteral("en")),
                                         LegalLinks::uri(LegalPage::terms, QStringLiteral("en"))}));
}

TEST_F(LockPathTest, ALockClearsTheCopiedRecoveryKey) {
  QString key;
  ASSERT_NO_FATAL_FAILURE(createVault([&] {
    key = find<QLabel>("recoveryKeyText")->text();
    click(find<QPushButton>("recoveryKeyCopy"));
    settle();
    return false;
  }));
  ASSERT_FALSE(key.isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), key);
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_NE(QGuiApplication::clipboard()->text(), key);
}

// The lock closes every dialog and sheet over the vault, the keep-on-screen card goes, and the editor open at
// the lock comes back after the unlock, on a window as wide as the program's.
TEST_F(LockPathTest, AnIdleLockLeavesNoSecretOnScreenAndTheEditorComesBack) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  slot->resize(800, 860);
  settle();
  storeItem();
  ASSERT_TRUE(until([&] { return row().isValid(); }));

  // The share dialog shows every field in plain text, after the master password.
  ASSERT_NO_FATAL_FAILURE(pickFromMenu("share"));
  ASSERT_TRUE(until([&] { return visibleWidget("password_input_field") != nullptr; }));
  QTest::keyClicks(visibleWidget("password_input_field"), QString::fromLatin1(kPassword));
  QTest::mouseClick(visibleWidget("password_input_continue"), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return visibleWidget("share_text_dialog") != nullptr; }));
  EXPECT_FALSE(visibleHolders(secrets()).isEmpty());

  walkAway();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(visibleHolders(secrets()), QStringList());
  EXPECT_TRUE(openRoutes().isEmpty());
  EXPECT_EQ(keepOnScreen.callsOf("stopKeepOnScreen").size(), 1u);

  // The item in the editor with its password history open.
  ASSERT_NO_FATAL_FAILURE(unlockAgain());
  ASSERT_TRUE(until([&] { return row().isValid(); }));
  const QRect card = vault()->listView()->visualRect(row());
  QTest::mouseClick(vault()->listView()->viewport(), Qt::LeftButton, {}, card.center());
  ASSERT_TRUE(until([&] { return visibleWidget("add_item_screen") != nullptr && visibleWidget("metadata-history-chip"); }));
  click(visibleWidget("metadata-history-chip"));
  ASSERT_TRUE(until([&] { return visibleWidget("password_history_sheet") != nullptr; }));

  walkAway();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(visibleHolders(secrets()), QStringList());
  EXPECT_TRUE(openRoutes().isEmpty());
  EXPECT_EQ(visibleWidget("add_item_screen"), nullptr);
  EXPECT_EQ(keepOnScreen.callsOf("stopKeepOnScreen").size(), 2u);

  // The form sealed at the lock opens again; at this width the desktop pane's editor takes it.
  ASSERT_NO_FATAL_FAILURE(unlockAgain());
  EXPECT_TRUE(until([&] { return visibleWidget("desk_edit_bar") != nullptr; }));
  EXPECT_EQ(visibleWidget("add_item_screen"), nullptr);
}

// Links a second start hands over while the vault is locked: the newest opens its editor after the unlock, once.
TEST_F(LockPathTest, AOneTimePasswordLinkHandedOverWhileLockedOpensItsEditorAfterTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  for (const char* link : {"otpauth://totp/Old:ann?secret=JBSWY3DPEHPK3PXP&issuer=Old",
                           " apple-otpauth://totp/Acme:bob?secret=KRSXG5CTMVRXEZLU&issuer=Acme"}) {
    EXPECT_TRUE(deepLinks.call("onDeepLink", ChannelValue(QString::fromLatin1(link))).isSuccess());
  }
  settle();
  EXPECT_EQ(visibleWidget("add_item_screen"), nullptr);

  ASSERT_NO_FATAL_FAILURE(unlockAgain());
  ASSERT_TRUE(until([&] { return visibleWidget("add_item_screen") != nullptr; }));
  auto* editor = qobject_cast<AddItemScreen*>(visibleWidget("add_item_screen"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->args().prefillTitle, QStringLiteral("Acme"));
  EXPECT_EQ(editor->args().prefillUsername, QStringLiteral("bob"));
  EXPECT_EQ(editor->args().prefillTotpSeed, QStringLiteral("KRSXG5CTMVRXEZLU"));

  // Taken: nothing waits for the next screen.
  EXPECT_EQ(await(scope->read(deepLinkServiceProvider).getPendingOtpAuthUrl()), std::nullopt);
}

}  // namespace
}  // namespace kv

#include "lock_path_test.moc"
