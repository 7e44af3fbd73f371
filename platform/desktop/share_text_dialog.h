#pragma once

// This desktop has no system share sheet: sharing shows the text in a dialog of ours, with a button that hands
// it to the caller's copy function.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace kv::ui {

struct ShareTextDialogTexts {
  QString title;
  QString copy;
  QString cancel;
};

// The dialog's content ("share_text_dialog"): the title, the text read-only ("share_text_body") and the
// actions "share_text_cancel" and "share_text_copy". Copy runs the copy function with the text, then closes
// the dialog.
class ShareTextDialog final : public QWidget {
  Q_OBJECT

 public:
  using CopyFunction = std::function<QCoro::Task<>(QString text)>;

  ShareTextDialog(QString text, ShareTextDialogTexts texts, CopyFunction copy, QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  QPlainTextEdit* body() const { return _body; }
  QPushButton* copyButton() const { return _copy; }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  QCoro::Task<> _copyAndClose();

  QString _text;
  CopyFunction _copyFunction;
  QPlainTextEdit* _body = nullptr;
  QPushButton* _copy = nullptr;
  QPushButton* _cancel = nullptr;
  bool _copying = false;
};

// Shows the dialog over the window of context and finishes when it closed (by either action, Escape or a click
// outside).
QCoro::Task<> showShareTextDialog(QWidget* context, QString text, ShareTextDialogTexts texts,
                                  ShareTextDialog::CopyFunction copy);

}  // namespace kv::ui
