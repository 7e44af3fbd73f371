#include "platform/ui/announce.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/ui/accessibility.h"
#include "platform/state/provider.h"

namespace kv::ui {

namespace {

// Holds the live region's expiry: a said text leaves the tree, so a later walk of the window does not read it
// as if it were still on screen.
class Expiry final : public QObject {
 public:
  using QObject::QObject;
  std::unique_ptr<Timer> timer;
};

Expiry* expiryOf(QLabel* label) {
  return dynamic_cast<Expiry*>(label->findChild<QObject*>(QString::fromLatin1(kLiveRegionName), Qt::FindDirectChildrenOnly));
}

void clearLiveRegion(QLabel* label) {
  if (label == nullptr || label->text().isEmpty()) return;
  label->clear();
  label->setAccessibleName(QString());
  label->hide();
  QAccessibleEvent nameChanged(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&nameChanged);
}

}  // namespace

QLabel* liveRegionOf(const QWidget* context) {
  if (context == nullptr) return nullptr;
  const QWidget* window = context->window();
  return window->findChild<QLabel*>(QString::fromLatin1(kLiveRegionName), Qt::FindDirectChildrenOnly);
}

void announce(QWidget* context, const QString& message, AnnouncePoliteness politeness) {
  if (context == nullptr || message.isEmpty()) return;
  // A new region for each text: a reader meets a new object and reads its own text, never what it was told of an
  // older one (Qt's bridge tells a name change only to a listener that asked for it).
  delete liveRegionOf(context);
  auto* label = new QLabel(context->window());
  label->setObjectName(QString::fromLatin1(kLiveRegionName));
  makeAnnouncedLine(label);
  // Present for assistive technology, not for the eye: one transparent pixel in the corner.
  label->setGeometry(0, 0, 1, 1);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setStyleSheet(QStringLiteral("color: transparent; background: transparent;"));
  label->setProperty("kvLivePoliteness",
                     politeness == AnnouncePoliteness::assertive ? QStringLiteral("assertive") : QStringLiteral("polite"));
  label->setTextFormat(Qt::PlainText);
  label->setText(message);
  label->setAccessibleName(message);
  auto* expiry = new Expiry(label);
  expiry->setObjectName(QString::fromLatin1(kLiveRegionName));
  QPointer<QLabel> weak(label);
  expiry->timer = rootScope().read(timerFactoryProvider).startSingleShot(kAnnouncementKeptMs, [weak] {
    clearLiveRegion(weak.data());
  });
  // Showing it is what a reader hears, once: Qt tells the bridge of every widget it shows.
  label->show();
}

void makeAnnouncedLine(QWidget* line) { setAccessibleRole(line, QAccessible::Notification); }

void sayLineShown(QWidget* line) {
  if (line == nullptr || !line->isVisible() || !QAccessible::isActive()) return;
  QAccessibleEvent shown(line, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void withdrawAnnouncement(QWidget* context, const QString& message) {
  QLabel* label = liveRegionOf(context);
  if (label == nullptr || message.isEmpty() || label->text() != message) return;
  if (Expiry* expiry = expiryOf(label)) {
    expiry->timer.reset();
  }
  clearLiveRegion(label);
}

}  // namespace kv::ui
