#pragma once

// Calls a host channel from the application's end and waits for the answer.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>

#include "platform/channel/method_channel.h"

namespace kv::host::testing {

inline MethodResponse callAndWait(const MethodChannel& channel, const QString& method,
                                  const ChannelValue& arguments = {}) {
  auto response = std::make_shared<std::optional<MethodResponse>>();
  channel.invokeMethod(method, arguments, [response](const MethodResponse& r) { *response = r; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return response->has_value(); }, 5000)) << method.toStdString();
  return response->value_or(MethodResponse::failure("TEST_TIMEOUT", {}));
}

// Records the host's calls on one channel at the application's end and answers them with `answer`.
struct CallRecorder {
  explicit CallRecorder(MethodChannel& channel, MethodResponse answerWith = MethodResponse::success({}))
      : answer(std::move(answerWith)) {
    channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      calls.push_back(call);
      if (holdAnswers) {
        held.push_back(result);
      } else {
        result.respond(answer);
      }
    });
  }
  MethodResponse answer;
  bool holdAnswers = false;
  std::vector<MethodCall> calls;
  std::vector<MethodResult> held;
};

}  // namespace kv::host::testing
