// The generator panel of the inline editor.

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"

namespace kv {

namespace {

// The layer under the generator panel: a press outside the panel or Escape closes it; a press on the panel's
// own text, which no child takes, lands inside the panel and leaves it open. While it is open the keyboard stays
// in the panel (Tab goes round its controls); when it closes the focus goes back to the control that opened it.
class GeneratorLayer final : public QWidget {
 public:
  GeneratorLayer(QWidget* window, QWidget* opener) : QWidget(window), _opener(opener) {
    setAttribute(Qt::WA_DeleteOnClose);
  }
  QWidget* panel = nullptr;

  // The panel's first control takes the focus, so a keyboard or a screen reader is in it from the start.
  void focusFirst() {
    const QList<QWidget*> controls = _controls();
    if (!controls.isEmpty()) controls.first()->setFocus(Qt::TabFocusReason);
  }

 protected:
  bool event(QEvent* event) override {
    // Escape is the panel's own while it is open, not a shortcut of the window beneath.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      event->accept();
      return true;
    }
    return QWidget::event(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (panel == nullptr || !panel->geometry().contains(event->position().toPoint())) close();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool focusNextPrevChild(bool next) override {
    const QList<QWidget*> controls = _controls();
    if (controls.isEmpty()) return true;
    const qsizetype at = controls.indexOf(QApplication::focusWidget());
    const qsizetype count = controls.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    controls.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  void closeEvent(QCloseEvent* event) override {
    if (_opener && _opener->isVisible()) _opener->setFocus(Qt::OtherFocusReason);
    QWidget::closeEvent(event);
  }

 private:
  // The panel's controls that Tab reaches, in the window's Tab order.
  QList<QWidget*> _controls() const {
    QList<QWidget*> controls;
    if (panel == nullptr) return controls;
    QWidget* w = panel;
    while ((w = w->nextInFocusChain()) != panel && w != nullptr) {
      if (panel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
          !controls.contains(w)) {
        controls << w;
      }
    }
    return controls;
  }

  QPointer<QWidget> _opener;
};

}  // namespace

QRect deskGeneratorPanelRect(const QRect& button, const QRect& editor, const QSize& layer) {
  constexpr int kWidth = 330;
  const int w = layer.width(), h = layer.height();
  if (w <= 0 || h <= 0 || !button.isValid()) return {};
  const QRect box = editor.isValid() ? editor : QRect(QPoint(0, 0), layer);
  const int lowest = std::clamp(box.left() + 8, 8, std::max(8, w));
  const int highest = std::clamp(box.left() + box.width() - kWidth - 8, lowest, std::max(lowest, w));
  int left = std::clamp(button.left() + button.width() - kWidth, lowest, highest);
  // The window bounds it too: an editor narrower than the panel must not push it off the right edge.
  left = std::clamp(left, 8, std::max(8, w - kWidth - 8));
  const int height = std::clamp(h - 32, 220, 600);
  const int top = std::clamp(button.top() + button.height() + 6, 16, std::clamp(h - height - 16, 16, std::max(16, h)));
  return {left, top, kWidth, height};
}

void DeskItemEditor::_openGenerator(QWidget* button, TextFieldModel& model, std::function<void()> afterGenerate) {
  QWidget* layer = window();
  if (!button || !layer) return;
  const QRect buttonRect(button->mapTo(layer, QPoint(0, 0)), button->size());
  const QRect editorRect(mapTo(layer, QPoint(0, 0)), size());
  const QRect place = deskGeneratorPanelRect(buttonRect, editorRect, layer->size());
  if (!place.isValid()) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* barrier = new GeneratorLayer(layer, button);
  barrier->setObjectName(QStringLiteral("desk_generator_barrier"));
  barrier->setGeometry(layer->rect());
  auto* panel = new QFrame(barrier);
  barrier->panel = panel;
  panel->setObjectName(QStringLiteral("desk_generator_panel"));
  // A dialog to a screen reader, named by its title; the role is set before anything asks for it.
  ui::setAccessibleRole(panel, QAccessible::Dialog);
  panel->setAccessibleName(t.generatePassword());
  panel->setGeometry(place);
  panel->setAutoFillBackground(true);
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, DeskPalette::of(this).surface());
  panel->setPalette(p);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 10);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(t.generatePassword(), panel);
  title->setTextFormat(Qt::PlainText);
  title->setFont(DeskText::base(14, 600));
  head->addWidget(title, 1);
  auto* close = new DeskButton({.icon = QStringLiteral("close"), .tooltip = QCoreApplication::translate("QPlatformTheme", "Close"), .height = 26});
  close->setObjectName(QStringLiteral("desk_generator_close"));
  head->addWidget(close);
  column->addLayout(head);
  auto* scroll = new QScrollArea(panel);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  QPointer<TextFieldModel> target(&model);
  QPointer<DeskItemEditor> self(this);
  QPointer<QWidget> barrierRef(barrier);
  PasswordGeneratorSheet::Params params;
  params.embedded = true;
  params.onUsePassword = [self, target, afterGenerate, barrierRef](const QString& password) {
    if (barrierRef) barrierRef->close();
    if (!self || !target) return;
    target->setText(password);
    if (afterGenerate) afterGenerate();
    self->_scheduleRebuild();
  };
  scroll->setWidget(new PasswordGeneratorSheet(std::move(params)));
  column->addWidget(scroll, 1);
  connect(close, &QAbstractButton::clicked, barrier, &QWidget::close);
  // The editor going away (a lock) takes the panel with it.
  connect(this, &QObject::destroyed, barrier, &QWidget::close);
  barrier->show();
  barrier->raise();
  barrier->focusFirst();
}

}  // namespace kv
