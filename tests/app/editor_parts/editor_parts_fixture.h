#pragma once

// A root scope with a test clock and timers, a counter of screens that show secrets, and a small template set:
// "github" and "netflix" are brands matched by address; "acme" is a template item with a phone and an address
// field of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QWidget>

#include <memory>

#include "app/state/sensitive_reveal_hold.h"
#include "app/features/editor/add_item_form.h"
#include "app/l10n/app_localizations.h"
#include "app/models/password_template.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"

namespace kv::test {

inline constexpr char kPartsTemplates[] = R"({"templates":[
  {"id":"github","categoryId":"development","name":"GitHub","icon":"github.svg","color":"#24292E",
   "urls":["https://github.com/login"],"fields":[{"labelKey":"field_username"}]},
  {"id":"netflix","categoryId":"entertainment","name":"Netflix","icon":"netflix.svg",
   "urls":["https://www.netflix.com/login"],"fields":[{"labelKey":"field_email","type":"email"}]},
  {"id":"acme","categoryId":"social","name":"Acme","icon":"","urls":[],
   "fields":[{"labelKey":"field_phone","type":"phone"},{"labelKey":"field_url","type":"url"},
             {"labelKey":"field_totp_seed","type":"totp","isSecure":true}]}
],"categories":[]})";

// 1'700'000'040'000 ms starts a 30-second step.
inline constexpr qint64 kStepStart = 1'700'000'040'000;

class EditorPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateRepository::clearCachesForTest();
    TemplateRepository repository([](const QString&) { return std::optional<QByteArray>(QByteArray(kPartsTemplates)); });
    repository.loadTemplates();
    scope.override(clockProvider, std::static_pointer_cast<Clock>(clock));
    scope.override(timerFactoryProvider, std::static_pointer_cast<TimerFactory>(timers));
    scope.override(sensitiveScreensProvider, std::static_pointer_cast<SensitiveScreens>(screens));
  }
  void TearDown() override { TemplateRepository::clearCachesForTest(); }

  const AppLocalizations& en() const { return englishAppLocalizations(); }

  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>(kStepStart);
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<SensitiveScreenCounter> screens = std::make_shared<SensitiveScreenCounter>();
  QWidget window;
};

}  // namespace kv::test
