#include "app/ui/parts/drawn_text_wipe.h"

#include <QEvent>
#include <QLineEdit>
#include <QString>

#include "platform/crypto/secure_bytes.h"

namespace kv {

namespace {

const char kGuardName[] = "kv_drawn_text_wipe";

// Holds the copy the line draws. Once the line has made another, this is the old one's last holder, and the
// wipe overwrites it; while the line still draws it, the wipe only lets go.
class DrawnTextWipe final : public QObject {
 public:
  explicit DrawnTextWipe(QLineEdit* line) : QObject(line), line_(line) {
    setObjectName(QLatin1String(kGuardName));
    kept_ = line->displayText();
    line->installEventFilter(this);
    QObject::connect(line, &QLineEdit::textChanged, this, [this] { _follow(); });
  }
  // The line is half gone here: only the kept copy is touched.
  ~DrawnTextWipe() override { wipe(kept_); }

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    _follow();
    return false;
  }

 private:
  void _follow() {
    const QString drawn = line_->displayText();
    if (drawn.constData() == kept_.constData()) return;
    wipe(kept_);
    kept_ = drawn;
  }

  QLineEdit* line_;
  QString kept_;
};

}  // namespace

void wipeReplacedDrawnText(QLineEdit* line) {
  if (!line || line->findChild<QObject*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly)) return;
  new DrawnTextWipe(line);
}

}  // namespace kv
