#pragma once

// The desktop pane through the real app root at 1280 px, with helpers that open, fill and save the inline
// editor by real input and read what the database holds.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include "app/features/auth/auth_notifier.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/editor/add_item_form.h"
#include "app/ui/parts/field_parts.h"

namespace kv::test {

class DeskPaneAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    widen(1280);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }

  static void clickNamed(const QString& name) {
    ASSERT_TRUE(until([&] { return shown(name) != nullptr; })) << name.toStdString();
    clickOn(shown(name));
  }
  // Clicks into the field, selects what it holds and types over it.
  // A login of `title` and `user` stored under `id`, selected in the list.
  void storeAndSelectLogin(const QString& id, const QString& title, const QString& user) {
    Json payload{{"title", toUtf8(title)},           {"username", toUtf8(user)},
                 {"password", "pw"},                 {"category_type", "credential"},
                 {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'600'000'000'000LL}};
    storeAndSelect(id, title, payload);
  }
  static void typeInto(const QString& name, const QString& text) {
    ASSERT_TRUE(until([&] { return shown(name) != nullptr; })) << name.toStdString();
    QWidget* field = shown(name);
    if (auto* area = qobject_cast<QPlainTextEdit*>(field)) {
      clickOn(area->viewport());
    } else {
      clickOn(field);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
    settle();
  }
  static QString textOf(const QString& name) {
    QWidget* w = shown(name);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* area = qobject_cast<QPlainTextEdit*>(w)) return area->toPlainText();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    return QStringLiteral("<none>");
  }
  // A chord to the window as the window system delivers it: to whatever holds the focus, else the shell.
  void chord(Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell();
    QTest::keyClick(target, key, mods);
    settle();
  }
  std::optional<VaultItem> itemTitled(const QString& title) const {
    for (const VaultItem& item : vault()->listState().items()) {
      if (item.title == title) return item;
    }
    return std::nullopt;
  }
  void selectRow(const QString& id) {
    QWidget* viewport = shell()->itemList()->view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCentre(id));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCentre(id));
  }
  // A login whose values the test holds only shifted, stored as in an earlier session: the vault is locked and
  // opened again, until the list shows it.
  void storeShiftedBeforeTheUnlock(const QString& id, const QString& title,
                                   std::initializer_list<ShiftedField> fields) {
    storeShiftedItem(id, title, fields);
    app->lockNow();
    ASSERT_TRUE(untilState(AuthState::locked));
    unlockAgain();
    ASSERT_TRUE(until([&] { return shellShown() && itemTitled(title).has_value(); }));
  }
  bool pickerShown() const { return shown(QStringLiteral("desk_new_picker")) != nullptr; }
  DeskItemEditor* editor() const {
    for (DeskItemEditor* e : shell()->findChildren<DeskItemEditor*>()) {
      if (e->isVisible()) return e;
    }
    return nullptr;
  }
  static std::string text(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string("<missing>");
  }
  // Stores the payload, reloads the list and selects the row.
  void storeAndSelect(const QString& id, const QString& title, const Json& payload) {
    storePayload(id, payload);
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return itemTitled(title).has_value(); }));
    selectRow(id);
    settle();
  }
  // Opens the editor of a stored row and waits until its payload is in.
  void editRow(const QString& id) {
    selectRow(id);
    settle();
    clickNamed(QStringLiteral("desk_view_edit"));
    ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  }
  // Opens a custom field's type menu and chooses an entry, by press and release on it.
  static void chooseInTypeMenu(const QString& menuButton, const QString& entry) {
    clickNamed(menuButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(until([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
      }
      return menu != nullptr;
    }));
    QAction* action = menu->findChild<QAction*>(entry);
    ASSERT_NE(action, nullptr) << entry.toStdString();
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mousePress(menu, Qt::LeftButton, {}, at);
    QTest::mouseRelease(menu, Qt::LeftButton, {}, at);
    settle();
  }
  // The first entry of the named drop-down, chosen from its open list by the keyboard.
  static void chooseFirstInDropDown(const QString& name) {
    ASSERT_TRUE(until([&] { return qobject_cast<QComboBox*>(shown(name)) != nullptr; })) << name.toStdString();
    auto* combo = qobject_cast<QComboBox*>(shown(name));
    clickOn(combo);
    ASSERT_TRUE(until([&] { return combo->view()->isVisible(); })) << "the drop-down did not open";
    QTest::keyClick(combo->view(), Qt::Key_Home);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    settle();
  }
  // The named country box opens its sheet; a search and a click on the first match pick the country.
  static void chooseCountry(const QString& name, const QString& country) {
    clickNamed(name);
    CountryPickerSheet* sheet = nullptr;
    ASSERT_TRUE(until([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        if (auto* s = qobject_cast<CountryPickerSheet*>(w); s && s->isVisible()) sheet = s;
      }
      return sheet != nullptr;
    }));
    clickOn(sheet->searchField());
    QTest::keyClicks(sheet->searchField(), country);
    settle();
    ASSERT_TRUE(until([&] { return sheet->list()->count() >= 1; }));
    const QPoint item = sheet->list()->visualItemRect(sheet->list()->item(0)).center();
    QTest::mousePress(sheet->list()->viewport(), Qt::LeftButton, {}, item);
    QTest::mouseRelease(sheet->list()->viewport(), Qt::LeftButton, {}, item);
    settle();
  }
  static QStringList customLabels(const Json& payload) {
    QStringList out;
    const auto it = payload.find("customFields");
    if (it == payload.end() || !it->is_array()) return out;
    for (const Json& f : *it) out << QString::fromStdString(f.value("label", std::string()));
    return out;
  }
  static std::string customValue(const Json& payload, int n, const char* key) {
    const auto it = payload.find("customFields");
    if (it == payload.end() || !it->is_array() || int(it->size()) <= n) return "<missing>";
    return text((*it)[std::size_t(n)], key);
  }
  void checkSecretsReadLeftToRight(const QString& code);
  void lockAndUnlock() {
    ASSERT_TRUE(VaultLockNow::run());
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(QString::fromLatin1(kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
  }
};

}  // namespace kv::test
