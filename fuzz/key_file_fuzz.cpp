// libFuzzer harness for the key file's reader: the file in the data folder may be cut short, damaged, or not ours
// at all. Its shape is judged and it is opened under a fixed key; the same bytes as a plaintext are sealed and open
// again to themselves. Self-contained: the codec is compiled in here. A crash, or a verdict that contradicts the
// shape, is a finding.
#include "platform/storage/key_file_protector.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kv::KeyFileBlobCodec;
  using kv::KeyFileBlobShape;
  // The key of the seed files: 32 bytes of 0x4b.
  static const kv::SecureBytes key(QByteArray(32, '\x4b'));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const KeyFileBlobShape shape = KeyFileBlobCodec::blobShape(bytes);
  try {
    const kv::SecureBytes opened = KeyFileBlobCodec::open(key.span(), bytes);
    if (shape != KeyFileBlobShape::whole) std::abort();
    if (opened.size() + KeyFileBlobCodec::kHeaderSize + 16 != size) std::abort();
  } catch (const kv::SecureBlobOpenException& e) {
    // Cut bytes are damaged; bytes of an unknown shape may open elsewhere and never are.
    if (bytes.isEmpty() || shape == KeyFileBlobShape::cut) {
      if (!e.damaged()) std::abort();
    } else if (shape == KeyFileBlobShape::unknown && e.damaged()) {
      std::abort();
    }
  }
  const QByteArray sealed = KeyFileBlobCodec::seal(key.span(), kv::byteView(bytes));
  if (KeyFileBlobCodec::blobShape(sealed) != KeyFileBlobShape::whole) std::abort();
  const kv::SecureBytes back = KeyFileBlobCodec::open(key.span(), sealed);
  if (QByteArrayView(reinterpret_cast<const char*>(back.data()), static_cast<qsizetype>(back.size())) != bytes) {
    std::abort();
  }
  return 0;
}
