/*
 * Pins down the three states of AsyncValue: loading, data and error. A table asks every query
 * method about each state, describe checks that when picks the matching callback, and the
 * remaining tests cover what value() throws and what equality compares.
 */
#include "platform/state/async_value.h"

#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>
#include <string>

namespace kv {
namespace {

struct DecryptFailed : std::runtime_error {
  DecryptFailed() : std::runtime_error("Decryption failed") {}
};

// Wraps a value of any type as an exception without throwing it here. The type E is kept, so
// thrown(42) holds an int that no handler for std::exception would catch.
template <typename E>
std::exception_ptr thrown(E e) {
  return std::make_exception_ptr(std::move(e));
}

// Turns whichever callback when calls into text, so that one string shows both the branch taken
// and its argument: data(7) gives "data 7".
QString describe(const AsyncValue<int>& v) {
  return v.when(
      [](const int& value) { return QStringLiteral("data %1").arg(value); },
      [](const std::exception_ptr&, const QString& message) { return QStringLiteral("error ") + message; },
      [] { return QStringLiteral("loading"); });
}

TEST(AsyncValueTest, EachStateAnswersItsQuestions) {
  struct Case {
    const char* name;
    AsyncValue<int> value;
    bool loading, hasValue, hasError;
    QString described;
  };
  const Case cases[] = {
      {"loading", AsyncValue<int>::loading(), true, false, false, "loading"},
      {"default is loading", AsyncValue<int>(), true, false, false, "loading"},
      {"data", AsyncValue<int>::data(7), false, true, false, "data 7"},
      {"error with own message", AsyncValue<int>::error(thrown(DecryptFailed()), "Wrong key"), false, false,
       true, "error Wrong key"},
      {"error described from what()", AsyncValue<int>::error(thrown(DecryptFailed())), false, false, true,
       "error Decryption failed"},
      {"error that is no std::exception", AsyncValue<int>::error(thrown(42)), false, false, true,
       "error Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.isLoading(), c.loading);
    EXPECT_EQ(c.value.hasValue(), c.hasValue);
    EXPECT_EQ(c.value.hasError(), c.hasError);
    EXPECT_EQ(describe(c.value), c.described);
    // The pointer and the flag must agree: non-null for data, null for loading and error alike.
    EXPECT_EQ(c.value.valueOrNull() != nullptr, c.hasValue);
    EXPECT_EQ(c.value.exception() != nullptr, c.hasError);
  }
}

TEST(AsyncValueTest, ValueRethrowsTheFailureWithItsType) {
  EXPECT_EQ(AsyncValue<std::string>::data("x").value(), "x");
  EXPECT_THROW(AsyncValue<int>::error(thrown(DecryptFailed())).value(), DecryptFailed);
  // Loading has no failure of its own to rethrow, so asking for its value counts as a misuse and
  // throws logic_error.
  EXPECT_THROW(AsyncValue<int>::loading().value(), std::logic_error);
}

TEST(AsyncValueTest, EqualityFollowsStateValueAndExceptionObject) {
  const std::exception_ptr failure = thrown(DecryptFailed());
  EXPECT_EQ(AsyncValue<int>::loading(), AsyncValue<int>());
  EXPECT_EQ(AsyncValue<int>::data(1), AsyncValue<int>::data(1));
  EXPECT_NE(AsyncValue<int>::data(1), AsyncValue<int>::data(2));
  // A value equal to int's default must still differ from having no value yet.
  EXPECT_NE(AsyncValue<int>::data(0), AsyncValue<int>::loading());
  EXPECT_EQ(AsyncValue<int>::error(failure), AsyncValue<int>::error(failure));
  // Two exceptions of the same type and text are still unequal, because exception_ptr compares the
  // exception object it points to.
  EXPECT_NE(AsyncValue<int>::error(failure), AsyncValue<int>::error(thrown(DecryptFailed())));
}

}  // namespace
}  // namespace kv
