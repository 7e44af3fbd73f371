/*
 * Builds ZIP archives in memory, field by field, so that a header can disagree with the data it
 * describes. Each member's local header and data go straight to the output while its directory
 * entry collects in a second buffer. That buffer follows the last member, and the end record
 * closes the archive.
 */
#include "tests/app/import/zip_builder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace kv::test {
namespace {

void put16(QByteArray& out, std::uint32_t v) {
  out.append(char(v & 0xFF));
  out.append(char((v >> 8) & 0xFF));
}
// Low half first: 0x04034B50 comes out as the bytes 50 4B 03 04, the "PK" signature of a local
// header.
void put32(QByteArray& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

QByteArray rawDeflate(const QByteArray& data, int fullFlushEvery) {
  z_stream s{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
  // what ZIP method 8 holds.
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // Flushing adds bytes per chunk, so room grows with the chunk count: 1000 bytes flushed every
  // 100 add 10 * 16 + 16 = 176.
  QByteArray out(static_cast<qsizetype>(deflateBound(&s, data.size())) + 64 +
                     (fullFlushEvery > 0 ? data.size() / fullFlushEvery * 16 + 16 : 0),
                 Qt::Uninitialized);
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const auto* in = reinterpret_cast<const Bytef*>(data.constData());
  qsizetype pos = 0;
  if (fullFlushEvery > 0) {
    while (pos < data.size()) {
      const qsizetype chunk = std::min<qsizetype>(fullFlushEvery, data.size() - pos);
      s.next_in = const_cast<Bytef*>(in + pos);
      s.avail_in = static_cast<uInt>(chunk);
      // A full flush ends on a byte boundary and forgets earlier data, so decoding can restart at
      // the next chunk.
      deflate(&s, Z_FULL_FLUSH);
      pos += chunk;
    }
  } else {
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(data.size());
  }
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(static_cast<qsizetype>(s.total_out));
  deflateEnd(&s);
  return out;
}

QByteArray buildZip(const QList<ZipMember>& members) {
  QByteArray out, directory;
  for (const ZipMember& m : members) {
    // The override changes only the number in the headers; m.deflate and rawData still decide
    // which bytes are stored.
    const std::uint16_t method = m.method.value_or(m.deflate ? 8 : 0);
    const QByteArray stored = m.rawData ? *m.rawData : (m.deflate ? rawDeflate(m.data) : m.data);
    // Taken over the uncompressed data, even when rawData replaces the stored bytes.
    const std::uint32_t crc = m.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.constData()), m.data.size())));
    const std::uint32_t size = m.declaredSize.value_or(static_cast<std::uint32_t>(m.data.size()));
    // Read before the local header is written, so the directory entry points at that header's
    // signature.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, m.flags);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
    out.append(m.name);
    out.append(stored);

    put32(directory, 0x02014B50);
    put16(directory, m.madeBy);
    put16(directory, 20);
    put16(directory, m.flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(m.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, m.externalAttributes);
    put32(directory, offset);
    directory.append(m.name);
  }
  // Without members this is 0 and the archive is just the 22-byte end record.
  const std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>>& files) {
  QList<ZipMember> members;
  for (const auto& [name, data] : files) members.append({name, data});
  return buildZip(members);
}

}  // namespace kv::test
