#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace kv {

namespace channel_detail {
struct Link;
// Runs fn on the main (UI) thread at a later turn of its event loop; callable from any thread.
void postToUiThread(std::function<void()> fn);
}  // namespace channel_detail

// Answers one message. Copies share one answer: only the first call counts (a later one is ignored and
// logged), and when the last copy goes without an answer, the empty reply ("not implemented") is sent. May be
// called on any thread.
class MessageReply {
 public:
  void operator()(const QByteArray& reply) const;
  bool answered() const;

 private:
  friend class BinaryMessenger;
  struct State;
  explicit MessageReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// One side's end of the in-process link between the program and the application library. Messages sent here
// go to the handlers registered on the other end, and the other way round; each end names its own channels.
//
// Delivery is always queued to the main (UI) thread, also when send() is called on a worker thread: a handler
// runs on the main thread at a later turn of the event loop, never inside send(). Every message is answered
// exactly once, and the reply callback also runs on the main thread at a later turn. A message to a channel
// without a handler is answered with the empty reply ("not implemented"); so is a message whose handler
// throws or drops its reply. Messages still in flight when the link goes away are answered likewise, so reply
// callbacks must not hold raw pointers to objects that may be gone by then.
class BinaryMessenger {
 public:
  using ReplyCallback = std::function<void(const QByteArray& reply)>;
  using MessageHandler = std::function<void(const QByteArray& message, MessageReply reply)>;

  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;
  ~BinaryMessenger();

  // Sets the handler of messages that the other end sends on channel; an empty handler removes it.
  void setMessageHandler(const QString& channel, MessageHandler handler);

  // Sends message to the other end's handler of channel. Thread-safe.
  void send(const QString& channel, const QByteArray& message, ReplyCallback callback = {});

 private:
  friend class MessengerPair;
  BinaryMessenger(std::shared_ptr<channel_detail::Link> link, int side)
      : link_(std::move(link)), side_(side) {}

  std::shared_ptr<channel_detail::Link> link_;
  int side_;
};

// The two ends of one link. The program creates it, keeps host() and hands application() to the library.
// Needs a QCoreApplication: its thread is the UI thread that delivers every message and reply.
class MessengerPair {
 public:
  MessengerPair();
  ~MessengerPair();
  MessengerPair(const MessengerPair&) = delete;
  MessengerPair& operator=(const MessengerPair&) = delete;

  BinaryMessenger& host() { return *host_; }
  BinaryMessenger& application() { return *application_; }

 private:
  std::shared_ptr<channel_detail::Link> link_;
  std::unique_ptr<BinaryMessenger> host_;
  std::unique_ptr<BinaryMessenger> application_;
};

}  // namespace kv
