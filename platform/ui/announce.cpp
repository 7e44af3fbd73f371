#include "platform/ui/announce.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QLabel>
#include <QWidget>

namespace kv::ui {

QLabel* liveRegionOf(const QWidget* context) {
  if (context == nullptr) return nullptr;
  const QWidget* window = context->window();
  return window->findChild<QLabel*>(QString::fromLatin1(kLiveRegionName), Qt::FindDirectChildrenOnly);
}

void announce(QWidget* context, const QString& message, AnnouncePoliteness politeness) {
  if (context == nullptr || message.isEmpty()) return;
  QLabel* label = liveRegionOf(context);
  if (label == nullptr) {
    label = new QLabel(context->window());
    label->setObjectName(QString::fromLatin1(kLiveRegionName));
    // Present for assistive technology, not for the eye: one transparent pixel in the corner.
    label->setGeometry(0, 0, 1, 1);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("color: transparent; background: transparent;"));
    label->show();
  }
  label->setProperty("kvLivePoliteness",
                     politeness == AnnouncePoliteness::assertive ? QStringLiteral("assertive") : QStringLiteral("polite"));
  label->setText(message);
  label->setAccessibleName(message);
  QAccessibleEvent nameChanged(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&nameChanged);
  QAccessibleEvent alert(label, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace kv::ui
