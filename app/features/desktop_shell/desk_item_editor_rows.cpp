// The secret clipboard rule and the generator panel of the inline editor.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/async/uncaught_errors.h"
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

namespace {

struct Selection {
  QString text;
  int start = -1;
  int end = -1;
};

Selection selectionOf(QWidget* input) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) {
    if (!line->hasSelectedText()) return {};
    const int start = line->selectionStart();
    return {line->text().mid(start, line->selectionLength()), start, start + line->selectionLength()};
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(input)) {
    const QTextCursor cursor = edit->textCursor();
    if (!cursor.hasSelection()) return {};
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return {text, cursor.selectionStart(), cursor.selectionEnd()};
  }
  return {};
}

// Captures the selection and, for a cut, removes it at once, before the copy's wait: the field's state at the
// key press decides, whatever the user types meanwhile.
void copySelection(QWidget* input, TextFieldModel* model, bool cut, const std::function<void()>& copied) {
  const Selection s = selectionOf(input);
  if (s.start < 0 || s.end <= s.start || s.text.isEmpty()) return;
  if (cut && model) {
    const QString text = model->text();
    model->setText(text.left(s.start) + text.mid(s.end));
    if (auto* line = qobject_cast<QLineEdit*>(input)) line->setCursorPosition(s.start);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(input)) {
      QTextCursor c = edit->textCursor();
      c.setPosition(s.start);
      edit->setTextCursor(c);
    }
  }
  std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
  if (!clipboard) return;
  startDetached([](std::shared_ptr<ClipboardService> service, QString text, std::function<void()> done) -> QCoro::Task<> {
    co_await service->copy(std::move(text));
    if (done) done();
  }(clipboard, s.text, copied));
}

class SecretClipboard final : public QObject {
 public:
  SecretClipboard(QWidget* input, TextFieldModel* model, std::function<void()> copied)
      : QObject(input), input_(input), model_(model), copied_(std::move(copied)) {
    input->installEventFilter(this);
    if (auto* area = qobject_cast<QPlainTextEdit*>(input)) area->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!input_) return false;
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool copy = key->matches(QKeySequence::Copy);
      const bool cut = key->matches(QKeySequence::Cut);
      if (!copy && !cut) return false;
      event->accept();
      if (event->type() == QEvent::KeyPress) copySelection(input_, model_, cut, copied_);
      return true;
    }
    if (event->type() == QEvent::ContextMenu) {
      _menu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
    return false;
  }

 private:
  void _menu(const QPoint& at) {
    QMenu* menu = nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(input_.data())) menu = line->createStandardContextMenu();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(input_.data())) menu = edit->createStandardContextMenu();
    if (!menu) return;
    const bool any = !selectionOf(input_).text.isEmpty();
    for (QAction* action : menu->actions()) {
      const bool isCopy = action->shortcut() == QKeySequence(QKeySequence::Copy) ||
                          action->objectName() == QLatin1String("edit-copy");
      const bool isCut = action->shortcut() == QKeySequence(QKeySequence::Cut) ||
                         action->objectName() == QLatin1String("edit-cut");
      if (!isCopy && !isCut) continue;
      // The entries keep their labels and run the secret copy.
      QAction* replacement = new QAction(action->text(), menu);
      replacement->setShortcut(action->shortcut());
      replacement->setEnabled(any);
      QPointer<QWidget> input = input_;
      TextFieldModel* model = model_;
      std::function<void()> copied = copied_;
      QObject::connect(replacement, &QAction::triggered, menu, [input, model, isCut, copied] {
        if (input) copySelection(input, model, isCut, copied);
      });
      menu->insertAction(action, replacement);
      menu->removeAction(action);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
  }

  QPointer<QWidget> input_;
  TextFieldModel* model_;
  std::function<void()> copied_;
};

}  // namespace

void installSecretClipboard(QWidget* input, TextFieldModel* model, std::function<void()> copied) {
  if (input) new SecretClipboard(input, model, std::move(copied));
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
