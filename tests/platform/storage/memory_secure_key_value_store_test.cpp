/*
 * Drives the in-memory store through the SecureKeyValueStore interface and checks what its tasks
 * deliver. Tasks pass through finish, which starts settle, lets it record the value or the
 * exception, and turns that back into a plain return or throw, so the tests read like synchronous
 * code. One test covers seeding, reading, replacing and deleting; the other covers the failure
 * armed by failNextCall.
 */
#include "platform/storage/memory_secure_key_value_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

namespace kv {
namespace {

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

// finish drops the returned task without awaiting it, so the value and the exception travel out
// through the two pointers instead.
template <typename T, typename Out>
QCoro::Task<> settle(QCoro::Task<T> task, Out* value, Outcome* outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      *value = co_await task;
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// The memory store finishes every call before it returns, so no event loop is needed; a task that did not
// finish is a fault of the store.
template <typename T>
auto finish(QCoro::Task<T> task) {
  using Out = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // No variable can have type void, so a monostate takes its place and settle leaves it untouched.
  Out value{};
  Outcome outcome;
  // A QCoro task starts running when it is called, so settle has already gone as far as it can
  // when this line returns.
  settle(std::move(task), &value, &outcome);
  if (!outcome.done) throw std::logic_error("task still running");
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) return value;
}

TEST(MemorySecureKeyValueStore, KeepsTextUnderKeysThroughTheFacade) {
  MemorySecureKeyValueStore memory({{QStringLiteral("seeded"), QStringLiteral("s")}});
  SecureKeyValueStore& store = memory;

  EXPECT_EQ(finish(store.read(QStringLiteral("seeded"))), QStringLiteral("s"));
  EXPECT_FALSE(finish(store.read(QStringLiteral("missing"))).has_value());

  finish(store.write(QStringLiteral("a"), QStringLiteral("ü \U0001F511")));
  finish(store.write(QStringLiteral("empty"), QString()));
  finish(store.write(QStringLiteral("seeded"), QStringLiteral("replaced")));
  EXPECT_EQ(finish(store.read(QStringLiteral("a"))), QStringLiteral("ü \U0001F511"));
  // An empty text is a value, not an absence.
  EXPECT_EQ(finish(store.read(QStringLiteral("empty"))), QString());
  const QMap<QString, QString> all{{QStringLiteral("a"), QStringLiteral("ü \U0001F511")},
                                   {QStringLiteral("empty"), QString()},
                                   {QStringLiteral("seeded"), QStringLiteral("replaced")}};
  EXPECT_EQ(finish(store.readAll()), all);

  // readAll hands out a copy.
  auto copy = finish(store.readAll());
  copy.clear();
  EXPECT_EQ(memory.contents(), all);

  // Writing nullopt removes the key, and deleting an unknown key is no error, so only "seeded" is
  // left of the three.
  finish(store.write(QStringLiteral("a"), std::nullopt));
  finish(store.delete_(QStringLiteral("empty")));
  finish(store.delete_(QStringLiteral("never")));
  EXPECT_EQ(memory.contents(), (QMap<QString, QString>{{QStringLiteral("seeded"), QStringLiteral("replaced")}}));

  finish(store.deleteAll());
  EXPECT_TRUE(finish(store.readAll()).isEmpty());
}

TEST(MemorySecureKeyValueStore, ToldToFailFailsOnceAndChangesNothing) {
  // A type of the test's own, to tell an exception passed to failNextCall from the store's default
  // MemorySecureStoreFailure.
  struct Unavailable : std::runtime_error {
    Unavailable() : std::runtime_error("unavailable") {}
  };
  struct Case {
    const char* name;
    std::function<void(SecureKeyValueStore&)> call;
  };
  const Case cases[] = {
      {"read", [](SecureKeyValueStore& s) { finish(s.read(QStringLiteral("k"))); }},
      {"readAll", [](SecureKeyValueStore& s) { finish(s.readAll()); }},
      {"write", [](SecureKeyValueStore& s) { finish(s.write(QStringLiteral("k"), QStringLiteral("new"))); }},
      {"write absent", [](SecureKeyValueStore& s) { finish(s.write(QStringLiteral("k"), std::nullopt)); }},
      {"delete", [](SecureKeyValueStore& s) { finish(s.delete_(QStringLiteral("k"))); }},
      {"deleteAll", [](SecureKeyValueStore& s) { finish(s.deleteAll()); }},
  };
  // "k" is held with another value than the one written, so a write or delete that took effect
  // despite failing would show in contents().
  const QMap<QString, QString> before{{QStringLiteral("k"), QStringLiteral("old")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecureKeyValueStore store(before);

    store.failNextCall();
    EXPECT_THROW(c.call(store), MemorySecureStoreFailure);
    EXPECT_EQ(store.contents(), before);

    store.failNextCall(std::make_exception_ptr(Unavailable()));
    EXPECT_THROW(c.call(store), Unavailable);
    EXPECT_EQ(store.contents(), before);

    // The throwing call used up the armed failure. The second round also runs the deletes on a key
    // that is already gone.
    EXPECT_NO_THROW(c.call(store));
    EXPECT_NO_THROW(c.call(store));
  }
}

}  // namespace
}  // namespace kv
