#pragma once

#include <QString>

#include <concepts>
#include <exception>
#include <stdexcept>
#include <utility>
#include <variant>

namespace kv {

// The short message of a failure: what() of a std::exception, a fixed text otherwise.
QString describeException(const std::exception_ptr& error);

// The state of something that arrives later: still loading, a value, or a failure with its exception
// (type kept) and a short message. Immutable; build one with loading(), data() or error().
template <typename T>
class AsyncValue {
 public:
  AsyncValue() = default;

  static AsyncValue loading() { return AsyncValue(); }
  static AsyncValue data(T value) { return AsyncValue(std::in_place_index<1>, std::move(value)); }
  static AsyncValue error(std::exception_ptr exception, QString message) {
    return AsyncValue(std::in_place_index<2>, Failure{std::move(exception), std::move(message)});
  }
  static AsyncValue error(std::exception_ptr exception) {
    QString message = describeException(exception);
    return error(std::move(exception), std::move(message));
  }

  bool isLoading() const { return state_.index() == 0; }
  bool hasValue() const { return state_.index() == 1; }
  bool hasError() const { return state_.index() == 2; }

  // The value; rethrows the failure when there is one, and throws std::logic_error while loading.
  const T& value() const {
    if (hasError()) std::rethrow_exception(std::get<2>(state_).exception);
    if (isLoading()) throw std::logic_error("AsyncValue: still loading");
    return std::get<1>(state_);
  }
  const T* valueOrNull() const { return std::get_if<1>(&state_); }

  // The failure, or null / empty when there is none.
  std::exception_ptr exception() const { return hasError() ? std::get<2>(state_).exception : nullptr; }
  QString errorMessage() const { return hasError() ? std::get<2>(state_).message : QString(); }

  // Calls exactly one of onData(const T&), onError(std::exception_ptr, const QString&) or onLoading().
  template <typename OnData, typename OnError, typename OnLoading>
  decltype(auto) when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const {
    if (hasValue()) return std::forward<OnData>(onData)(std::get<1>(state_));
    if (hasError()) {
      const Failure& failure = std::get<2>(state_);
      return std::forward<OnError>(onError)(failure.exception, failure.message);
    }
    return std::forward<OnLoading>(onLoading)();
  }

  // Failures are equal when they carry the same exception object.
  friend bool operator==(const AsyncValue& a, const AsyncValue& b) requires std::equality_comparable<T> {
    return a.state_ == b.state_;
  }

 private:
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Failure {
    std::exception_ptr exception;
    QString message;
    bool operator==(const Failure&) const = default;
  };

  template <std::size_t I, typename V>
  AsyncValue(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}

  std::variant<Loading, T, Failure> state_;
};

}  // namespace kv
