/*
 * Routes Copy and Cut in a text field to the clipboard service in place of the toolkit's own
 * handling. An event filter, owned by the field, catches the keys and the context menu; both paths
 * end in copySelection(), which takes the selected text, removes it for a cut and starts a copy
 * that nobody waits for. One install call takes a model and also copies from a hidden field; the
 * other works on a bare line edit and leaves it to the toolkit while hidden. The model is held as
 * a plain pointer, so it has to stay alive as long as the field can receive events.
 */
#include "app/features/editor/secret_clipboard.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

#include <memory>

#include "app/features/editor/text_field_model.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/async/uncaught_errors.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"

namespace kv {

namespace {

// A half-open range with its text: "cd" selected in "abcdef" is start 2, end 4. The defaults of -1
// mean that nothing is selected.
struct Selection {
  QString text;
  int start = -1;
  int end = -1;
};

Selection selectionOf(QWidget* input) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) {
    if (!line->hasSelectedText()) return {};
    const int start = line->selectionStart();
    // Taken from text(), which holds the real characters whatever the echo mode shows.
    return {line->text().mid(start, line->selectionLength()), start, start + line->selectionLength()};
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(input)) {
    const QTextCursor cursor = edit->textCursor();
    if (!cursor.hasSelection()) return {};
    QString text = cursor.selectedText();
    // Qt separates the blocks of a selection with U+2029. The swap is one character for one, so
    // the positions still match the text.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return {text, cursor.selectionStart(), cursor.selectionEnd()};
  }
  return {};
}

// Removes the selection for a cut: through the model that the field shows, or in the field itself.
void removeSelection(QWidget* input, TextFieldModel* model, const Selection& s) {
  auto* line = qobject_cast<QLineEdit*>(input);
  auto* edit = qobject_cast<QPlainTextEdit*>(input);
  if (!model) {
    if (line) line->del();
    if (edit) edit->textCursor().removeSelectedText();
    return;
  }
  // The positions come from the widget, so the model must hold the same text: "abcdef" with 2 to 4
  // cut becomes "ab" + "ef".
  const QString text = model->text();
  model->setText(text.left(s.start) + text.mid(s.end));
  // Setting the whole text does not keep the cursor at the cut, so it is put back where the
  // selection began.
  if (line) line->setCursorPosition(s.start);
  if (edit) {
    QTextCursor c = edit->textCursor();
    c.setPosition(s.start);
    edit->setTextCursor(c);
  }
}

// Captures the selection and, for a cut, removes it at once, before the copy's wait: the field's state at the
// key press decides, whatever the user types meanwhile.
// A field the user cannot edit gives up nothing to a cut, as the toolkit's own cut does there.
bool isReadOnly(const QWidget* input) {
  if (const auto* line = qobject_cast<const QLineEdit*>(input)) return line->isReadOnly();
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(input)) return edit->isReadOnly();
  return false;
}

void copySelection(QWidget* input, TextFieldModel* model, bool cut, const std::function<void()>& copied) {
  if (cut && isReadOnly(input)) return;
  Selection s = selectionOf(input);
  // Nothing selected, or an unsupported widget, ends here and leaves the clipboard as it was.
  if (s.start < 0 || s.end <= s.start || s.text.isEmpty()) return;
  if (cut) removeSelection(input, model, s);
  std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
  if (!clipboard) {
    wipe(s.text);
    return;
  }
  // Everything is passed as a parameter, not captured: the lambda object is gone after this
  // statement, while the coroutine keeps its parameters, and with them the service, until it ends.
  startDetached([](std::shared_ptr<ClipboardService> service, QString text, std::function<void()> done) -> QCoro::Task<> {
    co_await service->copy(std::move(text));
    // Reached only when the copy has finished; if it throws, the callback does not run.
    if (done) done();
  }(clipboard, std::move(s.text), copied));
}

