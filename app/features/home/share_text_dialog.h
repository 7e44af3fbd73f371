#pragma once

// This desktop has no system share sheet: sharing shows the text in a dialog of ours, with a button that hands
// it to the caller's copy function.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace kv {

struct ShareTextDialogTexts {
  QString title;
  QString copy;
  QString cancel;
};

// The dialog's content ("share_text_dialog"): the title, the text read-only, one line of it a row
// ("share_text_line" in "share_text_body"), Cancel ("share_text_cancel") and the one primary action Copy
// ("share_text_copy"), which runs the copy function with the text and closes the dialog. The text holds the item's
// secrets: no line hands its selection to the primary selection, a copy of a selection goes through the clipboard
// service as plain text, and every line overwrites what it held when the dialog closes (also at a lock) or goes.
class ShareTextDialog final : public QWidget {
  Q_OBJECT

 public:
  using CopyFunction = std::function<QCoro::Task<>(QString text)>;

  ShareTextDialog(QString text, ShareTextDialogTexts texts, CopyFunction copy, QWidget* parent = nullptr);
  ~ShareTextDialog() override;

  const QString& text() const { return _text; }
  QWidget* body() const { return _body; }
  const QList<QLineEdit*>& lines() const { return _lines; }
  QPushButton* copyButton() const { return _copy; }
  QPushButton* cancelButton() const { return _cancel; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> _copyAndClose();
  // Overwrites and empties every line: the text goes with the dialog.
  void _wipeLines();

  QString _text;
  CopyFunction _copyFunction;
  QWidget* _body = nullptr;
  QList<QLineEdit*> _lines;
  QPushButton* _copy = nullptr;
  QPushButton* _cancel = nullptr;
  bool _copying = false;
  bool _watchingRoute = false;
};

// Shows the dialog over the window of context and finishes when it closed (by either action, Escape, a click
// outside or a lock).
QCoro::Task<> showShareTextDialog(QWidget* context, QString text, ShareTextDialogTexts texts,
                                  ShareTextDialog::CopyFunction copy);

}  // namespace kv
