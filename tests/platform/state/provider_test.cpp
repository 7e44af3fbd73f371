/*
 * Exercises ProviderScope, which builds objects on first read from the factories held by Provider
 * constants and keeps them until it is reset or destroyed. A store and a service that reads it
 * show how dependencies resolve across scopes, overrides and child scopes. The real store and the
 * service write to the journal of the running test, so builds can be counted and destruction order
 * compared.
 */
#include "platform/state/provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

// Every construction and destruction lands in one journal, so tests see counts and order.
struct Journal {
  int built = 0;
  std::vector<std::string> destroyed;
};

// Constructors and destructors of the recorded types dereference this without a check, so those
// objects may live only between SetUp and TearDown.
Journal* journal = nullptr;

struct Store {
  virtual ~Store() = default;
  virtual std::string name() const { return "real"; }
};

struct RealStore final : Store {
  RealStore() { ++journal->built; }
  ~RealStore() override { journal->destroyed.push_back("store"); }
};

// Does not touch the journal, so with a fake bound the counts and the destroyed list show services
// only.
struct FakeStore final : Store {
  explicit FakeStore(std::string label) : label(std::move(label)) {}
  std::string name() const override { return label; }
  std::string label;
};

// Built from the store of the scope that reads it.
struct Service {
  // Copies the name while being built; storeName therefore tells later which store this service
  // was made from.
  explicit Service(Store& store) : storeName(store.name()) { ++journal->built; }
  ~Service() { journal->destroyed.push_back("service"); }
  std::string storeName;
};

const Provider<Store> storeProvider("store", [](ProviderScope&) { return std::make_shared<RealStore>(); });
const Provider<Service> serviceProvider("service", [](ProviderScope& scope) {
  return std::make_shared<Service>(scope.read(storeProvider));
});
// Has no factory, so it can be read only where a scope overrides it.
const Provider<int> unboundProvider("unbound");

struct Loop {};
// Lets loopA's factory name loopB ahead of its definition. The factories run only on a read, when
// both constants exist.
extern const Provider<Loop> loopB;
const Provider<Loop> loopA("loopA", [](ProviderScope& scope) {
  scope.read(loopB);
  return std::make_shared<Loop>();
});
const Provider<Loop> loopB("loopB", [](ProviderScope& scope) {
  scope.read(loopA);
  return std::make_shared<Loop>();
});

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { journal = &log; }
  void TearDown() override { journal = nullptr; }
  Journal log;
};

TEST_F(ProviderTest, BuildsLazilyOncePerScopeAndDestroysNewestFirst) {
  {
    ProviderScope scope;
    EXPECT_EQ(log.built, 0);
    // Reading the service makes its factory read the store, so this one call builds both.
    Service& first = scope.read(serviceProvider);
    Service& again = scope.read(serviceProvider);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(&scope.read(storeProvider), &scope.read(storeProvider));
    EXPECT_EQ(log.built, 2);  // one store, one service

    ProviderScope other;
    EXPECT_NE(&other.read(storeProvider), &scope.read(storeProvider));
    EXPECT_EQ(log.built, 3);
  }
  // The service was built after (and from) the store, so it goes first.
  EXPECT_EQ(log.destroyed, (std::vector<std::string>{"store", "service", "store"}));
}

