// What a screen reader meets in the assembled program: the accessibility tree of each screen from the first start
// to the open vault and back, walked as an assistive technology walks it, and the recovery key revealed without a
// mouse.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/database_service.h"
#include "app/state/vault_filter_state.h"
#include "platform/json/json.h"
#include "platform/ui/announce.h"

#include <QAccessible>
#include <QAccessibleInterface>

namespace kv {
namespace {

using test::await;
using test::kPassword;

// The roles of the controls a user operates; each needs a name a screen reader can say.
bool operated(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

// toUcs4 joins surrogate pairs first. A private-use glyph beyond U+FFFF, such as U+F0001, takes
// two UTF-16 units, and testing those one by one would report surrogates and miss it.
bool hasIconGlyph(const QString& text) {
  for (const auto point : text.toUcs4()) {
    if (QChar::category(point) == QChar::Other_PrivateUse) return true;
  }
  return false;
}

// A copy of what the tree said at one moment. It holds values, not the interface pointer, so it
// can still be read after the widget behind it has gone.
struct Node {
  QString objectName;
  QAccessible::Role role;
  QString name;
  QAccessible::State state;
};

// Every node a screen reader reaches from the window: hidden ones and what lies inside them are left out, as
// assistive technology leaves them out.
void collect(QAccessibleInterface* node, QList<Node>& out, int depth = 0) {
  // The window is depth 0, so at most 61 levels are walked; the limit ends the recursion if a
  // child ever leads back to an ancestor.
  if (node == nullptr || !node->isValid() || depth > 60) return;
  const QAccessible::State state = node->state();
  // Returning before the push and the loop drops the node together with its whole subtree.
  if (state.invisible) return;
  QObject* object = node->object();
  out.push_back({object ? object->objectName() : QString(), node->role(), node->text(QAccessible::Name), state});
  for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out, depth + 1);
}

class AccessibilityTreeTest : public test::AppRunTest {
 protected:
  // Walks afresh on each call, parents before children, so a result describes only the moment of
  // the call. Call settle() first if the screen has just changed. Without a window the list is
  // empty.
  QList<Node> tree() const {
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(slot.get()), nodes);
    return nodes;
  }

  // What the walk finds wrong on the screen now shown.
  void expectEveryControlNamed(const char* screen) {
    SCOPED_TRACE(screen);
    const QList<Node> nodes = tree();
    // An empty list would pass every check in the loop below, so at least six nodes are required
    // before the walk counts as evidence.
    EXPECT_GT(nodes.size(), 5) << "the walk reached almost nothing";
    for (const Node& node : nodes) {
      EXPECT_FALSE(hasIconGlyph(node.name))
          << node.objectName.toStdString() << " is named by an icon glyph: " << node.name.toStdString();
      // The glyph check above covers every node, labels included; a missing name counts only for a
      // control that can take the focus. Both are EXPECTs, so one walk reports all the faults of a
      // screen.
      if (operated(node.role) && node.state.focusable) {
        EXPECT_FALSE(node.name.trimmed().isEmpty())
            << node.objectName.toStdString() << " (role " << int(node.role) << ") has no name";
      }
    }
  }

  // Gives the first match in walk order. A hidden widget is not in the tree, so nullopt means
  // absent or hidden alike.
  std::optional<Node> nodeNamed(const QString& objectName) const {
    for (const Node& node : tree()) {
      if (node.objectName == objectName) return node;
    }
    return std::nullopt;
  }

  // Searches names only, not values, and is case-sensitive. An empty text is contained in every
  // name, so callers must make sure that they pass something.
  bool anyNodeSays(const QString& text) const {
    const QList<Node> nodes = tree();
    return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) { return node.name.contains(text); });
  }

  // Looked up again on each call rather than kept, and null while there is no home page or no
  // vault screen on it; shell() passes that null on, which lets until() poll it.
  VaultScreen* vault() const { return app->homePage() ? app->homePage()->findChild<VaultScreen*>() : nullptr; }
  DesktopShell* shell() const {
    VaultScreen* screen = vault();
    return screen ? qobject_cast<DesktopShell*>(screen->desktopShell()) : nullptr;
  }
};

