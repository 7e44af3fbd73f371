/*
 * Builds the shell's small dialogs in steps whose order counts: deskDialogFrame makes the content
 * with its header and an unattached body, the caller fills the frame's rows, and deskDialogAddBody
 * then measures those rows and puts the body in a scroll area. showDeskDialog presents the content
 * and waits for its result. The frame is a set of plain pointers and owns nothing.
 */
#include "app/features/desktop_shell/desk_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_style.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

namespace kv {

// The widgets belong to content, but the layout comes back without a parent, so the caller has to
// add it to one of content's layouts.
QHBoxLayout* deskDialogHeader(QWidget* content, const QString& title, const QString& keyPrefix, double titleSize) {
  const DeskPalette pal = DeskPalette::of(content);
  auto* head = new QHBoxLayout;
  auto* heading = new QLabel(title, content);
  heading->setObjectName(keyPrefix + QStringLiteral("_title"));
  // Plain text keeps a title with angle brackets from being read as markup.
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  heading->setFont(DeskText::base(titleSize, 700));
  heading->setStyleSheet(QStringLiteral("color: %1;").arg(pal.text().name()));
  ui::markHeading(heading);
  head->addWidget(heading, 1);
  auto* close = new DeskButton({QStringLiteral("close"), {}, standardButtonLabel(QDialogButtonBox::Close)}, content);
  close->setObjectName(keyPrefix + QStringLiteral("_close"));
  QObject::connect(close, &QAbstractButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content); });
  // Top alignment keeps the cross beside the first line when a long title wraps.
  head->addWidget(close, 0, Qt::AlignTop);
  return head;
}

ui::DialogOptions deskDialogOptions(const QWidget* context, double maxWidth) {
  const DeskPalette pal = DeskPalette::of(context);
  ui::DialogOptions options;
  options.style.background = pal.surface();
  options.style.borderColor = pal.line();
  options.style.borderWidth = 1;
  options.style.topRadius = 14;
  options.style.bottomRadius = 14;
  options.maxWidth = maxWidth;
  return options;
}

DeskDialogFrame deskDialogFrame(QWidget* context, const QString& key, const QString& title, double titleSize,
                                QMargins margins, int spacing, const QString& bodyKey) {
  const DeskPalette pal = DeskPalette::of(context);
  DeskDialogFrame frame;
  auto* content = new QWidget;
  content->setObjectName(key);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  QHBoxLayout* head = deskDialogHeader(content, title, key, titleSize);
  column->addLayout(head);
  // Has no parent until deskDialogAddBody hands it to the scroll area, which then owns it.
  auto* body = new QWidget;
  body->setObjectName(bodyKey);
  QPalette bg = body->palette();
  bg.setColor(QPalette::Window, pal.surface());
  body->setPalette(bg);
  body->setAutoFillBackground(true);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(0, 0, 0, 0);
  frame.content = content;
  frame.column = column;
  frame.body = body;
  frame.rows = rows;
  return frame;
}

void deskDialogAddBody(const DeskDialogFrame& frame, int maxHeight) {
  auto* scroll = new QScrollArea(frame.content);
  // The body's controls are the stops, not the frame that scrolls them (it shows no focus); it scrolls to the
  // control Tab reaches.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(frame.body);
  // The height is read once, here, so the rows must already be in place: rows of 180 px under a
  // limit of 400 ask for 180, rows of 900 ask for 400 and scroll.
  scroll->setMinimumHeight(std::min(frame.body->sizeHint().height(), maxHeight));
  frame.column->addWidget(scroll, 1);
}

QCoro::Task<QVariant> showDeskDialog(QWidget* context, QWidget* content, double maxWidth) {
  co_return co_await ui::DialogHost::showForResult(context, content, deskDialogOptions(context, maxWidth));
}

}  // namespace kv
