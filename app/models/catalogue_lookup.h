#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace kv {

class AppLocalizations;

// The text of one message-catalogue key in one language. The message catalogue supplies it; the models only
// know the keys.
using CatalogueLookup = std::function<QString(QStringView key)>;

// The lookup over one language's catalogue (copied in): the texts that code finds by name (field labels,
// categories, groups, icon symbols, the default tag names, "allItems", "tagsLabel", "templatesTitle" and the
// fixed field-format texts). Any other key comes back as the key itself.
CatalogueLookup catalogueLookupOf(const AppLocalizations& catalogue);

}  // namespace kv
