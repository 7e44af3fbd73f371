/*
 * Reads ZIP archives held in memory and passes selected files to a callback. The central directory
 * near the end is parsed first and supplies names, sizes and methods; only then are the chosen
 * entries unpacked, one after another, each into a buffer that is wiped afterwards. Size, checksum
 * and leading bytes are checked before the callback sees an entry. Output bytes and deflate blocks
 * are counted over the whole archive, so many small entries share one limit. Failures found here
 * are thrown as ImportFormatException.
 */
#include "app/services/import/import_archive.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kv {
namespace {

ImportFormatException damaged() { return ImportFormatException(ImportFormatError::archiveDamaged); }
ImportFormatException unsupported() { return ImportFormatException(ImportFormatError::archiveUnsupported); }

const unsigned char* u8(QByteArrayView bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

std::uint32_t le16(const unsigned char* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const unsigned char* p) {
  return le16(p) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

bool startsWithSignature(const unsigned char* p, qsizetype n, unsigned char c, unsigned char d) {
  return n >= 4 && p[0] == 0x50 && p[1] == 0x4B && p[2] == c && p[3] == d;
}

// The high byte of madeBy names the host system; the ranges are its values 0, 10 and 14, for
// example 10 * 256 = 2560 up to 3071.
bool isDosFamily(std::uint32_t madeBy) {
  return madeBy <= 255 || (madeBy >= 2560 && madeBy <= 3071) || (madeBy >= 3584 && madeBy <= 3839);
}

// The output of one member. Grows by doubling up to its limit; storage it leaves is zero-filled.
class BoundedBuffer {
 public:
  // The declared size is only a hint for the first allocation: 10 gives 4096 bytes and 50000000
  // gives 1048576, each cut to the limit. Larger members get more memory only as they are really
  // unpacked.
  BoundedBuffer(qsizetype limit, qsizetype initial) : limit_(std::max<qsizetype>(limit, 0)) {
    capacity_ = std::clamp<qsizetype>(initial, 4096, 1048576);
    capacity_ = std::min(capacity_, limit_);
    storage_.reset(new unsigned char[std::max<qsizetype>(capacity_, 1)]);
  }
  ~BoundedBuffer() { wipe(); }
  BoundedBuffer(const BoundedBuffer&) = delete;
  BoundedBuffer& operator=(const BoundedBuffer&) = delete;

  // Makes sure n more bytes fit. The limit is compared by subtraction so that no sum can overflow.
  // A full 4096-byte buffer asked for one more byte grows to 8192, or to the limit if that is
  // lower.
  void room(qsizetype n) {
    if (n < 0) throw damaged();
    if (n > limit_ - length_) throw ImportFormatException(ImportFormatError::tooLarge);
    if (capacity_ - length_ >= n) return;
    const qsizetype wantedCapacity = std::min(std::max(capacity_ * 2, length_ + n), limit_);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[wantedCapacity]);
    if (length_ > 0) std::memcpy(grown.get(), storage_.get(), length_);
    // The old block holds unpacked file contents, so it is cleared before being freed.
    OPENSSL_cleanse(storage_.get(), std::max<qsizetype>(capacity_, 1));
    storage_ = std::move(grown);
    capacity_ = wantedCapacity;
  }
  void writeBytes(const unsigned char* p, qsizetype n) {
    room(n);
    std::memcpy(storage_.get() + length_, p, n);
    length_ += n;
  }
  unsigned char* tail() { return storage_.get() + length_; }
  qsizetype free() const { return capacity_ - length_; }
  qsizetype capacity() const { return capacity_; }
  qsizetype limit() const { return limit_; }
  // Precondition: n bytes have been written at tail(), so n is at most free().
  void advance(qsizetype n) { length_ += n; }
  qsizetype length() const { return length_; }
  const unsigned char* data() const { return storage_.get(); }
  void wipe() {
    if (storage_) OPENSSL_cleanse(storage_.get(), std::max<qsizetype>(capacity_, 1));
    length_ = 0;
  }

 private:
  qsizetype limit_;
  qsizetype capacity_ = 0;
  qsizetype length_ = 0;
  std::unique_ptr<unsigned char[]> storage_;
};

struct Inflater {
  z_stream stream{};
  bool ready = false;
  // Negative window bits select raw deflate, since ZIP members have no zlib header or trailer.
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

void inflateMember(const unsigned char* data, qint64 compressedSize, const ImportArchive::_Entry& entry,
                   BoundedBuffer& out, int& blocks) {
  Inflater inflater;
  if (!inflater.ready) throw damaged();
  z_stream& s = inflater.stream;
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(compressedSize);
  // Counts the first block. The counter belongs to the whole archive and bounds work that yields
  // little or no output, such as long runs of empty blocks.
  if (++blocks > ImportArchive::kMaxBlocks) throw unsupported();
  uLong lastBoundaryIn = std::numeric_limits<uLong>::max();
  for (;;) {
    unsigned char scratch = 0;
    const bool full = out.free() == 0;
    if (full) {
      if (out.capacity() < out.limit()) {
        out.room(1);
        continue;
      }
      // At the limit: only the end of the stream may follow, never another byte.
      s.next_out = &scratch;
      s.avail_out = 1;
    } else {
      s.next_out = out.tail();
      s.avail_out = static_cast<uInt>(std::min<qsizetype>(out.free(), std::numeric_limits<uInt>::max()));
    }
    const uInt before = s.avail_out;
    // Z_BLOCK makes inflate return at block boundaries, which is what lets the loop count them.
    // Cut-off input ends in an error code and is reported as damaged.
    const int ret = inflate(&s, Z_BLOCK);
    const uInt written = before - s.avail_out;
    if (full) {
      OPENSSL_cleanse(&scratch, 1);
      if (written > 0) throw ImportFormatException(ImportFormatError::tooLarge);
    } else {
      out.advance(written);
    }
    // A member that inflates past its declared size is damaged: stop before it costs more memory.
    if (out.length() > entry.size) throw damaged();
    if (ret == Z_STREAM_END) return;
    if (ret != Z_OK) throw damaged();
    // zlib sets bit 128 when it stopped at a block boundary; comparing total_in avoids counting
    // one stop twice.
    if ((s.data_type & 128) && s.total_in != lastBoundaryIn) {
      lastBoundaryIn = s.total_in;
      if (++blocks > ImportArchive::kMaxBlocks) throw unsupported();
    }
  }
}

void inflateEntry(QByteArrayView bytes, const ImportArchive::_Entry& entry, BoundedBuffer& out, int& blocks) {
  const qsizetype n = bytes.size();
  const unsigned char* p = u8(bytes);
  // Written as a subtraction, so an archive under 30 bytes gives a negative bound and is refused.
  if (entry.localHeaderOffset < 0 || entry.localHeaderOffset > n - 30) throw damaged();
  const unsigned char* local = p + entry.localHeaderOffset;
  if (!startsWithSignature(local, 30, 0x03, 0x04)) throw damaged();
  const std::uint32_t flags = le16(local + 6);
  if (flags & 0x41) throw ImportFormatException(ImportFormatError::archiveEncrypted);
  // The local header has its own name and extra lengths, which may differ from the directory's.
  // With offset 0, an 8-byte name and no extra data, the content starts at 38.
  const qint64 start = entry.localHeaderOffset + 30 + le16(local + 26) + le16(local + 28);
  if (entry.compressedSize < 0 || start > n || n - start < entry.compressedSize) throw damaged();
  // forEachEntry lets only methods 0 and 8 through, so the other branch is stored data.
  if (entry.method == 8) {
    inflateMember(p + start, entry.compressedSize, entry, out, blocks);
  } else {
    out.writeBytes(p + start, entry.compressedSize);
  }
}

}  // namespace

// The second signature is the end record, with which an empty archive begins.
bool ImportArchive::isZip(QByteArrayView bytes) {
  return startsWithSignature(u8(bytes), bytes.size(), 0x03, 0x04) ||
         startsWithSignature(u8(bytes), bytes.size(), 0x05, 0x06);
}

QString ImportArchive::lastSegment(const QString& name) { return name.mid(name.lastIndexOf(u'/') + 1); }

QList<ImportArchive::_Entry> ImportArchive::_readDirectory(QByteArrayView bytes, int maxEntries) {
  const qsizetype n = bytes.size();
  const unsigned char* p = u8(bytes);
  if (n < 22) throw damaged();
  qsizetype eocd = -1;
  // The end record takes 22 bytes and its comment at most 65535, so it cannot begin earlier.
  const qsizetype lowest = std::max<qsizetype>(0, n - 22 - 65535);
  for (qsizetype i = n - 22; i >= lowest; --i) {
    if (startsWithSignature(p + i, 4, 0x05, 0x06) && i + 22 + qsizetype(le16(p + i + 20)) <= n) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw damaged();
  const unsigned char* e = p + eocd;
  // A ZIP64 locator sits in the 20 bytes just before the end record.
  if (eocd >= 20 && startsWithSignature(p + eocd - 20, 4, 0x06, 0x07)) throw unsupported();
  const std::uint32_t disk = le16(e + 4), cdDisk = le16(e + 6), onDisk = le16(e + 8), total = le16(e + 10);
  const std::uint32_t cdSize = le32(e + 12), cdOffset = le32(e + 16);
  // All-ones values are ZIP64 markers, not real counts or sizes.
  if (total == 0xFFFF || onDisk == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) throw unsupported();
  if (disk != 0 || cdDisk != 0 || onDisk != total) throw unsupported();
  // The count is known before anything is allocated for the entries.
  if (total > static_cast<std::uint32_t>(std::max(maxEntries, 0))) throw unsupported();
  if (qint64(cdOffset) + qint64(cdSize) > eocd) throw damaged();

  QList<_Entry> entries;
  entries.reserve(total);
  qint64 pos = cdOffset;
  const qint64 end = qint64(cdOffset) + cdSize;
  for (std::uint32_t k = 0; k < total; ++k) {
    if (pos + 46 > end || !startsWithSignature(p + pos, 4, 0x01, 0x02)) throw damaged();
    const unsigned char* h = p + pos;
    const std::uint32_t madeBy = le16(h + 4), flags = le16(h + 8), method = le16(h + 10);
    const std::uint32_t crc = le32(h + 16), csize = le32(h + 20), usize = le32(h + 24);
    const std::uint32_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    const std::uint32_t external = le32(h + 38), offset = le32(h + 42);
    if (pos + 46 + nameLen + extraLen + commentLen > end) throw damaged();
    if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) throw unsupported();
    for (qint64 x = pos + 46 + nameLen; x + 4 <= pos + 46 + nameLen + extraLen;) {
      const std::uint32_t id = le16(p + x), len = le16(p + x + 2);
      if (id == 0x0001) throw unsupported();
      x += 4 + len;
    }
    const QByteArrayView rawName(reinterpret_cast<const char*>(h + 46), nameLen);
    QString name = QString::fromUtf8(rawName);
    // Done before the split, so paths with backslashes get the same checks.
    name.replace(u'\\', u'/');

    _Entry entry;
    bool anySegment = false;
    for (const QStringView segment : QStringView(name).split(u'/')) {
      if (segment.isEmpty()) continue;
      anySegment = true;
      // One such segment at any depth hides the entry; ".." starts with a dot and is hidden as
      // well.
      if (segment == u"__MACOSX" || segment.startsWith(u'.')) entry.isHidden = true;
    }
    if (!anySegment) entry.isHidden = true;
    const std::uint32_t host = madeBy >> 8;
    // On Unix hosts the top four bits of the attributes are the file type: 4 is a directory, 10 a
    // symbolic link.
    const std::uint32_t unixType = external >> 28;
    const bool unixLike = host == 3 || host == 19;
    entry.isDirectory = name.endsWith(u'/') || (unixLike && unixType == 4) ||
                        (isDosFamily(madeBy) && (external & 16));
    entry.isLink = (unixLike && unixType == 10) || (isDosFamily(madeBy) && (external & 1024));
    entry.encrypted = (flags & 0x41) || method == 99;
    entry.name = name.toLower();
    entry.method = static_cast<int>(method);
    entry.crc32 = crc;
    entry.compressedSize = csize;
    entry.size = usize;
    entry.localHeaderOffset = offset;
    entries.append(std::move(entry));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

QStringList ImportArchive::fileNames(QByteArrayView bytes, int maxEntries) {
  QStringList names;
  for (const _Entry& e : _readDirectory(bytes, maxEntries)) {
    if (!e.isDirectory && !e.isHidden) names.append(e.name);
  }
  return names;
}

// Refuses the archive or selects its entries before unpacking anything. Without skipUnwanted, one
// encrypted or linked entry refuses the whole archive, even if wanted would reject its name; with
// it, unwanted entries are passed over first.
void ImportArchive::forEachEntry(QByteArrayView bytes, const Wanted& wanted, const OnNamedEntry& onNamedEntry,
                                 int maxEntries, bool skipUnwanted) {
  const QList<_Entry> entries = _readDirectory(bytes, maxEntries);
  QList<const _Entry*> selected;
  for (const _Entry& e : entries) {
    if (skipUnwanted && (e.isDirectory || e.isHidden || !wanted(e.name))) continue;
    if (e.encrypted) throw ImportFormatException(ImportFormatError::archiveEncrypted);
    if (e.isLink) throw unsupported();
    if (e.isDirectory || e.isHidden) continue;
    if (e.name.endsWith(u".zip")) throw unsupported();
    if (!wanted(e.name)) continue;
    if (e.method != 0 && e.method != 8) throw unsupported();
    selected.append(&e);
  }
  qint64 sum = 0;
  for (const _Entry* e : selected) {
    // Separate entries cannot together be larger than the file, so a sum beyond its size means
    // that they share data.
    if (e->compressedSize < 0 || e->compressedSize > bytes.size() - sum) throw unsupported();
    sum += e->compressedSize;
  }
  int blocks = 0;
  qint64 total = 0;
  for (const _Entry* e : selected) {
    // The limit is what earlier entries left of kMaxOutputBytes.
    BoundedBuffer out(kMaxOutputBytes - total, e->size);
    inflateEntry(bytes, *e, out, blocks);
    if (out.length() != e->size ||
        crc32(0L, out.data(), static_cast<uInt>(out.length())) != static_cast<uLong>(e->crc32))
      throw damaged();
    const unsigned char* d = out.data();
    const qsizetype len = out.length();
    // Finds nested archives by content, whatever the name says.
    if (startsWithSignature(d, len, 0x03, 0x04) || startsWithSignature(d, len, 0x05, 0x06) ||
        startsWithSignature(d, len, 0x07, 0x08))
      throw unsupported();
    // The view is valid only during the call, as the buffer is wiped at the end of this round. If
    // a later entry throws, earlier ones have already been delivered.
    onNamedEntry(e->name, QByteArrayView(reinterpret_cast<const char*>(d), len));
    total += len;
  }
}

}  // namespace kv
