/*
 * Computes what the onboarding scenes show at a given time, and the geometry they are laid out
 * with, without painting anything. The frame functions depend on their arguments and constants
 * alone, so the same time gives the same frame, and an empty time selects a still one.
 * OnboardingSceneClock holds the only running state: sync starts or resets it, tick adds elapsed
 * milliseconds, and time hands out the seconds that the frame functions take. The remaining
 * helpers place points on rings, wrap rows of boxes and ease page changes.
 */
#include "app/features/onboarding/onboarding_scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::onboarding {
namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Modulo that stays non-negative for a negative dividend.
double positiveMod(double a, double m) {
  const double r = std::fmod(a, m);
  return r < 0 ? r + m : r;
}

}  // namespace

QString scramble(const QString& from, const QString& to, double elapsedMs) {
  // One step lasts 45 ms and the sixteenth returns the target, so the change ends after 15 × 45 =
  // 675 ms. cipherFrame gives each of its two transitions exactly that long.
  const int step = std::min(static_cast<int>(std::floor(std::max(0.0, elapsedMs) / 45.0)) + 1, 16);
  if (step >= 16) return to;
  const auto fromLen = static_cast<double>(from.size());
  const auto toLen = static_cast<double>(to.size());
  const int length = static_cast<int>(std::lround(fromLen + step * (toLen - fromLen) / 16.0));
  // The target appears from the left, two characters behind the progress. Going from 8 to 24
  // characters at 360 ms, the step is 9, the length 17 and revealed 11.5: twelve real characters,
  // then five of noise.
  const double revealed = toLen * step / 16.0 - 2.0;
  static const QString alphabet = QString::fromLatin1(kScrambleAlphabet);
  QString out;
  out.reserve(length);
  for (int i = 0; i < length; ++i) {
    if (i < revealed && i < to.size()) {
      out.append(to.at(i));
    } else {
      // The noise depends only on step and position, so repaints within one step show the same
      // characters instead of flickering.
      const unsigned hash = static_cast<unsigned>(step) * 2654435761u ^ static_cast<unsigned>(i) * 40503u;
      out.append(alphabet.at(static_cast<int>(hash % static_cast<unsigned>(alphabet.size()))));
    }
  }
  return out;
}

CipherFrame cipherFrame(std::optional<double> time) {
  const QString password = QString::fromLatin1(kDemoPassword);
  const QString cipher = QString::fromLatin1(kDemoCipherText);
  if (!time) return {true, 1, cipher};
  // A loop of 6150 ms: plain text until 1300, scrambling until 1975, locked until 4575, scrambling
  // back until 5250, then plain again. The glow rises over the first 300 ms of the lock and falls
  // over the first 300 ms of the way back, when the lock is already open.
  const double m = positiveMod(*time * 1000.0, 6150.0);
  if (m < 1300) return {false, 0, password};
  if (m < 1975) return {false, 0, scramble(password, cipher, m - 1300)};
  if (m < 4575) return {true, clamp01((m - 1975) / 300.0), cipher};
  if (m < 5250) return {false, 1 - clamp01((m - 4575) / 300.0), scramble(cipher, password, m - 4575)};
  return {false, 0, password};
}

AutofillFrame autofillFrame(std::optional<double> time) {
  const QString email = QString::fromLatin1(kDemoEmail);
  if (!time) return {false, 1, email, false, QString(12, QChar(0x2022)), false, 0, 0};
  const double m = positiveMod(*time * 1000.0, 5434.0);
  AutofillFrame f;
  if (m < 700) {
    f.chipShow = 0;
  } else if (m < 1950) {
    f.chipShow = clamp01((m - 700) / 300.0);
  } else {
    f.chipShow = 1 - clamp01((m - 1950) / 300.0);
  }
  if (m < 1700) {
    f.chipPress = 0;
  } else if (m < 1950) {
    f.chipPress = clamp01((m - 1700) / 200.0);
  } else {
    f.chipPress = 1 - clamp01((m - 1950) / 300.0);
  }
  if (m >= 1950) {
    // One character every 34 ms: the sixteenth comes at 1950 + 15 × 34 = 2460, the moment the
    // focus moves to the password. Its twelfth bullet likewise comes at 2834, where that focus
    // ends.
    const int n = std::min(static_cast<int>(std::floor((m - 1950) / 34.0)) + 1, 16);
    f.emailText = email.left(n);
  }
  if (m >= 2460) {
    const int n = std::min(static_cast<int>(std::floor((m - 2460) / 34.0)) + 1, 12);
    f.passwordText = QString(n, QChar(0x2022));
  }
  f.emailFocused = m < 2460;
  f.passwordFocused = m >= 2460 && m < 2834;
  // Blinking is counted from the moment the field gets focus, so the caret is visible for the
  // password's first 500 ms.
  const double base = f.emailFocused ? 0 : 2460;
  f.caretOn = positiveMod(m - base, 1000.0) < 500;
  f.signedIn = m < 3134 ? 0 : clamp01((m - 3134) / 300.0);
  return f;
}

const QStringList& onboardingCloudProviders() {
  static const QStringList providers{QStringLiteral("Google Drive"), QStringLiteral("OneDrive")};
  return providers;
}