TEST_F(ProviderTest, RootOverridesBindFakesBeforeFirstRead) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*bind)(ProviderScope&);
  };
  const Case cases[] = {
      {"instance",
       [](ProviderScope& s) { s.override<Store>(storeProvider, std::make_shared<FakeStore>("fake")); }},
      {"factory",
       [](ProviderScope& s) {
         s.override<Store>(storeProvider, [](ProviderScope&) { return std::make_shared<FakeStore>("fake"); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderScope scope;
    c.bind(scope);
    EXPECT_EQ(scope.read(serviceProvider).storeName, "fake");
    EXPECT_EQ(log.built, 1) << "the real store must never be built";
    // The journal is shared by all cases, so the count has to start over for the next one.
    log.built = 0;
  }

  ProviderScope late;
  late.read(storeProvider);
  // Once a scope has built an instance, an override would leave two versions in use, so it is
  // refused and the first store stays.
  EXPECT_THROW(late.override<Store>(storeProvider, std::make_shared<FakeStore>("late")), std::logic_error);
  EXPECT_EQ(late.read(storeProvider).name(), "real");
}

TEST_F(ProviderTest, ChildScopesShareWhatTheyDoNotOverride) {
  ProviderScope root;
  ProviderScope child(root);
  child.override<Store>(storeProvider, std::make_shared<FakeStore>("child"));

  EXPECT_EQ(child.read(storeProvider).name(), "child");
  EXPECT_EQ(root.read(storeProvider).name(), "real");

  // Not overridden in the child: the parent's one instance, built from the parent's bindings.
  EXPECT_EQ(&child.read(serviceProvider), &root.read(serviceProvider));
  // The child's own store override has no effect here, since the service is built in root, where
  // the store is the real one.
  EXPECT_EQ(child.read(serviceProvider).storeName, "real");

  // Overridden in a child, a provider is built there and reads its dependencies there.
  ProviderScope grandchild(child);
  grandchild.override<Service>(serviceProvider, [](ProviderScope& scope) {
    return std::make_shared<Service>(scope.read(storeProvider));
  });
  // The grandchild has no store of its own, so its service gets the nearest override above it, the
  // child's.
  EXPECT_EQ(grandchild.read(serviceProvider).storeName, "child");
  EXPECT_NE(&grandchild.read(serviceProvider), &root.read(serviceProvider));

  // A child that already handed a read to its parent cannot rebind it.
  EXPECT_THROW(
      child.override<Service>(
          serviceProvider, [](ProviderScope& s) { return std::make_shared<Service>(s.read(storeProvider)); }),
      std::logic_error);
}

TEST_F(ProviderTest, RefusesCyclesMissingBindingsAndRetriesFailedFactories) {
  ProviderScope scope;
  // loopA reads loopB, which reads loopA while that is still being built. The scope must notice
  // and throw instead of recursing without end.
  EXPECT_THROW(scope.read(loopA), std::logic_error);
  EXPECT_THROW(scope.read(unboundProvider), std::logic_error);

  ProviderScope bound;
  bound.override<int>(unboundProvider, std::make_shared<int>(5));
  EXPECT_EQ(bound.read(unboundProvider), 5);

  int attempts = 0;
  ProviderScope flaky;
  flaky.override<Store>(storeProvider, [&attempts](ProviderScope&) -> std::shared_ptr<Store> {
    // Fails on the first call only. The failure must not be remembered: the second read runs the
    // factory again, which makes two attempts.
    if (++attempts == 1) throw std::runtime_error("not yet");
    return std::make_shared<FakeStore>("second try");
  });
  EXPECT_THROW(flaky.read(storeProvider), std::runtime_error);
  EXPECT_EQ(flaky.read(storeProvider).name(), "second try");
  EXPECT_EQ(attempts, 2);
}

TEST_F(ProviderTest, ResetDropsInstancesButKeepsOverrides) {
  ProviderScope scope;
  scope.override<Store>(storeProvider, [](ProviderScope&) { return std::make_shared<FakeStore>("kept"); });
  scope.read(serviceProvider);
  scope.reset();
  // The fake store is dropped as well but leaves no entry.
  EXPECT_EQ(log.destroyed, (std::vector<std::string>{"service"}));
  EXPECT_EQ(scope.read(serviceProvider).storeName, "kept");
  // One service before the reset and one after it.
  EXPECT_EQ(log.built, 2);
}

TEST_F(ProviderTest, ScopedRootStandsInForTheProcessRoot) {
  // Kept to prove at the end that the very same root is back.
  ProviderScope* processRoot = &rootScope();
  {
    ScopedRootScope testRoot;
    EXPECT_EQ(&rootScope(), &testRoot);
    testRoot.override<Store>(storeProvider, std::make_shared<FakeStore>("test root"));
    EXPECT_EQ(rootScope().read(serviceProvider).storeName, "test root");
    {
      // Scoped roots nest: each takes over as the root and on its destruction gives way to the one
      // before it, so they must end in reverse order.
      ScopedRootScope nested;
      EXPECT_EQ(&rootScope(), &nested);
    }
    EXPECT_EQ(&rootScope(), &testRoot);
  }
  EXPECT_EQ(&rootScope(), processRoot);
  EXPECT_EQ(log.destroyed, (std::vector<std::string>{"service"}));
}

}  // namespace
}  // namespace kv
