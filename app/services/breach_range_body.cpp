// The range response's reader, apart from the service's network code so that it can be fuzzed on its own.
#include "app/services/breach_check_service.h"

#include <limits>

namespace kv {

QHash<QString, int> BreachCheckService::parseRangeBody(const QByteArray& body) {
  QHash<QString, int> counts;
  QByteArray normalised = body;
  normalised.replace("\r\n", "\n");
  normalised.replace('\r', '\n');
  for (const QByteArray& line : normalised.split('\n')) {
    const QList<QByteArray> parts = line.split(':');
    if (parts.size() != 2) continue;
    bool ok = false;
    const qlonglong count = parts.at(1).trimmed().toLongLong(&ok, 10);
    if (!ok || count < 1) continue;
    const QString key = QString::fromLatin1(parts.at(0).trimmed()).toUpper();
    counts.insert(key, count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                : static_cast<int>(count));
  }
  return counts;
}

}  // namespace kv
