/*
 * Wraps a data key under a key derived from a device signature, turns the wrap into storable text
 * and back, and makes a keyed marker that records the unlock mode. The host channel client at the
 * end supplies the signatures: create returns the first one, which seal needs, and sign repeats it
 * over the stored challenge for open. Sealing computes the data key's identifier first, because
 * the identifier is authenticated together with the cipher text. Decoding and marker checks answer
 * malformed input with an empty optional, while opening a wrap with the wrong signature throws.
 */
#include "app/services/desktop/hardware_unlock_wrap.h"

#include <QRegularExpression>

#include <string_view>

#include "app/services/crypto_errors.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/json/json.h"

namespace kv {

namespace {

// isValidKeyName spells this prefix out again in its pattern, so the two must agree or newly made
// names would be refused when a wrap is decoded.
constexpr const char* kKeyNamePrefix = "Kestravin.VaultUnlock.v1.";

// Stored wraps and markers depend on these texts: they never change. The HKDF info of the key-encryption key
// (followed by the key name), the prefix of the associated data, the subkey label and message of the data-key
// identifier, and the subkey label of the marker's MAC.
constexpr std::string_view kKekInfo = "kestravin-hwkek-v1";
constexpr std::string_view kAadPrefix = "kestravin-hw-1";
constexpr std::string_view kDekIdSubkey = "kestravin-desktop-wrap-dek-id-v01";
constexpr std::string_view kDekIdMessage = "hwdek1";
constexpr std::string_view kMarkerMacSubkey = "kestravin-desktop-hw-enabled-marker-mac-v1";
// Stops the build when an edit changes the length of one of these texts; a change that keeps the
// length passes unnoticed.
static_assert(kKekInfo.size() == 18 && kAadPrefix.size() == 14 && kDekIdSubkey.size() == 33 &&
              kDekIdMessage.size() == 6 && kMarkerMacSubkey.size() == 42);

QByteArray latin1(std::string_view label) { return QByteArray(label.data(), qsizetype(label.size())); }

// Empty both when the field is missing and when its text is not base64. The bytes leave
// SecureBytes for an ordinary array, so use this for non-secret fields such as the challenge,
// nonce and cipher text.
std::optional<QByteArray> base64Field(const Json& object, const char* key) {
  const std::optional<QString> text = jsonString(object, key);
  if (!text) return std::nullopt;
  std::optional<SecureBytes> bytes = crypto::fromBase64(*text);
  if (!bytes) return std::nullopt;
  return bytes->toByteArray();
}

// The tag is written into the marker and covered by its MAC, and verify accepts just these two, so
// changing one invalidates stored markers.
QString modeTag(DesktopUnlockMode mode) {
  return mode == DesktopUnlockMode::biometry ? QStringLiteral("bio") : QStringLiteral("up");
}

}  // namespace

const Provider<WindowsHelloChannel> windowsHelloChannelProvider("windowsHelloChannel", [](ProviderScope& scope) {
  return std::make_shared<WindowsHelloChannel>(scope.read(desktopHostLinkProvider).messenger);
});

// --- Wrap ---

QString WindowsHelloWrap::newKeyName() { return QString::fromLatin1(kKeyNamePrefix) + _hex(desktopHwRandomBytes(16)); }

bool WindowsHelloWrap::isValidKeyName(const QString& name) {
  // The 32 digits are the 16 random bytes of newKeyName at two lower-case hex digits each. The
  // pattern is static so that it is built once.
  static const QRegularExpression pattern(QStringLiteral("^Kestravin\\.VaultUnlock\\.v1\\.[0-9a-f]{32}$"));
  return pattern.match(name).hasMatch();
}

// The signature is the key material and the challenge the salt. With the key name in the info, the
// same signature under another name gives a different key. The 32 bytes make an AES-256 key.
SecureBytes WindowsHelloWrap::deriveKek(ByteView signature, ByteView challenge, const QString& keyName) {
  const QByteArray info = latin1(kKekInfo) + keyName.toUtf8();
  return crypto::hkdfSha256(signature, challenge, byteView(info), 32);
}

// Gives kestravin-hw-1, the key name, a slash and the identifier. Altering the name or identifier
// in a stored wrap therefore makes decryption fail. A valid key name holds no slash, so the
// boundary between the two is unambiguous.
QByteArray WindowsHelloWrap::aad(const QString& keyName, const QString& keyId) {
  return latin1(kAadPrefix) + keyName.toUtf8() + '/' + keyId.toUtf8();
}

QCoro::Task<WindowsHelloWrap> WindowsHelloWrap::seal(QByteArray challenge, SecureBytes dek, QString keyName,
                                                     QByteArray signature) {
  WindowsHelloWrap wrap;
  wrap.keyName = keyName;
  wrap.challenge = challenge;
  wrap.keyId = desktopWrapDekIdOf(dek);
  // The derived key is a SecureBytes: wiped on every way out.
  const SecureBytes kek = deriveKek(byteView(signature), byteView(challenge), keyName);
  const QByteArray associated = aad(keyName, wrap.keyId);
  crypto::AesGcmSealed sealed = crypto::aesGcmEncryptWithRandomNonce(kek, dek, byteView(associated));
  wrap.nonce = sealed.nonce;
  wrap.cipherText = sealed.ciphertextAndTag;
  co_return wrap;
}

// Rebuilds the key and the associated data from the wrap's own fields, so these must be derived
// exactly as in seal.
QCoro::Task<SecureBytes> WindowsHelloWrap::open(WindowsHelloWrap wrap, QByteArray signature) {
  const SecureBytes kek = deriveKek(byteView(signature), byteView(wrap.challenge), wrap.keyName);
  const QByteArray associated = aad(wrap.keyName, wrap.keyId);
  SecureBytes dek = crypto::aesGcmDecrypt(kek, byteView(wrap.nonce), byteView(wrap.cipherText), byteView(associated));
  co_return dek;
}

QString WindowsHelloWrap::encode(const WindowsHelloWrap& wrap) {
  Json object = Json::object();
  // tryDecode accepts this version number alone; a changed layout needs a new number and a branch
  // there.
  object["v"] = 1;
  object["k"] = toJson(wrap.keyName);
  object["c"] = toJson(crypto::toBase64(byteView(wrap.challenge)));
  object["n"] = toJson(crypto::toBase64(byteView(wrap.nonce)));
  object["ct"] = toJson(crypto::toBase64(byteView(wrap.cipherText)));
  object["id"] = toJson(wrap.keyId);
  const QByteArray json = dumpJson(object);
  return QString::fromLatin1(kTextPrefix) + crypto::toBase64(byteView(json));
}

std::optional<WindowsHelloWrap> WindowsHelloWrap::tryDecode(const std::optional<QString>& text) {
  if (!text || !text->startsWith(QLatin1String(kTextPrefix))) return std::nullopt;
  try {
    // Skips the four characters of the wh1: prefix; the offset must follow kTextPrefix if that
    // changes.
    const std::optional<SecureBytes> json = crypto::fromBase64(QStringView(*text).mid(4));
    if (!json) return std::nullopt;
    const Json object = parseJson(json->toByteArray());
    if (!object.is_object()) return std::nullopt;
    const auto version = object.find("v");
    // The type is checked before the value, so a text "1" or a fractional 1.0 is refused rather
    // than converted.
    if (version == object.end() || !version->is_number_integer() || version->get<qint64>() != 1) return std::nullopt;
    const std::optional<QString> name = jsonString(object, "k");
    if (!name || !isValidKeyName(*name)) return std::nullopt;
    const std::optional<QString> id = jsonString(object, "id");
    if (!id || id->isEmpty()) return std::nullopt;
    std::optional<QByteArray> challenge = base64Field(object, "c");
    std::optional<QByteArray> nonce = base64Field(object, "n");
    std::optional<QByteArray> cipher = base64Field(object, "ct");
    if (!challenge || !nonce || !cipher) return std::nullopt;
    // The cipher text ends in a 16-byte tag, so it must be longer than 16 to hold any key at all;
    // a 32-byte key gives 48 bytes.
    if (challenge->size() != kChallengeSize || nonce->size() != 12 || cipher->size() <= 16) return std::nullopt;
    // Filled in declaration order. Three neighbouring fields share one type, so reordering them in
    // the class would swap values without a compile error.
    return WindowsHelloWrap{*name, *challenge, *nonce, *cipher, *id};
  } catch (...) {
    return std::nullopt;
  }
}

// --- Marker ---

SecureBytes DesktopHwEnabledMarker::_mac(ByteView dek, const QString& tag) {
  // The temporary array lives until the end of this statement, long enough for the view on it; a
  // view stored in a variable would dangle.
  const SecureBytes key = crypto::hkdfSha256(dek, {}, byteView(latin1(kMarkerMacSubkey)), 32);
  // The mode is part of the message, for example dhm1:bio, so replacing up with bio in a stored
  // marker breaks its MAC.
  const QByteArray message = QByteArray(kTextPrefix) + tag.toUtf8();
  return crypto::hmacSha256(key, byteView(message));
}

QCoro::Task<QString> DesktopHwEnabledMarker::create(SecureBytes dek, DesktopUnlockMode mode) {
  const QString tag = modeTag(mode);
  const SecureBytes mac = _mac(dek, tag);
  co_return QString::fromLatin1(kTextPrefix) + tag + u':' + crypto::toBase64(mac);
}

QCoro::Task<std::optional<DesktopUnlockMode>> DesktopHwEnabledMarker::verify(QString marker, SecureBytes dek) {
  if (!marker.startsWith(QLatin1String(kTextPrefix))) co_return std::nullopt;
  // Five characters are the dhm1: prefix. Base64 has no colon, so a well-formed rest such as
  // up:AbC= splits into exactly two parts.
  const QStringList parts = marker.mid(5).split(u':');
  if (parts.size() != 2) co_return std::nullopt;
  const QString& tag = parts[0];
  if (tag != QLatin1String("up") && tag != QLatin1String("bio")) co_return std::nullopt;
  const std::optional<SecureBytes> given = crypto::fromBase64(parts[1]);
  if (!given) co_return std::nullopt;
  const SecureBytes expected = _mac(dek, tag);
  // The comparison takes the same time wherever the bytes differ, so timing does not show how much
  // of a guessed MAC was right.
  if (!crypto::constantTimeEquals(expected, *given)) co_return std::nullopt;
  co_return tag == QLatin1String("bio") ? DesktopUnlockMode::biometry : DesktopUnlockMode::userPresence;
}

// --- Utilities ---

QString desktopWrapDekIdOf(ByteView dek) {
  const SecureBytes key = crypto::hkdfSha256(dek, {}, byteView(latin1(kDekIdSubkey)), 32);
  const SecureBytes mac = crypto::hmacSha256(key, byteView(latin1(kDekIdMessage)));
  // Keeps the first 16 of the MAC's 32 bytes, giving 32 hex digits. The identifier is stored
  // readable, so it comes from a one-way subkey and not from the key's own bytes.
  return _hex(ByteView(mac.data(), 16));
}

QCoro::Task<QString> desktopWrapDekId(SecureBytes dek) { co_return desktopWrapDekIdOf(dek); }

SecureBytes desktopHwRandomBytes(int count) { return crypto::randomBytes(size_t(count)); }

QString _hex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  QString out;
  out.reserve(qsizetype(bytes.size() * 2));
  for (uint8_t byte : bytes) {
    // High half first: byte 0xa7 becomes a7. isValidKeyName depends on the lower-case digits.
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0x0f]);
  }
  return out;
}

