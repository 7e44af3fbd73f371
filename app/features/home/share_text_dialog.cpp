#include "app/features/home/share_text_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringTokenizer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/theme/app_theme.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

namespace kv {

namespace {

// The widest the dialog grows for a long line; a longer one scrolls within its row.
constexpr int kMaxLineWidth = 600;
constexpr double kMaxDialogWidth = 680;

// As tall and as wide as the lines it holds: the dialog takes the size of the text, and scrolls only where the
// window is too small for it.
// Measured in the lines' fonts as they are now, which the window's theme sets once the dialog is shown.
class ShareTextScroll final : public QScrollArea {
 public:
  ShareTextScroll(const QList<QLineEdit*>& lines, QWidget* parent) : QScrollArea(parent), lines_(lines) {}
  QSize sizeHint() const override {
    QSize inner = widget() ? widget()->sizeHint() : QSize();
    for (const QLineEdit* line : lines_) {
      inner.setWidth(std::max(inner.width(), std::min(kMaxLineWidth, line->fontMetrics().horizontalAdvance(line->text()) + 8)));
    }
    return inner + QSize(2 * frameWidth(), 2 * frameWidth());
  }

 private:
  const QList<QLineEdit*>& lines_;
};

}  // namespace

ShareTextDialog::ShareTextDialog(QString text, ShareTextDialogTexts texts, CopyFunction copy, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _copyFunction(std::move(copy)) {
  setObjectName(QStringLiteral("share_text_dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);

  auto* title = new QLabel(texts.title, this);
  title->setObjectName(QStringLiteral("share_text_title"));
  title->setTextFormat(Qt::PlainText);
  ui::markHeading(title);
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::DemiBold);
  titleFont.setPixelSize(17);
  title->setFont(titleFont);
  column->addWidget(title);

  auto* scroll = new ShareTextScroll(_lines, this);
  scroll->setObjectName(QStringLiteral("share_text_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  _body = new QWidget;
  _body->setObjectName(QStringLiteral("share_text_body"));
  _body->setAccessibleName(texts.title);
  auto* rows = new QVBoxLayout(_body);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  const QFont face = font();
  // Each line is a view of the text until the line makes its own copy, which it overwrites when it goes.
  for (const QStringView part : QStringTokenizer(QStringView(_text), u'\n')) {
    auto* line = new DeskSelectableLine(QString::fromRawData(part.data(), part.size()), face, _body);
    line->setObjectName(QStringLiteral("share_text_line"));
    // Selected by the mouse, then Ctrl A; the keyboard's stops are the two actions.
    line->setFocusPolicy(Qt::ClickFocus);
    keepOutOfPrimarySelection(line);
    installSecretClipboard(line, nullptr, {});
    rows->addWidget(line);
    _lines.append(line);
  }
  rows->addStretch(1);
  scroll->setWidget(_body);
  column->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(texts.cancel, this);
  _cancel->setObjectName(QStringLiteral("share_text_cancel"));
  AppTheme::setButtonKind(_cancel, KvButtonKind::text);
  actions->addWidget(_cancel);
  _copy = new QPushButton(texts.copy, this);
  _copy->setObjectName(QStringLiteral("share_text_copy"));
  _copy->setDefault(true);
  actions->addWidget(_copy);
  for (QPushButton* button : {_cancel, _copy}) AppTheme::trackKeyboardFocus(button);
  column->addLayout(actions);
  setTabOrder(_cancel, _copy);

  connect(_cancel, &QPushButton::clicked, this, [this] { ui::ModalRoute::closeRouteOf(this); });
  connect(_copy, &QPushButton::clicked, this, [this] { _copyAndClose(); });
}

ShareTextDialog::~ShareTextDialog() { _wipeLines(); }

void ShareTextDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_watchingRoute) return;
  // However the route closes (an action, Escape, a click outside, the lock), the text goes with it.
  if (ui::ModalRoute* route = ui::ModalRoute::of(this)) {
    _watchingRoute = true;
    connect(route, &ui::ModalRoute::closed, this, [this] { _wipeLines(); });
  }
}

void ShareTextDialog::_wipeLines() {
  for (QLineEdit* line : std::as_const(_lines)) {
    deskWipeLine(line, true);
    line->clear();
  }
  _lines.clear();
}

QCoro::Task<> ShareTextDialog::_copyAndClose() {
  if (_copying) co_return;
  _copying = true;
  const QPointer<ShareTextDialog> self(this);
  // A buffer of the clipboard's own: it wipes it when it clears, whatever becomes of this dialog's text.
  if (_copyFunction) co_await _copyFunction(QString(_text.constData(), _text.size()));
  if (!self) co_return;
  ui::ModalRoute::closeRouteOf(this);
}

QCoro::Task<> showShareTextDialog(QWidget* context, QString text, ShareTextDialogTexts texts,
                                  ShareTextDialog::CopyFunction copy) {
  ui::DialogOptions options;
  options.maxWidth = kMaxDialogWidth;
  auto* dialog = new ShareTextDialog(std::move(text), std::move(texts), std::move(copy));
  QCoro::Task<QVariant> showing = ui::DialogHost::showForResult(context, dialog, options);
  co_await std::move(showing);
}

}  // namespace kv
