#include "platform/ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kv::ui {
namespace {

constexpr const char* kRole = "kvAccessibleRole";
constexpr const char* kHidden = "kvAccessibleHidden";
constexpr const char* kSelected = "kvAccessibleSelected";
constexpr const char* kNameFromTip = "kvAccessibleNameFromTip";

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
    }
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const QVariant selected = widget()->property(kSelected);
    if (selected.isValid()) {
      state.selectable = true;
      state.selected = selected.toBool();
    }
    return state;
  }
  QStringList actionNames() const override {
    if (qobject_cast<const QAbstractButton*>(widget()) != nullptr) return {pressAction()};
    return QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (auto* button = qobject_cast<QAbstractButton*>(widget()); button != nullptr && name == pressAction()) {
      button->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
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
    return QObject::eventFilter(watched, event);
  }

 private:
  static void nameByTip(QAbstractButton& button) {
    const bool ours = button.property(kNameFromTip).toBool();
    if (!ours && !button.accessibleName().isEmpty()) return;
    if (!onlyIconGlyphs(button.text()) || button.toolTip().isEmpty()) return;
    if (button.accessibleName() == button.toolTip()) return;
    button.setProperty(kNameFromTip, true);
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
  widget->setProperty(kRole, static_cast<int>(role));
}

void hideFromAccessibility(QWidget* widget) {
  if (widget == nullptr) return;
  installFactory();
  widget->setProperty(kHidden, true);
}

void setAccessibleSelected(QWidget* widget, bool selected) {
  if (widget == nullptr) return;
  installFactory();
  const QVariant before = widget->property(kSelected);
  widget->setProperty(kSelected, selected);
  if (before.isValid() && before.toBool() == selected) return;
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.selected = true;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace kv::ui