bool isTpmBoundAttestation(const QString& attestation) {
  // A temporary failure counts as bound too; other texts, including the "unknown" that create
  // fills in, do not.
  return attestation == QLatin1String("success") || attestation == QLatin1String("temporary_failure");
}

QString DesktopHwCapabilities::toString() const {
  auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
  return QStringLiteral("DesktopHwCapabilities(available: ") + flag(available) + QStringLiteral(", touchId: ") +
         flag(touchId) + QStringLiteral(", reason: ") + reason + u')';
}

// --- Channel client ---

QCoro::Task<WindowsHelloCreated> WindowsHelloChannel::create(QString name, QByteArray challenge) const {
  auto invoking = _channel.invoke("create", ChannelMap{{QStringLiteral("name"), name},
                                                       {QStringLiteral("challenge"), challenge}});
  const ChannelValue answer = co_await invoking;
  const ChannelValue& signature = answer[QStringLiteral("signature")];
  // Without a signature nothing can be sealed, so a malformed answer is reported as the same
  // exception type as a host error. A missing attestation is tolerated below.
  if (!signature.isBytes()) {
    throw PlatformException(QStringLiteral("BAD_RESPONSE"), QStringLiteral("create returned no signature"));
  }
  const ChannelValue& attestation = answer[QStringLiteral("attestation")];
  co_return WindowsHelloCreated{attestation.isString() ? attestation.toString() : QStringLiteral("unknown"),
                                signature.toBytes()};
}

