/*
 * Builds a modal yes/no question from plain widgets and waits for the answer as a coroutine. Each
 * button closes the route around the content with its own boolean, and showForResult hands that
 * value back to the waiting call.
 */
#include "app/features/auth/auth_dialogs.h"

#include "app/ui/parts/dialog_button_layout.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/ui/modal_route.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

QCoro::Task<bool> askYesNo(QWidget* context, YesNoQuestion question) {
  auto* content = new QWidget;
  // The dialog's object name is derived from the yes action: a yesKey of "reset" gives
  // "resetDialog".
  content->setObjectName(question.yesKey + QStringLiteral("Dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  auto* title = new QLabel(question.title, content);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(17);
  title->setFont(bold);
  title->setWordWrap(true);
  auto* message = new QLabel(question.message, content);
  message->setWordWrap(true);
  AppTheme::setTextRole(message, KvTextRole::secondary);
  column->addWidget(title);
  column->addSpacing(8);
  column->addWidget(message);
  column->addSpacing(12);
  auto* row = new DialogButtonLayout;
  auto* no = new QPushButton(question.noLabel, content);
  no->setObjectName(question.noKey);
  AppTheme::setButtonKind(no, KvButtonKind::text);
  auto* yes = new QPushButton(question.yesLabel, content);
  yes->setObjectName(question.yesKey);
  AppTheme::setButtonKind(yes, KvButtonKind::text);
  row->addWidget(no);
  row->addWidget(yes);
  column->addLayout(row);
  // With content as the context object, both connections end when the content is destroyed.
  QObject::connect(no, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(yes, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  const QVariant answer = co_await ui::DialogHost::showForResult(context, content, options);
  // A dialog closed without either button leaves no valid value, which counts as no, so callers
  // act only on an explicit yes.
  co_return answer.isValid() && answer.toBool();
}

}  // namespace kv
