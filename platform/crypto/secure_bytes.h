#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QScopeGuard>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kv {

// Read-only bytes at the crypto API. Secrets arrive as SecureBytes (converts implicitly) or as a view of a
// buffer that its owner wipes.
using ByteView = std::span<const uint8_t>;

// Views the bytes of a QByteArray, std::string or C string literal (without its terminating NUL). The view is
// valid as long as the source is.
inline ByteView byteView(QByteArrayView bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size())};
}

// Overwrites the bytes of `bytes` with OPENSSL_cleanse and empties it. When the array shares its buffer with
// other copies, this one only lets go and the bytes stay for the others: the holder of the last copy wipes
// them, so hand a secret on by moving it, or wipe every copy.
void wipe(QByteArray& bytes);
// The same for a text.
void wipe(QString& text);
// For a lock, when every holder lets go at once: overwrites the characters in place even when the buffer is
// shared, so the copies made from it go with it. A static text has no buffer of its own and is left alone.
void wipeEveryCopy(QString& text);
// Wipes `text` (or lets go of it, see wipe) when the scope ends. A coroutine holds its copy of a secret with it:
// QCoro resumes the awaiting coroutine before it frees the finished frame, so a copy left in the frame outlives
// the caller's wipe and is freed unwiped as the last one.
[[nodiscard]] inline auto wipedAtScopeEnd(QString& text) {
  return qScopeGuard([&text] { wipe(text); });
}

// An owning byte buffer for secrets. Its memory is wiped with OPENSSL_cleanse when it is destroyed, cleared,
// resized or assigned over. Move-only: a copy must be asked for with clone(). Compare contents with
// kv::crypto::constantTimeEquals (platform/crypto/compare.h); there is deliberately no operator==.
class SecureBytes {
 public:
  SecureBytes() = default;
  // `size` zero bytes.
  explicit SecureBytes(size_t size);
  // Copies `bytes`.
  explicit SecureBytes(ByteView bytes);
  // Copies `bytes`; wiping the source (kv::wipe) stays the caller's job.
  explicit SecureBytes(const QByteArray& bytes);

  SecureBytes(SecureBytes&& other) noexcept;
  // Wipes the current contents, then takes over `other`'s buffer; `other` is left empty.
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes();

  // An independent copy.
  [[nodiscard]] SecureBytes clone() const;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  std::span<uint8_t> span() { return {data_.get(), size_}; }
  ByteView span() const { return {data_.get(), size_}; }
  // Lets a SecureBytes be passed wherever the crypto API takes a ByteView.
  operator ByteView() const { return span(); }

  // Keeps the first min(size, newSize) bytes; new bytes are zero. The old buffer is wiped.
  void resize(size_t newSize);
  // Wipes and frees the contents.
  void clear();

  // Copies the bytes out, for APIs that need a QByteArray; the copy is the caller's to wipe (kv::wipe).
  [[nodiscard]] QByteArray toByteArray() const;

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace kv