// One of the toolkit's own menu entries: named on newer versions of it, known by its label on older ones.
bool isStandardEntry(const QAction* action, QKeySequence::StandardKey key, const char* name, const char* label) {
  if (action->shortcut() == QKeySequence(key) || action->objectName() == QLatin1String(name)) return true;
  // The label may carry its shortcut after a tab: "&Copy\tCtrl+C" is compared as "&Copy". Both
  // translation contexts are tried because line edits and text areas take their labels from
  // different ones.
  const QString shown = action->text().section(u'\t', 0, 0);
  return shown == QCoreApplication::translate("QLineEdit", label) ||
         shown == QCoreApplication::translate("QWidgetTextControl", label);
}

// The field is the QObject parent, so the filter is deleted with it and needs no other owner.
class SecretClipboard final : public QObject {
 public:
  SecretClipboard(QWidget* input, TextFieldModel* model, std::function<void()> copied, bool copiesHidden)
      : QObject(input), input_(input), model_(model), copied_(std::move(copied)), copiesHidden_(copiesHidden) {
    input->installEventFilter(this);
    // In a scroll area the mouse's context menu event goes to the viewport, while keys go to the
    // widget itself; both need the filter.
    if (auto* area = qobject_cast<QPlainTextEdit*>(input)) area->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!input_) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::ContextMenu) return false;
    // Hidden: the toolkit's password mode, which neither copies nor offers Copy.
    if (!copiesHidden_ && _hidden()) return false;
    if (type == QEvent::ContextMenu) {
      _menu(static_cast<QContextMenuEvent*>(event)->globalPos());
      // Stops the event here, or the toolkit would open its own menu as well.
      return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    const bool cut = key->matches(QKeySequence::Cut);
    if (!copy && !cut) return false;
    // Accepting the ShortcutOverride claims the key for the field, so it comes back as a KeyPress
    // instead of firing a window shortcut. Only that KeyPress copies, so one press gives one copy.
    event->accept();
    if (type == QEvent::KeyPress) copySelection(input_, model_, cut, copied_);
    return true;
  }

 private:
  bool _hidden() const {
    auto* line = qobject_cast<QLineEdit*>(input_.data());
    // Any echo mode but Normal counts as hidden; a plain text area has none and never does.
    return line && line->echoMode() != QLineEdit::Normal;
  }

  void _menu(const QPoint& at) {
    QMenu* menu = nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(input_.data())) menu = line->createStandardContextMenu();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(input_.data())) menu = edit->createStandardContextMenu();
    if (!menu) return;
    const bool any = !selectionOf(input_).text.isEmpty();
    // actions() returns a list of its own, so the menu can be changed inside the loop.
    for (QAction* action : menu->actions()) {
      const bool isCopy = isStandardEntry(action, QKeySequence::Copy, "edit-copy", "&Copy");
      const bool isCut = isStandardEntry(action, QKeySequence::Cut, "edit-cut", "Cu&t");
      if (!isCopy && !isCut) continue;
      // The entries keep their labels and run the secret copy.
      QAction* replacement = new QAction(action->text(), menu);
      replacement->setObjectName(action->objectName());
      replacement->setShortcut(action->shortcut());
      replacement->setEnabled(any && !(isCut && isReadOnly(input_)));
      // The menu stays open after this method returns, so the handler holds its own copies and
      // checks that the field still exists.
      QPointer<QWidget> input = input_;
      TextFieldModel* model = model_;
      std::function<void()> copied = copied_;
      QObject::connect(replacement, &QAction::triggered, menu, [input, model, isCut, copied] {
        if (input) copySelection(input, model, isCut, copied);
      });
      // Inserted before the old entry is taken out, so that the new one lands in the same place.
      menu->insertAction(action, replacement);
      menu->removeAction(action);
    }
    // popup() returns at once, so the menu has to delete itself when it closes; the replacement
    // entries are its children and go with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
  }

  QPointer<QWidget> input_;
  TextFieldModel* model_;
  std::function<void()> copied_;
  bool copiesHidden_;
};

}  // namespace

void installSecretClipboard(QWidget* input, TextFieldModel* model, std::function<void()> copied) {
  if (input) new SecretClipboard(input, model, std::move(copied), true);
}

// Without a model a cut edits the field directly, and there is no callback after the copy.
void installSecretClipboard(QLineEdit* input) {
  if (input) new SecretClipboard(input, nullptr, {}, false);
}

}  // namespace kv
