#pragma once

// The frame of the shell's small dialogs: a heading with a close button, a scrolling body on the surface
// colour, and the rounded, bordered dialog that shows them.

#include <QCoroTask>
#include <QMargins>
#include <QString>
#include <QVariant>

#include "platform/ui/modal_route.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace kv {

// The head row of the shell's dialogs: the bold title, marked as a heading, and a cross that closes the dialog
// without a result; keyed `keyPrefix` followed by "_title" and "_close".
QHBoxLayout* deskDialogHeader(QWidget* content, const QString& title, const QString& keyPrefix,
                              double titleSize = 16);
// The panel of the shell's dialogs: surface fill, a 1-px line border, corner radius 14.
ui::DialogOptions deskDialogOptions(const QWidget* context, double maxWidth);

struct DeskDialogFrame {
  QWidget* content = nullptr;
  QVBoxLayout* column = nullptr;
  // The scrolling body's own widget and its column, for the dialog's rows.
  QWidget* body = nullptr;
  QVBoxLayout* rows = nullptr;
};

// `key` names the content; its heading is key + "_title", its close button key + "_close", its body `bodyKey`.
DeskDialogFrame deskDialogFrame(QWidget* context, const QString& key, const QString& title, double titleSize,
                                QMargins margins, int spacing, const QString& bodyKey);
// Adds the body under the heading, as high as its rows up to `maxHeight`.
void deskDialogAddBody(const DeskDialogFrame& frame, int maxHeight);
// Shows the frame's content as a modal dialog at most `maxWidth` wide; the result the content closed with.
QCoro::Task<QVariant> showDeskDialog(QWidget* context, QWidget* content, double maxWidth);

}  // namespace kv