// One run goes through onboarding, firstLaunch, showingRecoveryKey, unlocked and locked, and each
// step starts from what the previous one left. ASSERT guards what later steps stand on; EXPECT
// records a fault and goes on.
TEST_F(AccessibilityTreeTest, EveryScreenFromTheFirstStartToTheOpenVaultNamesItsControls) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  expectEveryControlNamed("onboarding");
  // The pictures are not read; the legal links read as links, without the dot between them.
  for (const Node& node : tree()) {
    EXPECT_FALSE(node.objectName.startsWith(QStringLiteral("onboarding_scene"))) << node.objectName.toStdString();
    EXPECT_NE(node.name, QStringLiteral("·"));
  }
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  expectEveryControlNamed("onboarding, last page");
  click(find<QPushButton>("onboarding_create_vault"));

  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  expectEveryControlNamed("set-up");
  const std::optional<Node> password = nodeNamed(QStringLiteral("authPasswordField"));
  ASSERT_TRUE(password.has_value());
  // Names are compared with the English texts, which holds because SetUp sets the locale to
  // English.
  EXPECT_EQ(password->name, en().createMasterPassword());
  EXPECT_TRUE(password->state.passwordEdit);
  const std::optional<Node> confirm = nodeNamed(QStringLiteral("authConfirmField"));
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(confirm->name, en().confirmMasterPassword());
  const std::optional<Node> eye = nodeNamed(QStringLiteral("authPasswordVisibility"));
  ASSERT_TRUE(eye.has_value());
  EXPECT_EQ(eye->name, en().uiShowPassword());
  const std::optional<Node> language = nodeNamed(QStringLiteral("authLanguageMenu"));
  ASSERT_TRUE(language.has_value());
  EXPECT_EQ(language->name, en().language());
  // A typed password never reaches the tree: the field reports itself protected and exposes no text.
  QTest::keyClicks(find<QLineEdit>("authPasswordField"), QString::fromLatin1(kPassword));
  settle();
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(find<QLineEdit>("authPasswordField"));
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->text(QAccessible::Value).contains(QString::fromLatin1(kPassword)));
  ASSERT_NE(field->textInterface(), nullptr);
  // The password's first word alone is sought, so a partly exposed password fails too. The range
  // from 0 to characterCount covers all the text the field offers.
  EXPECT_FALSE(field->textInterface()->text(0, field->textInterface()->characterCount()).contains(QStringLiteral("Quartz")));
  EXPECT_FALSE(anyNodeSays(QString::fromLatin1(kPassword)));
  QTest::keyClick(find<QLineEdit>("authPasswordField"), Qt::Key_Return);
  QTest::keyClicks(find<QLineEdit>("authConfirmField"), QString::fromLatin1(kPassword));
  QTest::keyClick(find<QLineEdit>("authConfirmField"), Qt::Key_Return);
  settle();

  ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));
  expectEveryControlNamed("recovery key, hidden");
  const QString key = auth->recoveryKey().value_or(QString());
  // Must come before the search below: an empty key would match every name and be reported as a
  // leak.
  ASSERT_FALSE(key.isEmpty());
  // Eight characters are enough to catch a key that is shortened or split over several nodes.
  EXPECT_FALSE(anyNodeSays(key.left(8))) << "the hidden key reached the tree";
  const std::optional<Node> box = nodeNamed(QStringLiteral("recoveryKeyBox"));
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->role, QAccessible::Button);
  EXPECT_EQ(box->name, en().tapToReveal());
  EXPECT_TRUE(nodeNamed(QStringLiteral("help_button_recoveryKey")).has_value()) << "the title's help button";

  // Before the key is seen the main button says so; the notice leaves the tree with its snack bar.
  click(find<QPushButton>("recoveryKeySaved"));
  EXPECT_TRUE(anyNodeSays(en().viewRecoveryKeyFirst()));
  // Timers run on the test clock, so waiting in real time would never remove the notice; the clock
  // goes one second past the time it is kept.
  clock->advance(ui::kAnnouncementKeptMs + 1000);
  settle();
  EXPECT_FALSE(anyNodeSays(en().viewRecoveryKeyFirst()));

  // Revealed by the keyboard alone: Space on the focused box.
  QWidget* boxWidget = find<QWidget>("recoveryKeyBox");
  ASSERT_NE(boxWidget, nullptr);
  EXPECT_NE(boxWidget->focusPolicy() & Qt::TabFocus, 0);
  boxWidget->setFocus(Qt::TabFocusReason);
  QTest::keyClick(boxWidget, Qt::Key_Space);
  settle();
  EXPECT_EQ(find<QLabel>("recoveryKeyText")->text(), key);
  EXPECT_EQ(boxWidget->focusPolicy(), Qt::NoFocus) << "once revealed the box takes no focus";
  // The box gives up its focus when revealed, so the focus must land on a useful control or a
  // keyboard user would lose their place.
  EXPECT_TRUE(find<QPushButton>("recoveryKeyCopy")->hasFocus());
  expectEveryControlNamed("recovery key, revealed");
  click(find<QPushButton>("recoveryKeySaved"));
  // A dialog is said to be one, by its title.
  bool dialogFound = false;
  for (const Node& node : tree()) {
    // Role and title must sit on the same node; a plain label showing the title does not count.
    if (node.role == QAccessible::Dialog && node.name == en().confirmRecoveryKeyTitle()) dialogFound = true;
  }
  EXPECT_TRUE(dialogFound);
  expectEveryControlNamed("the confirmation dialog");
  click(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(untilState(AuthState::unlocked));

  // The desktop shell with an item selected.
  slot->resize(1280, 800);
  settle();
  ASSERT_TRUE(until([&] { return shell() && shell()->isVisible(); }));
  // The sheet is optional: if it does not show, until() gives up after 60 seconds and the test
  // goes on.
  if (until([] {
        for (QWidget* w : QApplication::allWidgets()) {
          if (w->objectName() == QStringLiteral("help_sheet_all_topics") && w->isVisible()) return true;
        }
        return false;
      })) {
    expectEveryControlNamed("the first visit's help sheet");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
  }
  if (untilShown(QStringLiteral("import_suggestion_sheet"))) expectEveryControlNamed("the import suggestion");
  declineImportOffer();
  const Json payload{{"title", "Mail"},          {"username", "me@example.org"}, {"password", "x"},
                     {"category_type", "credential"}, {"updated_at", 1'700'000'000'000LL},
                     {"created_at", 1'700'000'000'000LL}};
  const QString cipher = await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
  // The row goes straight into the database, past the screens, so the list learns of it only
  // through the bump below. The insert is awaited first, or the refresh could read too early.
  await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom("mail", cipher, payload)));
  scope->read(vaultRefreshProvider).bump();
  // The vault is new, so exactly one item means that the row has arrived and rowRect has something
  // to measure.
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 1; }));
  const QPoint row = shell()->itemList()->rowRect(QStringLiteral("mail")).center();
  QWidget* viewport = shell()->itemList()->view()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, row);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, row);
  settle();
  expectEveryControlNamed("the shell with an item selected");
  const std::optional<Node> search = nodeNamed(QStringLiteral("desk_search_field"));
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->name, en().searchVault());
  const std::optional<Node> all = nodeNamed(QStringLiteral("desk_side_all"));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->role, QAccessible::Button);
  EXPECT_TRUE(all->state.selectable);
  // The entry is a button that is selected, not one that is checked, so a reader announces the
  // current section rather than a switch.
  EXPECT_TRUE(all->state.selected);
  EXPECT_FALSE(all->state.checkable);

  // The inline editor.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell(), Qt::Key_E, Qt::ControlModifier);
  settle();
  expectEveryControlNamed("the inline editor");
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell(), Qt::Key_Escape);
  settle();

  // The settings area.
  QWidget* gear = shell()->findChild<QWidget*>(QStringLiteral("desk_settings_button"));
  // Asserted here as well as in tap(), because a fatal failure inside a helper returns only from
  // that helper.
  ASSERT_NE(gear, nullptr);
  tap(gear);
  expectEveryControlNamed("the settings area");
  tap(gear);

  // Locked again: the unlock screen.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  expectEveryControlNamed("unlock");
  const std::optional<Node> unlockField = nodeNamed(QStringLiteral("authPasswordField"));
  ASSERT_TRUE(unlockField.has_value());
  // The same object name was read as "create" wording during set-up; here it must carry the unlock
  // wording.
  EXPECT_EQ(unlockField->name, en().masterPassword());
}

}  // namespace
}  // namespace kv
