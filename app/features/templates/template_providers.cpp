/*
 * Wires up the state behind the template picker: one repository feeds the two list notifiers, two
 * holders keep the search text and the selected category, and FilteredTemplates joins them into
 * the list to show. Each factory takes its inputs from the scope it is given. No factory here
 * starts a read; the lists wait for load() or invalidate().
 */
#include "app/features/templates/template_providers.h"

namespace kv {

const Provider<TemplateRepository> templateRepositoryProvider(
    "templateRepository", [](ProviderScope&) { return std::make_shared<TemplateRepository>(); });

const Provider<AllTemplates> allTemplatesProvider("allTemplates", [](ProviderScope& scope) {
  const std::shared_ptr<TemplateRepository> repository = scope.readShared(templateRepositoryProvider);
  // The worker gets its own copy of the repository (its reader); the caches behind it are locked.
  return std::make_shared<AllTemplates>([copy = *repository]() mutable { return copy.loadTemplates(); },
                                        [] { return TemplateRepository::loadedTemplates(); });
});

const Provider<TemplateCategories> templateCategoriesProvider("templateCategories", [](ProviderScope& scope) {
  const std::shared_ptr<TemplateRepository> repository = scope.readShared(templateRepositoryProvider);
  // The empty Cached leaves invalidate() without its shortcut, so each read of the categories goes
  // through the worker.
  return std::make_shared<TemplateCategories>([copy = *repository]() mutable { return copy.loadCategories(); },
                                              TemplateCategories::Cached());
});

const Provider<StateHolder<QString>> templateSearchQueryProvider(
    "templateSearchQuery", [](ProviderScope&) { return std::make_shared<StateHolder<QString>>(QString()); });

const Provider<StateHolder<std::optional<QString>>> selectedTemplateCategoryProvider(
    "selectedTemplateCategory",
    [](ProviderScope&) { return std::make_shared<StateHolder<std::optional<QString>>>(std::nullopt); });

FilteredTemplates::FilteredTemplates(ProviderScope& scope)
    : StateNotifier(AsyncValue<QList<PasswordTemplate>>::loading()),
      _all(scope.readShared(allTemplatesProvider)),
      _query(scope.readShared(templateSearchQueryProvider)),
      _category(scope.readShared(selectedTemplateCategoryProvider)) {
  _all->listen(this, [this] { recompute(); });
  _query->listen(this, [this] { recompute(); });
  _category->listen(this, [this] { recompute(); });
  // Runs once without waiting for a change, so a list loaded before this notifier was made is
  // published straight away.
  recompute();
}

void FilteredTemplates::recompute() {
  const AsyncValue<QList<PasswordTemplate>>& all = _all->state();
  // Filtering starts from the full list each time, so clearing the search text or category brings
  // templates back. Without a list, the loading or failure state is passed on unchanged.
  if (const QList<PasswordTemplate>* list = all.valueOrNull()) {
    setState(AsyncValue<QList<PasswordTemplate>>::data(filterTemplates(*list, _category->state(), _query->state())));
  } else {
    setState(all);
  }
}

const Provider<FilteredTemplates> filteredTemplatesProvider(
    "filteredTemplates", [](ProviderScope& scope) { return std::make_shared<FilteredTemplates>(scope); });

}  // namespace kv
