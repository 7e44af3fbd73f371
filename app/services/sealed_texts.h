#pragma once

// The stored texts of many vault rows, packed for the time a list holds them: a Base64 text as the bytes it
// spells, in blocks shared by many rows, and given back exactly as stored.

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv {

class SealedTexts {
 public:
  SealedTexts() = default;
  SealedTexts(SealedTexts&&) noexcept = default;
  SealedTexts& operator=(SealedTexts&&) noexcept = default;
  SealedTexts(const SealedTexts&) = delete;
  SealedTexts& operator=(const SealedTexts&) = delete;

  // Starts a block of `bytes` that the next places fill; a place past its end starts another.
  void startBlock(std::size_t bytes);
  // Room for `size` decoded bytes in the current block, not yet given to any row: the caller decodes a text
  // into it, then keeps it for a row with keepPlaced, or leaves it for the next place.
  std::span<uint8_t> place(std::size_t size);
  // The bytes last placed are the decoded form of `id`'s stored text.
  void keepPlaced(const QString& id);

  // Keeps `id`'s stored text (UTF-8), replacing what it held: strict Base64 as its bytes, anything else as it is.
  void add(const QString& id, QByteArrayView text);
  // Takes every text of `other`, which is left empty; an id both hold keeps other's.
  void take(SealedTexts&& other);
  void remove(const QString& id);
  void clear();

  // `id`'s stored text exactly as it was given; none for an id not held.
  std::optional<QString> textOf(const QString& id) const;
  bool contains(const QString& id) const { return entries_.contains(id); }
  qsizetype size() const { return entries_.size(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  // The bytes of the blocks and the table, for the measures of memory.
  std::size_t heapBytes() const;

 private:
  struct Entry {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    // The text is not Base64 and is kept as its UTF-8 bytes.
    bool verbatim = false;
  };
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  uint8_t* at(const Entry& e) const { return blocks_[e.block].bytes.get() + e.offset; }

  std::vector<Block> blocks_;
  QHash<QString, Entry> entries_;
  // The room place() gave last.
  std::size_t placedSize_ = 0;
};

}  // namespace kv
