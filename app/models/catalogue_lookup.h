#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace kv {

// The text of one message-catalogue key in one language. The message catalogue supplies it; the models only
// know the keys.
using CatalogueLookup = std::function<QString(QStringView key)>;

}  // namespace kv
