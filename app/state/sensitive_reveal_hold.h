#pragma once

#include "platform/state/provider.h"

#include <functional>
#include <memory>

namespace kv {

// The count of screens that show a secret in clear. The screen-privacy service of the desktop integration
// implements it (and keeps the window out of screen captures while the count is above 0) and binds it in the
// root scope; until then the count alone is kept.
class SensitiveScreens {
 public:
  using Release = std::function<void()>;
  virtual ~SensitiveScreens() = default;

  // Counts one more sensitive screen; the returned action counts it out again, the first time only.
  virtual Release holdSensitiveScreen() = 0;
  virtual int sensitiveScreens() const = 0;
};

// A plain counter of sensitive screens.
class SensitiveScreenCounter final : public SensitiveScreens {
 public:
  Release holdSensitiveScreen() override;
  int sensitiveScreens() const override { return *count_; }

 private:
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

extern const Provider<SensitiveScreens> sensitiveScreensProvider;

// One screen's hold on the screen-privacy count while it shows a secret. Screens call update() whenever their
// reveal flag changes and release() when they go away (the destructor releases as well).
class SensitiveRevealHold {
 public:
  // Holds through the root scope's sensitiveScreensProvider.
  SensitiveRevealHold();
  explicit SensitiveRevealHold(std::shared_ptr<SensitiveScreens> screens);
  ~SensitiveRevealHold();
  SensitiveRevealHold(const SensitiveRevealHold&) = delete;
  SensitiveRevealHold& operator=(const SensitiveRevealHold&) = delete;

  // true takes a hold when none is held; false releases.
  void update(bool revealed);
  // Releases the hold if one is held; safe to call any number of times, also from inside a release.
  void release();
  bool isHeld() const { return static_cast<bool>(release_); }

 private:
  std::shared_ptr<SensitiveScreens> screens_;
  SensitiveScreens::Release release_;
};

}  // namespace kv
