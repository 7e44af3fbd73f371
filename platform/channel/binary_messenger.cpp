/*
 * Passes byte messages between the two ends of a link through handler tables that both ends share
 * under one mutex. A send queues a closure to the application's thread, which looks up the other
 * side's handler and gives it the bytes and a reply object. Answering queues a second closure that
 * runs the sender's callback. An atomic flag in the reply's shared state settles which answer
 * counts.
 */
#include "platform/channel/binary_messenger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

namespace kv {

namespace channel_detail {

struct Link {
  std::mutex mutex;
  QHash<QString, BinaryMessenger::MessageHandler> handlers[2];  // by side: 0 host, 1 application
};

void postToUiThread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    log::print(QStringLiteral("Channel: message dropped (NoApplication)"));
    return;
  }
  // QueuedConnection queues fn even when the caller is already on the application's thread, so fn
  // never runs inside this call.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace channel_detail

namespace {

// A message or a reply may carry a secret. Once its reader is done, the last copy is overwritten before it goes;
// a copy a reader kept is left to that reader.
void wipeIfLast(QByteArray& bytes) {
  if (bytes.isDetached()) wipe(bytes);
}

void deliverReply(const QString& channel, BinaryMessenger::ReplyCallback callback, const QByteArray& reply) {
  if (!callback) return;
  channel_detail::postToUiThread([channel, callback = std::move(callback), reply = QByteArray(reply)]() mutable {
    try {
      callback(reply);
    } catch (...) {
      log::print(QStringLiteral("Channel: reply callback failed (%1)").arg(channel));
    }
    wipeIfLast(reply);
  });
}

}  // namespace

struct MessageReply::State {
  State(QString c, BinaryMessenger::ReplyCallback cb) : channel(std::move(c)), callback(std::move(cb)) {}
  ~State() {
    // Runs when the last copy of the reply goes; the exchange keeps the empty answer from
    // following a real one.
    if (!done.exchange(true)) deliverReply(channel, std::move(callback), QByteArray());
  }

  QString channel;
  BinaryMessenger::ReplyCallback callback;
  std::atomic<bool> done{false};
};

void MessageReply::operator()(const QByteArray& reply) const {
  // Whoever flips done first owns callback from here on, so it can be moved out below without a
  // lock.
  if (state_->done.exchange(true)) {
    log::print(QStringLiteral("Channel: duplicate reply (%1)").arg(state_->channel));
    return;
  }
  deliverReply(state_->channel, std::move(state_->callback), reply);
}

bool MessageReply::answered() const { return state_->done.load(); }

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::setMessageHandler(const QString& channel, MessageHandler handler) {
  std::lock_guard lock(link_->mutex);
  if (handler) {
    link_->handlers[side_].insert(channel, std::move(handler));
  } else {
    link_->handlers[side_].remove(channel);
  }
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, ReplyCallback callback) {
  auto state = std::make_shared<MessageReply::State>(channel, std::move(callback));
  std::weak_ptr<channel_detail::Link> weakLink = link_;
  const int target = 1 - side_;
  channel_detail::postToUiThread([weakLink, target, channel, message = QByteArray(message), state = std::move(state)]() mutable {
    MessageHandler handler;
    // The link is held weakly: once it is gone, handler stays empty and the sender gets the empty
    // reply. The handler is copied under the lock but called after its release, so it may call
    // setMessageHandler() without deadlock.
    if (auto link = weakLink.lock()) {
      std::lock_guard lock(link->mutex);
      handler = link->handlers[target].value(channel);
    }
    // Moving state out leaves this closure without a reference, so a handler that drops its reply
    // triggers the empty answer at once.
    MessageReply reply(std::move(state));
    if (!handler) {
      reply(QByteArray());
      wipeIfLast(message);
      return;
    }
    try {
      handler(message, std::move(reply));
    } catch (...) {
      // The reply, unless the handler kept a copy, went with the unwinding and answered "not implemented".
      log::print(QStringLiteral("Channel: message handler failed (%1)").arg(channel));
    }
    wipeIfLast(message);
  });
}

MessengerPair::MessengerPair()
    : link_(std::make_shared<channel_detail::Link>()),
      host_(new BinaryMessenger(link_, 0)),
      application_(new BinaryMessenger(link_, 1)) {}

MessengerPair::~MessengerPair() = default;

}  // namespace kv
