#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kv {

class ProviderScope;

// The identity of a provider: scopes key their instances by the provider object's address. Define each
// provider once, as `extern const Provider<T> fooProvider;` in a header and its definition in one source
// file.
class ProviderBase {
 public:
  explicit ProviderBase(const char* name) : name_(name) {}
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;

  const char* name() const { return name_; }

 protected:
  ~ProviderBase() = default;

 private:
  const char* name_;
};

// A typed key that creates one T per scope, lazily, on first read. The factory gets the scope that reads, so
// it reads its own dependencies from there. A provider without a factory must be bound with override() before
// it is read (for objects that only start-up can make, such as the host's messenger).
template <typename T>
class Provider final : public ProviderBase {
 public:
  using Factory = std::function<std::shared_ptr<T>(ProviderScope&)>;

  Provider(const char* name, Factory factory) : ProviderBase(name), factory_(std::move(factory)) {}
  explicit Provider(const char* name) : ProviderBase(name) {}

  const Factory& factory() const { return factory_; }

 private:
  Factory factory_;
};

// Holds the instances of providers. A root scope (no parent) builds every provider it is asked for. A child
// scope builds only the providers overridden in it and hands every other read to its parent, so those are
// shared with the parent and built from the parent's bindings. A child must not outlive its parent.
//
// Rules: override a provider in a scope before that scope first reads it (later throws std::logic_error). A
// provider whose factory reads itself, directly or through others, throws std::logic_error. A factory that
// throws leaves nothing behind; the next read tries again. Instances are destroyed newest first, so an
// instance outlives everything built from it. Scopes are used on the UI thread only.
class ProviderScope {
 public:
  ProviderScope();
  explicit ProviderScope(ProviderScope& parent);
  ProviderScope(const ProviderScope&) = delete;
  ProviderScope& operator=(const ProviderScope&) = delete;
  virtual ~ProviderScope();

  template <typename T>
  T& read(const Provider<T>& provider) {
    return *readShared(provider);
  }

  // The instance itself, for holders that must keep it alive (a coroutine that may outlive a reset()).
  template <typename T>
  std::shared_ptr<T> readShared(const Provider<T>& provider) {
    AnyFactory fallback;
    if (provider.factory()) {
      fallback = [factory = provider.factory()](ProviderScope& scope) -> std::shared_ptr<void> {
        return factory(scope);
      };
    }
    return std::static_pointer_cast<T>(resolve(provider, fallback));
  }

  // Binds provider to another implementation in this scope: a ready instance (tests pass fakes) ...
  template <typename T>
  void override(const Provider<T>& provider, std::shared_ptr<T> instance) {
    if (!instance) throwNullInstance(provider);
    bind(provider,
         [instance = std::move(instance)](ProviderScope&) -> std::shared_ptr<void> { return instance; });
  }

  // ... or a factory, run lazily once in this scope.
  template <typename T>
  void override(const Provider<T>& provider, typename Provider<T>::Factory factory) {
    if (!factory) throwNullInstance(provider);
    bind(provider, [factory = std::move(factory)](ProviderScope& scope) -> std::shared_ptr<void> {
      return factory(scope);
    });
  }

  // Destroys the instances built in this scope (newest first); overrides stay. The application calls it on
  // the root before QApplication goes away.
  void reset();

  ProviderScope* parent() const { return parent_; }

 private:
  using AnyFactory = std::function<std::shared_ptr<void>(ProviderScope&)>;

  struct Entry {
    AnyFactory override;
    std::shared_ptr<void> instance;
    bool read = false;
    bool creating = false;
  };

  std::shared_ptr<void> resolve(const ProviderBase& provider, const AnyFactory& fallback);
  std::shared_ptr<void> create(const ProviderBase& provider, Entry& entry, const AnyFactory& factory);
  void bind(const ProviderBase& provider, AnyFactory factory);
  [[noreturn]] static void throwNullInstance(const ProviderBase& provider);

  ProviderScope* parent_ = nullptr;
  std::unordered_map<const ProviderBase*, Entry> entries_;
  std::vector<const ProviderBase*> creationOrder_;
};

// The application's root scope. While a ScopedRootScope exists, it is the root instead.
ProviderScope& rootScope();

// A fresh root scope that stands in for rootScope() while it lives, so a test binds its fakes without
// touching the process's scope. Nest them in LIFO order only.
class ScopedRootScope final : public ProviderScope {
 public:
  ScopedRootScope();
  ~ScopedRootScope() override;

 private:
  ProviderScope* previous_;
};

}  // namespace kv
