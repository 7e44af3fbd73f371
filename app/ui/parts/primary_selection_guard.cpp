#include "app/ui/parts/primary_selection_guard.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

#include "platform/crypto/secure_bytes.h"

namespace kv {

namespace {

const char kGuardName[] = "kv_primary_selection_guard";

// The text the input holds selected right now; Qt hands exactly this to the primary selection.
QString selectedTextOf(const QWidget* input) {
  if (const auto* line = qobject_cast<const QLineEdit*>(input)) return line->selectedText();
  QString text;
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(input)) text = plain->textCursor().selectedText();
  if (const auto* rich = qobject_cast<const QTextEdit*>(input)) text = rich->textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

QString textOf(const QWidget* input) {
  if (const auto* line = qobject_cast<const QLineEdit*>(input)) return line->text();
  return QString();
}

}  // namespace

void keepOutOfPrimarySelection(QWidget* input) {
  if (!input || input->findChild<QObject*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly)) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  auto* guard = new QObject(input);
  guard->setObjectName(QLatin1String(kGuardName));
  QPointer<QWidget> watched(input);
  // The input sets the selection and the signal follows at once, before the event loop serves any other
  // program's request for it. Only a selection this input just handed over is taken back.
  QObject::connect(clipboard, &QClipboard::selectionChanged, guard, [watched, clipboard] {
    if (!watched || !clipboard->ownsSelection()) return;
    const QString selected = selectedTextOf(watched);
    if (selected.isEmpty()) return;
    const QMimeData* data = clipboard->mimeData(QClipboard::Selection);
    if (!data) return;
    QString handed = data->text();
    if (handed != selected) return;
    // The handed-over copy is overwritten before it is freed, unless it is the input's own text (a whole
    // selection shares it).
    if (handed.constData() != textOf(watched).constData()) wipeEveryCopy(handed);
    clipboard->clear(QClipboard::Selection);
  });
}

}  // namespace kv
