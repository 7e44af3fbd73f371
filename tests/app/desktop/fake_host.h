#pragma once

// The host's end of the desktop channels for tests: scripted answers per method, the calls it received, and
// answers held back until the test releases them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/channel/binary_messenger.h"
#include "platform/channel/method_channel.h"

namespace kv::test {

// Runs the event loop until queued messages, replies and resumed coroutines have all had their turn.
inline void drain() {
  for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class FakeHostChannel {
 public:
  FakeHostChannel(BinaryMessenger& host, const char* name) : _channel(QString::fromLatin1(name), host) {
    _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      calls.push_back(call);
      auto it = answers.find(call.method);
      if (held.count(call.method)) {
        pending.push_back(result);
        return;
      }
      if (it == answers.end()) {
        result.notImplemented();
        return;
      }
      result.respond(it->second(call));
    });
  }

  void answer(const QString& method, ChannelValue value) {
    answers[method] = [value](const MethodCall&) { return MethodResponse::success(value); };
  }
  void answerWith(const QString& method, std::function<MethodResponse(const MethodCall&)> fn) {
    answers[method] = std::move(fn);
  }
  void fail(const QString& method, const QString& code) {
    answers[method] = [code](const MethodCall&) { return MethodResponse::failure(code, QStringLiteral("failed")); };
  }
  // Calls of `method` wait until release().
  void hold(const QString& method) { held[method] = true; }
  void release(const MethodResponse& response) {
    std::vector<MethodResult> waiting = std::move(pending);
    pending.clear();
    for (MethodResult& r : waiting) r.respond(response);
  }

  std::vector<MethodCall> callsOf(const QString& method) const {
    std::vector<MethodCall> out;
    for (const MethodCall& c : calls) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  std::vector<QString> methods() const {
    std::vector<QString> out;
    for (const MethodCall& c : calls) out.push_back(c.method);
    return out;
  }

  // Calls the application's handler of this channel and waits for its answer.
  MethodResponse call(const QString& method, const ChannelValue& arguments = {}) {
    auto response = std::make_shared<std::optional<MethodResponse>>();
    _channel.invokeMethod(method, arguments, [response](const MethodResponse& r) { *response = r; });
    for (int i = 0; i < 200 && !response->has_value(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(response->has_value()) << method.toStdString();
    return response->value_or(MethodResponse::failure("TEST_NO_ANSWER", {}));
  }
  // Calls without waiting; the answer lands in the returned slot.
  std::shared_ptr<std::optional<MethodResponse>> send(const QString& method, const ChannelValue& arguments = {}) {
    auto response = std::make_shared<std::optional<MethodResponse>>();
    _channel.invokeMethod(method, arguments, [response](const MethodResponse& r) { *response = r; });
    return response;
  }

  std::vector<MethodCall> calls;
  std::map<QString, std::function<MethodResponse(const MethodCall&)>> answers;
  std::map<QString, bool> held;
  std::vector<MethodResult> pending;

 private:
  MethodChannel _channel;
};

}  // namespace kv::test
