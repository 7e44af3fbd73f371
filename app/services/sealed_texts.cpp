/*
 * Packs many stored texts into shared byte blocks, with a hash table from id to block, offset and
 * size. Writing takes two steps: place() hands out room at the end of the last block, and
 * keepPlaced() claims it for an id. Until it is claimed, the same room can be handed out again,
 * which is how a failed decode costs nothing. Reading encodes the bytes back to Base64, or returns
 * them as UTF-8 when they were kept verbatim.
 */
#include "app/services/sealed_texts.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include "platform/crypto/base64.h"

namespace kv {

void SealedTexts::startBlock(std::size_t bytes) {
  Block block;
  block.bytes.reset(new uint8_t[std::max<std::size_t>(bytes, 1)]);
  block.capacity = bytes;
  blocks_.push_back(std::move(block));
  placedSize_ = 0;
}

std::span<uint8_t> SealedTexts::place(std::size_t size) {
  // `used` never exceeds `capacity`, so the subtraction can't wrap. With 100 bytes of capacity and
  // 90 used, a request for 20 starts a new block of 20 and the last 10 stay unused.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) startBlock(size);
  Block& block = blocks_.back();
  placedSize_ = size;
  return {block.bytes.get() + block.used, size};
}

void SealedTexts::keepPlaced(const QString& id) {
  Block& block = blocks_.back();
  entries_.insert(id, Entry{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.used),
                            static_cast<std::uint32_t>(placedSize_), false});
  block.used += placedSize_;
  placedSize_ = 0;
}

void SealedTexts::add(const QString& id, QByteArrayView text) {
  const std::optional<std::size_t> decoded = crypto::base64DecodedSize(text);
  if (decoded) {
    const std::span<uint8_t> room = place(*decoded);
    if (crypto::fromBase64Into(text, room)) {
      keepPlaced(id);
      return;
    }
  }
  const std::span<uint8_t> room = place(static_cast<std::size_t>(text.size()));
  if (!text.isEmpty()) std::memcpy(room.data(), text.data(), room.size());
  keepPlaced(id);
  // Set afterwards because keepPlaced() inserts the entry as Base64.
  entries_[id].verbatim = true;
}

void SealedTexts::take(SealedTexts&& other) {
  if (other.entries_.isEmpty()) return;
  if (entries_.isEmpty() && blocks_.empty()) {
    *this = std::move(other);
    // A defaulted move copies placedSize_ and leaves it set in the source, so `other` is reset
    // explicitly.
    other = SealedTexts();
    return;
  }
  const auto shift = static_cast<std::uint32_t>(blocks_.size());
  for (Block& block : other.blocks_) blocks_.push_back(std::move(block));
  entries_.reserve(entries_.size() + other.entries_.size());
  for (auto it = other.entries_.cbegin(); it != other.entries_.cend(); ++it) {
    Entry entry = it.value();
    // Block indexes move up by the blocks already here: with 3 held, other's block 1 becomes block
    // 4.
    entry.block += shift;
    entries_.insert(it.key(), entry);
  }
  // The room left in the last block taken is not placed into again.
  placedSize_ = 0;
  other = SealedTexts();
}

// Drops just the table entry; the bytes stay in their shared block until the blocks themselves go.
void SealedTexts::remove(const QString& id) { entries_.remove(id); }

void SealedTexts::clear() { *this = SealedTexts(); }

std::optional<QString> SealedTexts::textOf(const QString& id) const {
  const auto it = entries_.constFind(id);
  if (it == entries_.constEnd()) return std::nullopt;
  const Entry& e = it.value();
  if (e.verbatim) return QString::fromUtf8(reinterpret_cast<const char*>(at(e)), e.size);
  return crypto::toBase64(ByteView(at(e), e.size));
}

std::size_t SealedTexts::heapBytes() const {
  std::size_t bytes = blocks_.capacity() * sizeof(Block);
  for (const Block& block : blocks_) bytes += block.capacity;
  return bytes + std::size_t(entries_.capacity()) * 145 / 128 +
         std::size_t(entries_.size()) * (sizeof(QString) + sizeof(Entry));
}

}  // namespace kv
