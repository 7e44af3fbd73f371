/*
 * Builds a dialog that shows a text read-only and offers to copy it, then waits for that dialog to
 * close. Both buttons end in ModalRoute::closeRouteOf: cancel at once, copy only after the
 * caller's coroutine has finished. A flag and a QPointer cover the time in between, when the
 * button can be clicked again or the widget destroyed.
 */
#include "platform/desktop/share_text_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

namespace kv::ui {

ShareTextDialog::ShareTextDialog(QString text, ShareTextDialogTexts texts, CopyFunction copy, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _copyFunction(std::move(copy)) {
  setObjectName(QStringLiteral("share_text_dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);

  auto* title = new QLabel(texts.title, this);
  title->setObjectName(QStringLiteral("share_text_title"));
  // Plain text, so a title containing markup is shown literally; QLabel would otherwise detect and
  // render it.
  title->setTextFormat(Qt::PlainText);
  ui::markHeading(title);
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::DemiBold);
  titleFont.setPixelSize(17);
  title->setFont(titleFont);
  column->addWidget(title);

  _body = new QPlainTextEdit(this);
  _body->setObjectName(QStringLiteral("share_text_body"));
  _body->setAccessibleName(texts.title);
  _body->setReadOnly(true);
  _body->setPlainText(_text);
  _body->setMinimumHeight(120);
  column->addWidget(_body, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(texts.cancel, this);
  _cancel->setObjectName(QStringLiteral("share_text_cancel"));
  actions->addWidget(_cancel);
  _copy = new QPushButton(texts.copy, this);
  _copy->setObjectName(QStringLiteral("share_text_copy"));
  _copy->setDefault(true);
  actions->addWidget(_copy);
  column->addLayout(actions);

  connect(_cancel, &QPushButton::clicked, this, [this] { ModalRoute::closeRouteOf(this); });
  connect(_copy, &QPushButton::clicked, this, [this] { _copyAndClose(); });
}

QCoro::Task<> ShareTextDialog::_copyAndClose() {
  // A second click while the copy is still awaited returns here, so the copy function runs at most
  // once per dialog.
  if (_copying) co_return;
  _copying = true;
  const QPointer<ShareTextDialog> self(this);
  if (_copyFunction) co_await _copyFunction(_text);
  // The dialog can be gone once the copy finishes, and `this` with it; only the QPointer may be
  // asked.
  if (!self) co_return;
  ModalRoute::closeRouteOf(this);
}

QCoro::Task<> showShareTextDialog(QWidget* context, QString text, ShareTextDialogTexts texts,
                                  ShareTextDialog::CopyFunction copy) {
  DialogOptions options;
  options.maxWidth = 520;
  auto* dialog = new ShareTextDialog(std::move(text), std::move(texts), std::move(copy));
  QCoro::Task<QVariant> showing = DialogHost::showForResult(context, dialog, options);
  // The route's value is dropped: the caller learns that the dialog closed, not whether the text
  // was copied.
  co_await std::move(showing);
}

}  // namespace kv::ui
