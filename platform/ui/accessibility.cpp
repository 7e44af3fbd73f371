#include "platform/ui/accessibility.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace kv::ui {
namespace {

constexpr const char* kRole = "kvAccessibleRole";
constexpr const char* kHidden = "kvAccessibleHidden";
constexpr const char* kSelected = "kvAccessibleSelected";
constexpr const char* kNameFromTip = "kvAccessibleNameFromTip";
constexpr const char* kReadable = "kvAccessibleReadable";
constexpr const char* kNamedChoice = "kvAccessibleNamedChoice";
constexpr const char* kPressed = "kvAccessiblePressed";
constexpr const char* kCheckState = "kvAccessibleCheckState";

QString buttonName(const QWidget* widget) {
  if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    QString text = button->text();
    text.remove(u'&');
    if (!onlyIconGlyphs(text)) return text;
    return button->toolTip();
  }
  return {};
}

// A widget told apart by its role, and for a selectable entry by its selected state.
class RoleAccessible final : public QAccessibleWidget {
 public:
  RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // Read each time: a widget may change what it is (a box that reveals and then is only a frame).
  QAccessible::Role role() const override {
    const QVariant role = widget()->property(kRole);
    return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessibleWidget::role();
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString name = buttonName(widget());
      if (!name.isEmpty()) return name;
      // A line of text told apart by its role (a notice) is named by what it says.
      if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
    }
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // A notice that says nothing now is not there for a reader.
    if (role() == QAccessible::Notification && text(QAccessible::Name).isEmpty()) state.invisible = true;
    const QVariant selected = widget()->property(kSelected);
    if (selected.isValid()) {
      state.selectable = true;
      state.selected = selected.toBool();
    }
    if (widget()->property(kPressed).toBool()) state.pressed = true;
    const QVariant check = widget()->property(kCheckState);
    if (check.isValid()) {
      state.checkable = true;
      state.checked = check.toInt() == Qt::Checked;
      state.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
    }
    return state;
  }
  QStringList actionNames() const override {
    if (qobject_cast<const QAbstractButton*>(widget()) != nullptr) return {pressAction()};
    QStringList names = QAccessibleWidget::actionNames();
    if (pressedBySpace()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (auto* button = qobject_cast<QAbstractButton*>(widget()); button != nullptr && name == pressAction()) {
      button->click();
      return;
    }
    if (name == pressAction() && pressedBySpace()) {
      // A reader's press is what the keyboard's Space does on the row. Posted, not sent: what it opens may
      // replace the row, and the reader's call returns first.
      QCoreApplication::postEvent(widget(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                                          QStringLiteral(" ")));
      QCoreApplication::postEvent(widget(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier,
                                                          QStringLiteral(" ")));
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  // A widget drawn as a button (a settings row, a tile) that takes the keyboard and acts on Space.
  bool pressedBySpace() const {
    const QAccessible::Role shown = role();
    return (shown == QAccessible::Button || shown == QAccessible::PageTab) && widget()->isEnabled() &&
           (widget()->focusPolicy() & Qt::TabFocus);
  }

 public:
};

// A label read as text: named by its accessible name, its text given through the text interface, as a reader
// reads the content of a text node.
class ReadableLabelAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ReadableLabelAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return content();
    return QAccessibleWidget::text(kind);
  }

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // Blank (a reserved space before its text is shown) it is not there for a reader.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (content().trimmed().isEmpty()) state.invisible = true;
    return state;
  }
  QString text(int start, int end) const override { return content().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(content().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  // A label's text, or the `text` property of a widget that draws its own.
  QString content() const {
    if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
    return widget()->property("text").toString();
  }
};

// A drop-down named by what it sets, its value the entry shown. (On Linux Qt names a drop-down by its entry.)
class NamedChoiceAccessible final : public QAccessibleWidget {
 public:
  explicit NamedChoiceAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value || kind == QAccessible::Description) return box()->currentText();
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = box()->view() != nullptr && box()->view()->isVisible();
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QStringList actionNames() const override { return {showMenuAction()}; }
  void doAction(const QString& name) override {
    if (name == showMenuAction()) box()->showPopup();
  }

 private:
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// Decoration: no name, no children, never shown to a screen reader.
class HiddenAccessible final : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

  QString text(QAccessible::Text) const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = true;
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* conventionAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->property(kHidden).toBool()) return new HiddenAccessible(widget);
  if (widget->property(kReadable).toBool()) return new ReadableLabelAccessible(widget);
  if (auto* box = qobject_cast<QComboBox*>(widget); box != nullptr && box->property(kNamedChoice).toBool()) {
    return new NamedChoiceAccessible(box);
  }
  const QVariant role = widget->property(kRole);
  if (role.isValid()) return new RoleAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
  if (auto* label = qobject_cast<QLabel*>(widget);
      label != nullptr && label->accessibleName().isEmpty() && !label->text().isEmpty() && label->pixmap().isNull() &&
      onlyIconGlyphs(label->text())) {
    return new HiddenAccessible(widget);
  }
  return nullptr;
}

void installFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(conventionAccessible);
    return true;
  }();
  (void)installed;
}

