#pragma once

#include <QObject>

#include <concepts>
#include <type_traits>
#include <utility>

namespace kv {

// The signal half of every notifier: changed() fires after the state was replaced.
class NotifierBase : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void changed();
};

// Publishes an immutable State: readers get a const view, only the notifier itself replaces it, and
// changed() fires once per replacement by a different value (every replacement when State has no ==).
template <typename State>
class StateNotifier : public NotifierBase {
 public:
  explicit StateNotifier(State initial, QObject* parent = nullptr)
      : NotifierBase(parent), state_(std::move(initial)) {}

  const State& state() const { return state_; }

  // Calls listener(state()) — or listener() — after every change, while both this notifier and context live.
  template <typename Listener>
  QMetaObject::Connection listen(const QObject* context, Listener listener) {
    return QObject::connect(this, &NotifierBase::changed, context, [this, listener = std::move(listener)]() {
      if constexpr (std::is_invocable_v<const Listener&, const State&>) {
        listener(state_);
      } else {
        listener();
      }
    });
  }

 protected:
  void setState(State next) {
    if constexpr (std::equality_comparable<State>) {
      if (next == state_) return;
    }
    state_ = std::move(next);
    emit changed();
  }

 private:
  State state_;
};

}  // namespace kv
