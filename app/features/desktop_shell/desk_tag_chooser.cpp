#include "app/features/desktop_shell/desk_tag_chooser.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_dialog.h"
#include "app/features/desktop_shell/desk_style.h"
#include "platform/ui/modal_route.h"

namespace kv {

namespace {

// One candidate: the tag's dot and its name; never drawn as selected, and a hover changes nothing.
class TagChoiceRow final : public QAbstractButton {
 public:
  TagChoiceRow(const DeskTag& tag, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("desk_tag_choice_") + tag.key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tag.label);
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    auto* dotBox = new QWidget(this);
    auto* dotRow = new QHBoxLayout(dotBox);
    dotRow->setContentsMargins(4, 0, 4, 0);
    dotRow->addWidget(new DeskTagDot(QColor::fromRgba(tag.color), 10, dotBox));
    row->addWidget(dotBox);
    auto* name = new QLabel(tag.label, this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(DeskText::base(13, 500));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(DeskPalette::of(parent).text().name()));
    row->addWidget(name, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DeskPalette::of(this).accent(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

}  // namespace

QCoro::Task<std::optional<DeskTag>> showDeskTagChooser(QWidget* context, QList<DeskTag> candidates, QString title) {
  const DeskDialogFrame frame = deskDialogFrame(context, QStringLiteral("desk_tag_chooser"), title, 15,
                                                QMargins(16, 14, 8, 12), 6, QStringLiteral("desk_tag_choices"));
  QWidget* content = frame.content;
  content->setMaximumHeight(520);
  // Wide enough for its title on one line in most languages, and no wider than the dialog may be.
  content->setMinimumWidth(340);
  frame.rows->setSpacing(0);
  QWidget* first = nullptr;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    auto* row = new TagChoiceRow(candidates.at(i), frame.body);
    QObject::connect(row, &QAbstractButton::clicked, content,
                     [content, i] { ui::ModalRoute::closeRouteOf(content, QVariant(int(i))); });
    frame.rows->addWidget(row);
    if (!first) first = row;
  }
  // An empty list shows the heading only.
  if (candidates.isEmpty()) {
    delete frame.body;
  } else {
    deskDialogAddBody(frame, 520 - 14 - 12 - 6 - 40);
    // The keyboard opens on the first tag; the area around the rows shows no ring and is no stop.
    if (auto* scroll = content->findChild<QScrollArea*>()) scroll->setFocusPolicy(Qt::NoFocus);
    content->setFocusProxy(first);
  }
  auto showing = showDeskDialog(context, content, 380);
  const QVariant result = co_await showing;
  bool ok = false;
  const int index = result.toInt(&ok);
  if (!result.isValid() || !ok || index < 0 || index >= candidates.size()) co_return std::nullopt;
  co_return candidates.at(index);
}

}  // namespace kv