QCoro::Task<std::optional<QByteArray>> WindowsHelloChannel::sign(QString name, QByteArray challenge) const {
  auto invoking = _channel.invoke("sign", ChannelMap{{QStringLiteral("name"), name},
                                                     {QStringLiteral("challenge"), challenge}});
  const ChannelValue answer = co_await invoking;
  // An answer without bytes gives an empty optional; a host error still arrives as an exception.
  if (!answer.isBytes()) co_return std::nullopt;
  co_return answer.toBytes();
}

QCoro::Task<bool> WindowsHelloChannel::delete_(QString name) const {
  auto invoking = _channel.invoke("delete", ChannelMap{{QStringLiteral("name"), name}});
  const ChannelValue answer = co_await invoking;
  co_return answer.toBool(false);
}

QCoro::Task<> WindowsHelloChannel::cancel() const {
  auto invoking = _channel.invoke("cancel");
  co_await invoking;
}

QCoro::Task<DesktopHwCapabilities> WindowsHelloChannel::capabilities() const {
  auto invoking = _channel.invoke("capabilities");
  const ChannelValue answer = co_await invoking;
  // Starts from the pessimistic answer, and fields the host leaves out keep it. touchId is not
  // read from the answer and stays false.
  DesktopHwCapabilities out{false, false, QStringLiteral("error")};
  if (!answer.isMap()) co_return out;
  const ChannelValue& available = answer[QStringLiteral("available")];
  const ChannelValue& reason = answer[QStringLiteral("reason")];
  out.available = available.isBool() && available.toBool();
  if (reason.isString()) out.reason = reason.toString();
  co_return out;
}

}  // namespace kv