SyncProviderFrame syncProviderFrame(std::optional<double> time) {
  const QStringList& providers = onboardingCloudProviders();
  if (!time) return {providers.join(QStringLiteral(" · ")), 1};
  const double ms = std::max(0.0, *time * 1000.0);
  // Each provider has 1760 ms and fades out from 1500 to 1750. Later ones fade in over 250 ms, but
  // the first is there at once. At 1885 ms the slot is 1 and local is 125, so the second name
  // shows at half opacity.
  const auto slot = static_cast<long long>(std::floor(ms / 1760.0));
  const double local = ms - 1760.0 * static_cast<double>(slot);
  double opacity = 1;
  if (local >= 1500) {
    opacity = 1 - clamp01((local - 1500) / 250.0);
  } else if (slot > 0 && local < 250) {
    opacity = clamp01(local / 250.0);
  }
  return {providers.at(static_cast<int>(slot % providers.size())), opacity};
}

std::vector<QPointF> onRing(int count, double radius, double startDegrees, double rotationDegrees) {
  std::vector<QPointF> centres;
  centres.reserve(std::max(count, 0));
  for (int k = 0; k < count; ++k) {
    // With y pointing down, growing angles turn clockwise on screen. Five points from 18 degrees
    // at radius 102 put the second at 90 degrees, (114, 218), straight below the centre. A count
    // of 0 skips the loop and so the division.
    const double a = (startDegrees + k * 360.0 / count + rotationDegrees) * std::numbers::pi / 180.0;
    centres.emplace_back(114 + radius * std::cos(a), 116 + radius * std::sin(a));
  }
  return centres;
}

double vaultCoreBreath(std::optional<double> time) {
  if (!time) return 0;
  return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * *time / 3.4);
}

double orbitOuterRotation(std::optional<double> time) { return -360.0 * time.value_or(0) / 40.0; }
double orbitInnerRotation(std::optional<double> time) { return 360.0 * time.value_or(0) / 26.0; }
double platformRingRotation(std::optional<double> time) { return 360.0 * time.value_or(0) / 48.0; }

SyncLocationParts splitSyncLocation(const QString& formattedWithMarker) {
  const QStringList parts = formattedWithMarker.split(QChar(0x0001));
  SyncLocationParts out;
  out.before = parts.value(0);
  // Without a marker the whole sentence stays in before; further markers are dropped and their
  // pieces joined.
  if (parts.size() > 1) out.after = parts.mid(1).join(QString());
  return out;
}

}  // namespace kv::onboarding

namespace kv::onboarding {

std::vector<QRectF> centredWrap(const std::vector<double>& widths, double height, double maxWidth, double spacing,
                                double runSpacing) {
  std::vector<QRectF> rects;
  rects.reserve(widths.size());
  size_t rowStart = 0;
  double rowWidth = 0;
  double y = 0;
  // A row can be centred only once its full width is known, so boxes are added at x = 0 and moved
  // when the row ends. Widths 100, 60 and 120 in 240 with spacing 6 give a first row of 166,
  // starting at 37 and 143, and the third box alone at 60.
  const auto closeRow = [&](size_t end) {
    double x = (maxWidth - rowWidth) / 2;
    for (size_t i = rowStart; i < end; ++i) {
      rects[i].moveLeft(x);
      x += rects[i].width() + spacing;
    }
  };
  for (size_t i = 0; i < widths.size(); ++i) {
    const double w = std::clamp(widths[i], 0.0, maxWidth);
    if (i > rowStart && rowWidth + spacing + w > maxWidth) {
      closeRow(i);
      rowStart = i;
      rowWidth = 0;
      y += height + runSpacing;
    }
    rowWidth += (i > rowStart ? spacing : 0) + w;
    rects.emplace_back(0, y, w, height);
  }
  closeRow(widths.size());
  return rects;
}

void OnboardingSceneClock::sync(bool active, bool animate) {
  _active = active;
  _animate = animate;
  const bool shouldRun = active && animate;
  // The clock restarts from 0 only when it goes from stopped to running, so repeated calls with
  // the same flags leave the elapsed time alone.
  if (shouldRun && !_running) {
    _elapsedMs = 0;
    _running = true;
  } else if (!shouldRun && _running) {
    _running = false;
    _elapsedMs = 0;
  }
}

void OnboardingSceneClock::tick(qint64 elapsedMs) {
  if (_running) _elapsedMs += std::max<qint64>(0, elapsedMs);
}

std::optional<double> OnboardingSceneClock::time() const {
  // Without animation there is no time, which selects the still frames; an animated but inactive
  // scene reports 0.
  if (!_animate) return std::nullopt;
  return static_cast<double>(_elapsedMs) / 1000.0;
}

double cubicCurve(double x1, double y1, double x2, double y2, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto bez = [](double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  double lo = 0, hi = 1, t = x;
  // Halves the interval 40 times to find the t whose x matches, then returns the y there. This
  // needs x to grow with t, which holds for x1 and x2 between 0 and 1.
  for (int i = 0; i < 40; ++i) {
    t = (lo + hi) / 2;
    if (bez(x1, x2, t) < x) {
      lo = t;
    } else {
      hi = t;
    }
  }
  return bez(y1, y2, (lo + hi) / 2);
}

RiseIn riseIn(double distance, double entrance, bool followSwipe) {
  const double d = followSwipe ? std::clamp(distance, 0.0, 1.0) : 0.0;
  // Swipe distance and unfinished entrance add up, capped at 1. At distance 0 and entrance 0.5, v
  // is 0.5 and the results are 0.4 and 7.
  const double v = std::clamp(d + (1 - entrance), 0.0, 1.0);
  return {std::clamp(1 - 1.2 * v, 0.0, 1.0), 14 * v};
}

int nextPageIndex(int page, int count) { return std::clamp(page + 1, 0, std::max(0, count - 1)); }

}  // namespace kv::onboarding
