// The generator panel of the inline editor.

#include <QApplication>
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

namespace kv {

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
  // The barrier: a press outside the panel closes it.
  auto* barrier = new QWidget(layer);
  barrier->setObjectName(QStringLiteral("desk_generator_barrier"));
  barrier->setGeometry(layer->rect());
  barrier->setAttribute(Qt::WA_DeleteOnClose);
  auto* panel = new QFrame(barrier);
  panel->setObjectName(QStringLiteral("desk_generator_panel"));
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
  // The barrier closes on a press outside the panel. A press on the panel's own text, which no child takes,
  // travels up to the barrier as well: it lands inside the panel and leaves it open.
  class Outside final : public QObject {
   public:
    Outside(QWidget* barrier, QWidget* panel) : QObject(barrier), panel_(panel) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::MouseButtonPress || watched != parent()) return false;
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (panel_ && panel_->geometry().contains(at)) return true;
      static_cast<QWidget*>(parent())->close();
      return true;
    }

   private:
    QPointer<QWidget> panel_;
  };
  barrier->installEventFilter(new Outside(barrier, panel));
  // The editor going away (a lock) takes the panel with it.
  connect(this, &QObject::destroyed, barrier, &QWidget::close);
  barrier->show();
  barrier->raise();
}

}  // namespace kv