// An icon-only button takes its tooltip as its name, and follows it when the tooltip changes (a new language, a
// toggled state).
class IconButtonNames final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::ToolTipChange) {
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) nameByTip(*button);
    }
    // A glyph label whose text came after it was made: its accessible object may already be there.
    if (type == QEvent::Polish) {
      if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && label->accessibleName().isEmpty() &&
                                                        !label->text().isEmpty() && label->pixmap().isNull() &&
                                                        onlyIconGlyphs(label->text())) {
        hideFromAccessibility(label);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static void nameByTip(QAbstractButton& button) {
    // Ours while the name is still the tip this gave it: a name its maker set since is left alone.
    const QVariant given = button.property(kNameFromTip);
    const bool ours = given.isValid() && given.toString() == button.accessibleName();
    if (!ours && !button.accessibleName().isEmpty()) return;
    if (!onlyIconGlyphs(button.text()) || button.toolTip().isEmpty()) return;
    if (button.accessibleName() == button.toolTip()) return;
    button.setProperty(kNameFromTip, button.toolTip());
    button.setAccessibleName(button.toolTip());
  }
};

}  // namespace

bool onlyIconGlyphs(const QString& text) {
  for (const auto point : text.toUcs4()) {
    if (QChar::isSpace(point)) continue;
    if (QChar::category(point) != QChar::Other_PrivateUse) return false;
  }
  return true;
}

void applyAccessibilityConventions(QCoreApplication* app) {
  if (app == nullptr) return;
  installFactory();
  const QString name = QStringLiteral("kvIconButtonNames");
  if (app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* names = new IconButtonNames(app);
  names->setObjectName(name);
  app->installEventFilter(names);
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  if (widget == nullptr) return;
  installFactory();
  const QVariant before = widget->property(kRole);
  widget->setProperty(kRole, static_cast<int>(role));
  if (!before.isValid() || before.toInt() != static_cast<int>(role)) renewAccessible(widget);
}

// Qt makes a widget's accessible object as soon as the widget is made or names itself (a label setting its text),
// before the widget's maker says what it is; and a reader keeps what it was told, while Qt's bridge has no role
// change to send. So a widget that is told what it is gets a new object, which the reader meets afresh.
void renewAccessible(QWidget* widget) {
  if (widget == nullptr) return;
  QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget);
  if (old == nullptr) return;
  const bool told = QAccessible::isActive();
  if (told) {
    QAccessibleEvent gone(old, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&gone);
  }
  QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
  if (told) {
    QAccessibleEvent made(widget, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&made);
  }
}

void hideFromAccessibility(QWidget* widget) {
  if (widget == nullptr) return;
  installFactory();
  const bool before = widget->property(kHidden).toBool();
  widget->setProperty(kHidden, true);
  if (!before) renewAccessible(widget);
}

void makeReadableText(QWidget* label, const QString& name) {
  if (label == nullptr) return;
  installFactory();
  label->setProperty(kReadable, true);
  label->setAccessibleName(name);
  renewAccessible(label);
}

void nameChoice(QComboBox* box, const QString& name) {
  if (box == nullptr) return;
  installFactory();
  const bool before = box->property(kNamedChoice).toBool();
  box->setProperty(kNamedChoice, true);
  box->setAccessibleName(name);
  if (!before) renewAccessible(box);
}

namespace {

void tellStateChange(QWidget* widget, QAccessible::State changed) {
  if (!QAccessible::isActive()) return;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

void setAccessiblePressed(QWidget* widget, bool pressed) {
  if (widget == nullptr) return;
  installFactory();
  const bool before = widget->property(kPressed).toBool();
  widget->setProperty(kPressed, pressed);
  if (before == pressed) return;
  QAccessible::State changed;
  changed.pressed = true;
  tellStateChange(widget, changed);
}

void setAccessibleCheckState(QWidget* widget, Qt::CheckState state) {
  if (widget == nullptr) return;
  installFactory();
  const QVariant before = widget->property(kCheckState);
  widget->setProperty(kCheckState, static_cast<int>(state));
  if (before.isValid() && before.toInt() == static_cast<int>(state)) return;
  QAccessible::State changed;
  changed.checked = true;
  changed.checkStateMixed = true;
  tellStateChange(widget, changed);
}

void setPlaceholderForEyeOnly(QLineEdit* field, const QString& placeholder) {
  if (field == nullptr) return;
  field->setPlaceholderText(placeholder);
  field->setAccessibleDescription(QStringLiteral(" "));
}

void markHeading(QWidget* widget) { setAccessibleRole(widget, QAccessible::Heading); }

namespace {

// The button Qt made in a field for one of its actions.
QToolButton* fieldActionButton(QLineEdit* field, const QAction* action) {
  if (field == nullptr || action == nullptr) return nullptr;
  for (QToolButton* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->defaultAction() == action) return button;
  }
  return nullptr;
}

}  // namespace

void nameClearButton(QLineEdit* field, const QString& name) {
  if (field == nullptr) return;
  // Qt's own name for the action behind the button; the button it makes for it has no text.
  if (QToolButton* button = fieldActionButton(field, field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))) {
    button->setAccessibleName(name);
  }
}

void hideFieldIcon(QLineEdit* field, QAction* icon) { hideFromAccessibility(fieldActionButton(field, icon)); }

void setAccessibleSelected(QWidget* widget, bool selected) {
  if (widget == nullptr) return;
  installFactory();
  const QVariant before = widget->property(kSelected);
  // An entry never selected states nothing about selection.
  if (!before.isValid() && !selected) return;
  widget->setProperty(kSelected, selected);
  if (before.isValid() && before.toBool() == selected) return;
  QAccessible::State changed;
  changed.selected = true;
  tellStateChange(widget, changed);
  // The bridge tells a reader of a selection by its own event.
  if (QAccessible::isActive()) {
    QAccessibleEvent selection(widget, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    QAccessible::updateAccessibility(&selection);
  }
}

}  // namespace kv::ui
