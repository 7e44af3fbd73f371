#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace kv::test {

// One member of a ZIP written by the tests; the overrides make damaged or unusual archives.
struct ZipMember {
  QByteArray name;
  QByteArray data;
  bool deflate = true;
  std::optional<std::uint32_t> declaredSize;
  std::optional<std::uint32_t> crc;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> method;
  std::uint16_t madeBy = 20;
  std::uint32_t externalAttributes = 0;
  // Member data written as is, in place of the compressed data.
  std::optional<QByteArray> rawData;
};

QByteArray rawDeflate(const QByteArray& data, int fullFlushEvery = 0);
QByteArray buildZip(const QList<ZipMember>& members);
// A ZIP whose members are the given names, each with the given data.
QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>>& files);

}  // namespace kv::test
