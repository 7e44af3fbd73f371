#include "host/core/hardware_unlock_channel.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;

QString keyName(int length) {
  QString name = QStringLiteral("Kestravin.VaultUnlock.");
  while (name.size() < length) name += QLatin1Char('a');
  return name;
}

ChannelValue args(const QString& name, qsizetype challenge) {
  return ChannelMap{{"name", name}, {"challenge", QByteArray(challenge, 'c')}};
}

TEST(HardwareUnlockTest, ArgumentsAreCheckedThenTheFeatureIsNotAvailable) {
  MessengerPair pair;
  QWidget window;
  window.show();
  new HardwareUnlockChannel(pair.host(), &window, &window);
  MethodChannel app{QString::fromLatin1(HardwareUnlockChannel::kChannelName), pair.application()};
  const MethodResponse badName = MethodResponse::failure("INVALID_ARGS", "Invalid key name");
  const MethodResponse badChallenge = MethodResponse::failure("INVALID_ARGS", "Invalid challenge");
  const MethodResponse unavailable = MethodResponse::failure("NOT_AVAILABLE", "no_tpm");
  const struct {
    const char* name;
    const char* method;
    ChannelValue arguments;
    MethodResponse answer;
  } cases[] = {
      {"capabilities", "capabilities", {}, MethodResponse::success(ChannelMap{{"available", false},
                                                                              {"reason", "not_supported"}})},
      {"not a map", "create", ChannelValue("x"), MethodResponse::failure("INVALID_ARGS", "Expected map arguments")},
      {"prefix only", "create", args(keyName(22), 16), badName},
      {"23 characters", "create", args(keyName(23), 16), unavailable},
      {"128 characters", "create", args(keyName(128), 1024), unavailable},
      {"129 characters", "create", args(keyName(129), 16), badName},
      {"a space", "create", args(keyName(23) + QStringLiteral(" x"), 16), badName},
      {"a slash", "sign", args(keyName(23) + QStringLiteral("/x"), 16), badName},
      {"not ASCII", "sign", args(keyName(23) + QStringLiteral("\u00e9"), 16), badName},
      {"other prefix", "sign", args(QStringLiteral("Kestravin.VaultUnlocK.abc"), 16), badName},
      {"15 bytes", "sign", args(keyName(30), 15), badChallenge},
      {"1025 bytes", "sign", args(keyName(30), 1025), badChallenge},
      {"numbers", "sign", ChannelMap{{"name", keyName(30)}, {"challenge", ChannelList{1, 2}}}, badChallenge},
      {"sign without a key", "sign", args(keyName(30), 16), MethodResponse::failure("NO_KEY", "windows_hello")},
      {"delete", "delete", ChannelMap{{"name", keyName(30)}}, MethodResponse::success(true)},
      {"delete bad name", "delete", ChannelMap{{"name", "x"}}, badName},
      {"cancel", "cancel", {}, MethodResponse::success({})},
      {"reset", "resetKeyCheck", {}, MethodResponse::success({})},
      {"other", "attest", {}, MethodResponse::notImplemented()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callAndWait(app, QString::fromLatin1(c.method), c.arguments), c.answer);
  }

  // A hidden window refuses create and sign, never delete.
  window.hide();
  EXPECT_EQ(callAndWait(app, "sign", args(keyName(30), 16)), MethodResponse::failure("CANCELLED", "window_hidden"));
  EXPECT_EQ(callAndWait(app, "delete", ChannelMap{{"name", keyName(30)}}), MethodResponse::success(true));
}

}  // namespace
}  // namespace kv::host
