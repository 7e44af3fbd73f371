#include "platform/ui/plain_text_labels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>

namespace kv::ui {
namespace {

// A plain-text label that Qt paints itself takes its paragraph direction from its first strong letter, so an Urdu
// sentence that opens with "OneDrive" would read left to right and stand on the left. Such a label is painted
// here with the paragraph direction of its layout, which the language sets.
bool paintsAgainstItsLayout(const QLabel& label) {
  if (label.textFormat() != Qt::PlainText || label.text().isEmpty()) return false;
  if (label.textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) return false;
  if (!label.pixmap().isNull() || !label.picture().isNull() || label.movie() != nullptr) return false;
  return label.text().isRightToLeft() != (label.layoutDirection() == Qt::RightToLeft);
}

void paintInLayoutDirection(QLabel& label) {
  QPainter painter(&label);
  QStyle* style = label.style();
  if (label.frameShape() != QFrame::NoFrame || label.testAttribute(Qt::WA_StyleSheetTarget)) {
    // The frame, and a style sheet's background and border, as QFrame draws them.
    QStyleOptionFrame frame;
    frame.initFrom(&label);
    frame.rect = label.frameRect();
    frame.frameShape = label.frameShape();
    frame.lineWidth = label.lineWidth();
    frame.midLineWidth = label.midLineWidth();
    if (label.frameShadow() == QFrame::Sunken) frame.state |= QStyle::State_Sunken;
    if (label.frameShadow() == QFrame::Raised) frame.state |= QStyle::State_Raised;
    style->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, &label);
  }
  const Qt::LayoutDirection direction = label.layoutDirection();
  const int align = static_cast<int>(QStyle::visualAlignment(direction, label.alignment()));
  QRect rect = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0) indent = label.fontMetrics().horizontalAdvance(u'x') / 2 - label.margin();
  if (indent > 0) {
    if (align & Qt::AlignLeft) rect.setLeft(rect.left() + indent);
    if (align & Qt::AlignRight) rect.setRight(rect.right() - indent);
    if (align & Qt::AlignTop) rect.setTop(rect.top() + indent);
    if (align & Qt::AlignBottom) rect.setBottom(rect.bottom() - indent);
  }
  int flags = align | (direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
  // alignment() leaves out the wrap flag the label keeps beside it: without it a paragraph is one cut line.
  if (label.wordWrap()) flags |= Qt::TextWordWrap;
  QStyleOption option;
  option.initFrom(&label);
  if (label.buddy() != nullptr && label.text().contains(u'&')) {
    flags |= Qt::TextShowMnemonic;
    if (!style->styleHint(QStyle::SH_UnderlineShortcut, &option, &label)) flags |= Qt::TextHideMnemonic;
  }
  style->drawItemText(&painter, rect, flags, option.palette, label.isEnabled(), label.text(), label.foregroundRole());
}

// A label that lets its text be selected lays it out in a document of its own, whose paragraphs also guess their
// direction from the first letters unless the document names one.
void directDocument(QLabel& label) {
  auto* document = label.findChild<QTextDocument*>();
  if (document == nullptr) return;
  QTextOption option = document->defaultTextOption();
  if (option.textDirection() == label.layoutDirection()) return;
  option.setTextDirection(label.layoutDirection());
  document->setDefaultTextOption(option);
}

class PlainTextLabels : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::Paint) return false;
    auto* label = qobject_cast<QLabel*>(watched);
    if (label == nullptr) return false;
    // Every widget is polished before it first shows; a label's text is laid out again when its format changes.
    if (type == QEvent::Polish) {
      if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
      return false;
    }
    if (label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) {
      directDocument(*label);
      return false;
    }
    if (!paintsAgainstItsLayout(*label)) return false;
    paintInLayoutDirection(*label);
    return true;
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
