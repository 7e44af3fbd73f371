#include "platform/state/provider.h"

#include "platform/net/http_client.h"

#include <stdexcept>
#include <string>

namespace kv {

namespace {

ProviderScope* currentRoot = nullptr;

std::string describe(const ProviderBase& provider) {
  return std::string("'") + (provider.name() ? provider.name() : "unnamed") + "'";
}

}  // namespace

ProviderScope::ProviderScope() = default;

ProviderScope::ProviderScope(ProviderScope& parent) : parent_(&parent) {}

ProviderScope::~ProviderScope() { reset(); }

void ProviderScope::reset() {
  // Newest first: whatever was built from an instance goes before it. An instance that reads another
  // provider in its destructor would rebuild it; the loop runs until the scope is empty.
  while (!creationOrder_.empty()) {
    const ProviderBase* provider = creationOrder_.back();
    creationOrder_.pop_back();
    auto it = entries_.find(provider);
    if (it == entries_.end()) continue;
    std::shared_ptr<void> doomed = std::move(it->second.instance);
    it->second.read = false;
    doomed.reset();
  }
  for (auto& [provider, entry] : entries_) entry.read = false;
}

std::shared_ptr<void> ProviderScope::resolve(const ProviderBase& provider, const AnyFactory& fallback) {
  Entry& entry = entries_[&provider];
  entry.read = true;
  if (entry.instance) return entry.instance;
  if (entry.override) return create(provider, entry, entry.override);
  if (parent_ != nullptr) return parent_->resolve(provider, fallback);
  if (!fallback) {
    throw std::logic_error("Provider " + describe(provider) + " has no factory and no binding");
  }
  return create(provider, entry, fallback);
}

std::shared_ptr<void> ProviderScope::create(const ProviderBase& provider, Entry& entry,
                                            const AnyFactory& factory) {
  // Element references of an unordered_map survive the inserts that the factory's own reads cause.
  if (entry.creating) throw std::logic_error("Provider " + describe(provider) + " depends on itself");
  entry.creating = true;
  std::shared_ptr<void> instance;
  try {
    instance = factory(*this);
  } catch (...) {
    entry.creating = false;
    throw;
  }
  entry.creating = false;
  if (!instance) throw std::logic_error("Provider " + describe(provider) + " made no instance");
  entry.instance = instance;
  creationOrder_.push_back(&provider);
  return instance;
}

void ProviderScope::bind(const ProviderBase& provider, AnyFactory factory) {
  Entry& entry = entries_[&provider];
  if (entry.read || entry.instance) {
    throw std::logic_error("Provider " + describe(provider) + " was already read in this scope");
  }
  entry.override = std::move(factory);
}

void ProviderScope::throwNullInstance(const ProviderBase& provider) {
  throw std::invalid_argument("Provider " + describe(provider) + " bound to nothing");
}

ProviderScope& rootScope() {
  // The program makes its own root inside `main`, so its services go before the messengers their channels use;
  // this one serves a process that makes none (a test program) and lasts until the process ends.
  if (currentRoot != nullptr) return *currentRoot;
  static ProviderScope processRoot;
  return processRoot;
}

ScopedRootScope::ScopedRootScope() : previous_(currentRoot) { currentRoot = this; }

ScopedRootScope::~ScopedRootScope() {
  // Requests in flight end first, and their callers go on, while every service they reach still stands. The
  // program ends them before its window closes; any left here had callers whose screens are gone.
  net::HttpClient::endAllRequests();
  // Instances go while this is still the root, so their destructors see the scope they were built in.
  reset();
  currentRoot = previous_;
}

}  // namespace kv
