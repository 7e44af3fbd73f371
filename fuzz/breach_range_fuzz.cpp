// The breach service's reader of a range response body, as any server may send it: every count it keeps is
// positive, its keys are upper-case, and writing what it read as lines reads back the same.
#include "app/services/breach_check_service.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QHash<QString, int> counts = kv::BreachCheckService::parseRangeBody(body);
  QByteArray written;
  bool ascii = true;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    for (const QChar c : it.key()) ascii = ascii && c.unicode() < 0x80;
    if (it.value() < 1 || it.key() != it.key().toUpper()) std::abort();
    if (it.key().contains(u':') || it.key().contains(u'\n') || it.key().contains(u'\r')) std::abort();
    written += it.key().toLatin1() + ':' + QByteArray::number(it.value()) + "\r\n";
  }
  // Keys are read as Latin-1, so only ASCII keys have one spelling to write back.
  if (ascii && kv::BreachCheckService::parseRangeBody(written) != counts) std::abort();
  return 0;
}
