#pragma once

#include <QString>

#include <QCoroTask>

class QWidget;

namespace kv {

struct YesNoQuestion {
  QString title, message, noLabel, yesLabel;
  QString noKey, yesKey;  // object names of the two actions
};

// A modal question; true only for the yes action. A click outside it or Escape answers no.
QCoro::Task<bool> askYesNo(QWidget* context, YesNoQuestion question);

}  // namespace kv
