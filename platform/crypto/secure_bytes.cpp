#include "platform/crypto/secure_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kv {

// A shared buffer is left to its other holders: writing through data() would detach, wipe a fresh copy and
// leave the shared bytes as they were. The whole capacity goes, as shortening leaves old bytes past the end.
void wipe(QByteArray& bytes) {
  if (bytes.isDetached() && bytes.capacity() > 0) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.capacity()));
  bytes.clear();
}

void wipe(QString& text) {
  if (text.isDetached() && text.capacity() > 0) {
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.capacity()) * sizeof(QChar));
  }
  text.clear();
}

void wipeEveryCopy(QString& text) {
  if (!text.isEmpty() && text.data_ptr().d_ptr() != nullptr) {
    OPENSSL_cleanse(const_cast<QChar*>(text.constData()), static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

SecureBytes::SecureBytes(size_t size) : data_(size ? new uint8_t[size]() : nullptr), size_(size) {}

SecureBytes::SecureBytes(ByteView bytes) : SecureBytes(bytes.size()) {
  if (size_) std::memcpy(data_.get(), bytes.data(), size_);
}

SecureBytes::SecureBytes(const QByteArray& bytes) : SecureBytes(byteView(bytes)) {}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecureBytes::~SecureBytes() { clear(); }

SecureBytes SecureBytes::clone() const { return SecureBytes(span()); }

void SecureBytes::resize(size_t newSize) {
  if (newSize == size_) return;
  // Always a fresh buffer: growing in place is impossible with new[], and realloc could leave an unwiped
  // copy.
  SecureBytes next(newSize);
  if (const size_t kept = std::min(size_, newSize)) std::memcpy(next.data_.get(), data_.get(), kept);
  *this = std::move(next);
}

void SecureBytes::clear() {
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

QByteArray SecureBytes::toByteArray() const {
  return size_ ? QByteArray(reinterpret_cast<const char*>(data_.get()), static_cast<qsizetype>(size_))
               : QByteArray();
}

}  // namespace kv
