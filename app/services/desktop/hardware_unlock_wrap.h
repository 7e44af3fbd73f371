#pragma once

// Hardware unlock's stored pieces and the client of the host's hardware-key channel. The data key is wrapped
// under a key derived from the signature of a hardware-held key over a random challenge; the same key signs the
// same challenge the same way every time, so the signature reproduces the wrapping key only after the user has
// confirmed their presence to the device. The marker shows that hardware unlock was switched on by someone who
// held the data key.

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

#include "app/services/desktop/host_channel.h"
#include "platform/crypto/secure_bytes.h"

namespace kv {

class WindowsHelloWrap {
 public:
  static constexpr const char* kTextPrefix = "wh1:";
  static constexpr int kChallengeSize = 32;

  QString keyName;
  QByteArray challenge;
  QByteArray nonce;
  // Cipher text of the data key followed by the 16-byte tag.
  QByteArray cipherText;
  // desktopWrapDekId of the wrapped key.
  QString keyId;

  static QString newKeyName();
  static bool isValidKeyName(const QString& name);
  static QCoro::Task<WindowsHelloWrap> seal(QByteArray challenge, SecureBytes dek, QString keyName,
                                            QByteArray signature);
  // The data key; throws AuthenticationFailed when the signature is not the enrolled one.
  static QCoro::Task<SecureBytes> open(WindowsHelloWrap wrap, QByteArray signature);
  static QString encode(const WindowsHelloWrap& wrap);
  static std::optional<WindowsHelloWrap> tryDecode(const std::optional<QString>& text);

  static SecureBytes deriveKek(ByteView signature, ByteView challenge, const QString& keyName);
  static QByteArray aad(const QString& keyName, const QString& keyId);
};

enum class DesktopUnlockMode { userPresence, biometry };

class DesktopHwEnabledMarker {
 public:
  static constexpr const char* kTextPrefix = "dhm1:";
  static QCoro::Task<QString> create(SecureBytes dek, DesktopUnlockMode mode);
  static QCoro::Task<std::optional<DesktopUnlockMode>> verify(QString marker, SecureBytes dek);
  static SecureBytes _mac(ByteView dek, const QString& tag);
};

QCoro::Task<QString> desktopWrapDekId(SecureBytes dek);
// The synchronous form, for callers already off the event loop's hot path.
QString desktopWrapDekIdOf(ByteView dek);
SecureBytes desktopHwRandomBytes(int count);
QString _hex(ByteView bytes);
// Whether the host's attestation text of a new credential shows a key bound to the security device.
bool isTpmBoundAttestation(const QString& attestation);

struct DesktopHwCapabilities {
  bool available = false;
  bool touchId = false;
  QString reason;
  QString toString() const;
  bool operator==(const DesktopHwCapabilities&) const = default;
};

struct WindowsHelloCreated {
  QString attestation;
  QByteArray signature;
};

// The application's end of "com.kestravin.app/windows_hello". Failures of the host are PlatformException
// (code and message); a host without the channel gives MissingPluginException.
class WindowsHelloChannel {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/windows_hello";

  explicit WindowsHelloChannel(BinaryMessenger* messenger) : _channel(kChannelName, messenger) {}

  QCoro::Task<WindowsHelloCreated> create(QString name, QByteArray challenge) const;
  QCoro::Task<std::optional<QByteArray>> sign(QString name, QByteArray challenge) const;
  QCoro::Task<bool> delete_(QString name) const;
  QCoro::Task<> cancel() const;
  QCoro::Task<DesktopHwCapabilities> capabilities() const;

 private:
  HostChannel _channel;
};

// Start-up's channel client, on the host link's messenger.
extern const Provider<WindowsHelloChannel> windowsHelloChannelProvider;

}  // namespace kv
