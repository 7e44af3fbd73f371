/*
 * Builds a language menu from custom-painted rows, each wrapped in a widget action that carries
 * the name, the check mark and the trigger. Mouse release and the Space key both close the menu
 * and then trigger the action, whose signal passes the language code to the caller's callback. The
 * menu's active action is the shared record of the highlight: rows read it while painting, and a
 * hover signal makes them repaint. A menu can be filled repeatedly.
 */
#include "app/ui/parts/language_menu_rows.h"

#include "app/l10n/language_menu.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

namespace kv {
namespace {

// One entry: a code badge and the language's own name, highlighted while it is the menu's active entry.
class LanguageRow final : public QWidget {
 public:
  LanguageRow(QString code, QString name, bool current, LanguageMenuColors colors, QWidgetAction* action,
              QMenu* menu)
      : QWidget(menu),
        _code(std::move(code)),
        _name(std::move(name)),
        _current(current),
        _colors(std::move(colors)),
        _action(action),
        _menu(menu) {
    setFixedHeight(48);
    setMinimumWidth(220);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse test in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || (_menu && _menu->activeAction() == _action)) p.fillRect(rect(), _colors.highlight);
    const QRectF badge(14, (height() - 22) / 2.0, 32, 22);
    QColor fill = _colors.accent, border = Qt::transparent;
    if (!_current) {
      fill = withOpacityPercent(_colors.accent, 14);
      border = withOpacityPercent(_colors.accent, 30);
    }
    p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill);
    // The half-unit inset centres the one-wide border on whole pixels, which keeps it crisp at
    // normal scale.
    p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    KvMonoArgs mono;
    mono.fontSize = 11;
    mono.fontWeight = 700;
    p.setFont(KvTypography::mono(std::nullopt, mono).toFont());
    p.setPen(_current ? QColor(Qt::white) : _colors.accent);
    p.drawText(badge, Qt::AlignCenter, _code.toUpper());
    const QFont nameFont = KvTypography::body(std::nullopt).withWeight(_current ? 600 : 500).toFont();
    p.setFont(nameFont);
    p.setPen(_current ? _colors.accent : _colors.text);
    // Leaves a gap of 10 after the badge and 14 at the right edge. At the minimum width of 220 the
    // badge ends at 46, so the name gets 150, from 56 to 206, and longer names are elided.
    const QRectF nameBox(badge.right() + 10, 0, width() - badge.right() - 24, height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(_name, Qt::ElideRight, nameBox.width()));
  }
  // Handling the release here, without the base class, keeps it from travelling on to the menu.
  // The menu closes first, so the callback runs with it already closed.
  void mouseReleaseEvent(QMouseEvent*) override {
    if (_menu) _menu->close();
    if (_action) _action->trigger();
  }

 private:
  QString _code, _name;
  bool _current;
  LanguageMenuColors _colors;
  // Guarded pointers turn null once their object is destroyed, hence the checks before each use.
  QPointer<QWidgetAction> _action;
  QPointer<QMenu> _menu;
};

// Space chooses the highlighted entry as Enter does, whatever the style says of menus.
class SpaceChooses final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Space) return false;
    auto* menu = static_cast<QMenu*>(watched);
    // Fetched before closing, so the choice doesn't depend on what closing does to the highlight.
    // Without an active entry the key goes on to the menu as usual.
    QAction* active = menu->activeAction();
    if (active == nullptr) return false;
    menu->close();
    active->trigger();
    // Consumes the key, so the menu's own handling can't act on it a second time.
    return true;
  }
};

}  // namespace

void fillLanguageMenu(QMenu& menu, const QString& objectNamePrefix, const QString& currentCode,
                      const LanguageMenuColors& colors, std::function<void(const QString&)> onChosen) {
  menu.clear();
  // Clearing removes the entries but neither the event filter nor the hover connection. The
  // property marks a menu that already has them, so refilling doesn't add them again.
  if (!menu.property("kvLanguageMenu").toBool()) {
    menu.setProperty("kvLanguageMenu", true);
    menu.installEventFilter(new SpaceChooses(&menu));
    // The rows paint the highlight themselves; the menu says which entry has it.
    QObject::connect(&menu, &QMenu::hovered, &menu, [menu = &menu](QAction*) {
      // The signal names only the newly active entry, yet the one losing the highlight must
      // repaint too, so every row is updated.
      for (QAction* action : menu->actions()) {
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action); widgetAction && widgetAction->defaultWidget())
          widgetAction->defaultWidget()->update();
      }
    });
  }
  // All entries share this one callable, which lives as long as a connection still holds it. An
  // empty callback is allowed and is tested at the call.
  auto chosen = std::make_shared<std::function<void(const QString&)>>(std::move(onChosen));
  for (const LanguageMenuEntry& entry : languageMenuEntries()) {
    const QString code = QString::fromLatin1(entry.code);
    const QString name = QString::fromUtf8(entry.name);
    auto* action = new QWidgetAction(&menu);
    action->setObjectName(objectNamePrefix + code);
    // What a screen reader reads of the entry; the row paints the same name beside its badge.
    action->setText(name);
    action->setCheckable(true);
    action->setChecked(code == currentCode);
    // The row needs its action at construction to compare it with the menu's active one.
    auto* row = new LanguageRow(code, name, code == currentCode, colors, action, &menu);
    row->setObjectName(objectNamePrefix + code);
    action->setDefaultWidget(row);
    QObject::connect(action, &QAction::triggered, &menu, [chosen, code] {
      if (*chosen) (*chosen)(code);
    });
    menu.addAction(action);
    // Done after adding, as the menu can only activate an entry it holds. Arrow keys then start
    // from the current language; an unknown code leaves no entry active.
    if (code == currentCode) menu.setActiveAction(action);
  }
}

}  // namespace kv
