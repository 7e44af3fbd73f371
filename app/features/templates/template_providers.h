#pragma once

#include "app/models/password_template.h"
#include "platform/async/run_in_worker.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

// The one template repository of the process.
extern const Provider<TemplateRepository> templateRepositoryProvider;

// A list read through the repository: loading until read, then the list or the failure. load() reads only
// when nothing was read yet; invalidate() reads again. A list the repository holds already is published at
// once; otherwise the data file is read in a worker.
template <typename T>
class TemplateListNotifier : public AsyncNotifier<QList<T>> {
 public:
  // `read` runs in a worker (it only touches the repository's locked caches); `cached` on the UI thread.
  using Reader = std::function<QList<T>()>;
  using Cached = std::function<std::optional<QList<T>>()>;
  TemplateListNotifier(Reader read, Cached cached) : _read(std::move(read)), _cached(std::move(cached)) {}

  void load() {
    if (_started) return;
    invalidate();
  }
  void invalidate() {
    _started = true;
    this->run([read = _read, cached = _cached]() -> QCoro::Task<QList<T>> {
      if (std::optional<QList<T>> ready = cached ? cached() : std::nullopt) co_return *ready;
      auto reading = runInWorker(read);
      co_return co_await std::move(reading);
    });
  }

 private:
  Reader _read;
  Cached _cached;
  bool _started = false;
};

using AllTemplates = TemplateListNotifier<PasswordTemplate>;
using TemplateCategories = TemplateListNotifier<TemplateCategory>;

extern const Provider<AllTemplates> allTemplatesProvider;
extern const Provider<TemplateCategories> templateCategoriesProvider;

// A process-wide value that screens replace as a whole.
template <typename T>
class StateHolder final : public StateNotifier<T> {
 public:
  explicit StateHolder(T initial) : StateNotifier<T>(std::move(initial)) {}
  void set(T value) { this->setState(std::move(value)); }
};

// The template search text ("" at start) and the selected template category (none at start).
extern const Provider<StateHolder<QString>> templateSearchQueryProvider;
extern const Provider<StateHolder<std::optional<QString>>> selectedTemplateCategoryProvider;

// The templates of the picker: loading or failed with allTemplatesProvider, else filterTemplates over it with
// the selected category and the search text; follows all three.
class FilteredTemplates final : public StateNotifier<AsyncValue<QList<PasswordTemplate>>> {
 public:
  explicit FilteredTemplates(ProviderScope& scope);

 private:
  void recompute();

  std::shared_ptr<AllTemplates> _all;
  std::shared_ptr<StateHolder<QString>> _query;
  std::shared_ptr<StateHolder<std::optional<QString>>> _category;
};

extern const Provider<FilteredTemplates> filteredTemplatesProvider;

}  // namespace kv
