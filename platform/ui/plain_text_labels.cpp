#include "platform/ui/plain_text_labels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace kv::ui {
namespace {

class PlainTextLabels : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Every widget is polished before it first shows; a label's text is laid out again when its format changes.
    if (event->type() == QEvent::Polish) {
      if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && label->textFormat() == Qt::AutoText) {
        label->setTextFormat(Qt::PlainText);
      }
    }
    return false;
  }
};

}  // namespace

void showLabelsAsPlainText(QCoreApplication* app) {
  static QPointer<PlainTextLabels> installed;
  if (app == nullptr || (installed && installed->parent() == app)) return;
  installed = new PlainTextLabels(app);
  app->installEventFilter(installed);
}

}  // namespace kv::ui
