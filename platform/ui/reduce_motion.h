#pragma once

#include <optional>

namespace kv::ui {

// True when the desktop asks for no animations: page changes then jump, entrance animations take no time and
// animated scenes show a still frame. Order: an override (tests), the environment variable
// KESTRAVIN_REDUCE_MOTION ("1"/"0"), the GTK setting gtk-enable-animations of the user's settings.ini,
// else false.
bool reduceMotion();

// Replaces the answer of reduceMotion() until reset with std::nullopt.
void setReduceMotionOverride(std::optional<bool> value);

// Sets an override for its lifetime and restores the previous one.
class ScopedReduceMotion {
 public:
  explicit ScopedReduceMotion(bool value);
  ~ScopedReduceMotion();
  ScopedReduceMotion(const ScopedReduceMotion&) = delete;
  ScopedReduceMotion& operator=(const ScopedReduceMotion&) = delete;

 private:
  std::optional<bool> _previous;
};

}  // namespace kv::ui
