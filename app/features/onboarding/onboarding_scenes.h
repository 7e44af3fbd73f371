#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace kv::onboarding {

// Display data of the scenes. They only illustrate; none of them is ever a real secret.
inline constexpr const char* kDemoPassword = "Sunset-2718!";              // 12 characters
inline constexpr const char* kDemoCipherText = "q7Hf2LxP9vRk0aZ3mWc+Tb";  // 22 characters of Base64
inline constexpr const char* kDemoEmail = "alex@example.com";             // 16 characters
inline constexpr const char* kDemoSignInHost = "accounts.example.com";
inline constexpr const char* kScrambleAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The accent of the always-dark onboarding screen.
inline constexpr unsigned kOnboardingAccent = 0xFF0A84FF;
inline constexpr unsigned kOnboardingBackground = 0xFF03050A;
inline constexpr unsigned kOnboardingMutedText = 0xA8EBEBF5;

struct CipherFrame {
  bool locked = false;
  double glow = 0;
  QString text;
  bool operator==(const CipherFrame&) const = default;
};

struct AutofillFrame {
  bool caretOn = false;
  double chipShow = 0;
  QString emailText;
  bool emailFocused = false;
  QString passwordText;
  bool passwordFocused = false;
  double signedIn = 0;
  double chipPress = 0;
  bool operator==(const AutofillFrame&) const = default;
};

struct SyncProviderFrame {
  QString name;
  double opacity = 1;
  bool operator==(const SyncProviderFrame&) const = default;
};

// Every frame is a pure function of the seconds since the page came into view; none means the still frame.
CipherFrame cipherFrame(std::optional<double> time);
AutofillFrame autofillFrame(std::optional<double> time);
SyncProviderFrame syncProviderFrame(std::optional<double> time);

// The text between `from` and `to` after `elapsedMs` of a 16-step scramble (45 ms a step).
QString scramble(const QString& from, const QString& to, double elapsedMs);

// "Google Drive", "OneDrive".
const QStringList& onboardingCloudProviders();

// Centres of `count` tiles on a circle of `radius` around (114, 116), angles in degrees, y downwards.
std::vector<QPointF> onRing(int count, double radius, double startDegrees, double rotationDegrees);

// The breathing of the vault core in [0, 1]: 0 for the still frame.
double vaultCoreBreath(std::optional<double> time);

// Rotations (degrees) of the rings at a time (0 for the still frame).
double orbitOuterRotation(std::optional<double> time);
double orbitInnerRotation(std::optional<double> time);
double platformRingRotation(std::optional<double> time);

// The sync text split at the provider's place: the message formatted with U+0001 and split there.
struct SyncLocationParts {
  QString before;
  QString after;
};
SyncLocationParts splitSyncLocation(const QString& formattedWithMarker);

// Places boxes of the given widths and one height in rows at most `maxWidth` wide, `spacing` apart within a
// row and `runSpacing` between rows, each row centred; a box wider than a row is narrowed to it. The rectangles
// start at y = 0, in the order of `widths`.
std::vector<QRectF> centredWrap(const std::vector<double>& widths, double height, double maxWidth, double spacing,
                                double runSpacing);

}  // namespace kv::onboarding

namespace kv::onboarding {

// The clock of one page's scene: running only while its page is in view and animations are allowed; leaving
// the page or disabling animations stops it and resets it to zero.
class OnboardingSceneClock {
 public:
  void sync(bool active, bool animate);
  void tick(qint64 elapsedMs);
  bool running() const { return _running; }
  // Seconds since the page came into view, or none (the still frame) when animations are off.
  std::optional<double> time() const;

 private:
  bool _active = false;
  bool _animate = true;
  bool _running = false;
  qint64 _elapsedMs = 0;
};

// A cubic Bézier easing curve through (0, 0), (x1, y1), (x2, y2), (1, 1), evaluated at x in [0, 1].
double cubicCurve(double x1, double y1, double x2, double y2, double x);

// The entrance of a page's part: fades out and moves down as its page is dragged away or before the first
// page's entrance has run.
struct RiseIn {
  double opacity = 1;
  double offsetY = 0;
  bool operator==(const RiseIn&) const = default;
};
// distance: how far the page is from the one in view, in [0, 1]; entrance: the curved entrance value (1 when
// the page has none).
RiseIn riseIn(double distance, double entrance, bool followSwipe);

// The page after `page` of `count`, clamped to the last.
int nextPageIndex(int page, int count);

}  // namespace kv::onboarding
