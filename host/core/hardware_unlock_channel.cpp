#include "host/core/hardware_unlock_channel.h"

#include "host/core/host_log.h"

namespace kv::host {

namespace {

constexpr const char* kKeyPrefix = "Kestravin.VaultUnlock.";
constexpr int kMinName = 23;
constexpr int kMaxName = 128;
constexpr qsizetype kMinChallenge = 16;
constexpr qsizetype kMaxChallenge = 1024;

bool validKeyName(const ChannelValue& value) {
  if (!value.isString()) return false;
  const QString name = value.toString();
  if (name.size() < kMinName || name.size() > kMaxName || !name.startsWith(QLatin1String(kKeyPrefix))) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                         u == u'.' || u == u'-' || u == u'_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

const char* hardwareUnlockArgumentError(const ChannelValue& arguments, bool withChallenge) {
  if (!arguments.isMap()) return "Expected map arguments";
  const ChannelMap& map = arguments.toMap();
  if (!validKeyName(map.value("name"))) return "Invalid key name";
  if (!withChallenge) return nullptr;
  const ChannelValue& challenge = map.value("challenge");
  if (!challenge.isBytes()) return "Invalid challenge";
  const qsizetype size = challenge.toBytes().size();
  if (size < kMinChallenge || size > kMaxChallenge) return "Invalid challenge";
  return nullptr;
}

HardwareUnlockChannel::HardwareUnlockChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window)
    : QObject(parent), _window(window), _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

HardwareUnlockChannel::~HardwareUnlockChannel() { shutdown(); }

void HardwareUnlockChannel::shutdown() { _channel.setMethodCallHandler({}); }

void HardwareUnlockChannel::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  if (method == QLatin1String("capabilities")) {
    HostLog("hello capabilities code=- caps=not_supported attestation= message=");
    result.success(ChannelMap{{"available", false}, {"reason", "not_supported"}});
  } else if (method == QLatin1String("create") || method == QLatin1String("sign")) {
    if (const char* error = hardwareUnlockArgumentError(call.arguments, true)) {
      result.error(QStringLiteral("INVALID_ARGS"), QString::fromLatin1(error));
      return;
    }
    if (_window && !_window->isVisible()) {
      result.error(QStringLiteral("CANCELLED"), QStringLiteral("window_hidden"));
      return;
    }
    // No hardware key store: nothing can be made, so nothing of that name exists to sign with.
    if (method == QLatin1String("create")) {
      result.error(QStringLiteral("NOT_AVAILABLE"), QStringLiteral("no_tpm"));
    } else {
      result.error(QStringLiteral("NO_KEY"), QStringLiteral("windows_hello"));
    }
  } else if (method == QLatin1String("delete")) {
    if (const char* error = hardwareUnlockArgumentError(call.arguments, false)) {
      result.error(QStringLiteral("INVALID_ARGS"), QString::fromLatin1(error));
      return;
    }
    // A credential that does not exist counts as deleted.
    result.success(true);
  } else if (method == QLatin1String("cancel")) {
    result.success();
  } else if (method == QLatin1String("resetKeyCheck")) {
    HostLog("hello key check marker cleared");
    result.success();
  } else {
    result.notImplemented();
  }
}

}  // namespace kv::host
