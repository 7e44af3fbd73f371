#pragma once

// The dialog in which the bulk actions choose one tag: a title, a close button and one row per candidate.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

#include "app/features/desktop_shell/desk_types.h"

class QWidget;

namespace kv {

// The chosen tag, or none when the dialog was closed by its button, Escape or a click outside.
QCoro::Task<std::optional<DeskTag>> showDeskTagChooser(QWidget* context, QList<DeskTag> candidates, QString title);

}  // namespace kv
