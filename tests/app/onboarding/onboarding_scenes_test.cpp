#include "app/features/onboarding/onboarding_scenes.h"

#include "app/features/onboarding/onboarding_painters.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "tests/support/drawn_text.h"

#include <QTextLayout>
#include <gtest/gtest.h>


#include <cmath>
#include <numbers>

namespace kv::onboarding {
namespace {

const QString kPassword = QString::fromLatin1(kDemoPassword);
const QString kCipher = QString::fromLatin1(kDemoCipherText);
const QString kEmail = QString::fromLatin1(kDemoEmail);

TEST(OnboardingDisplayData, HasTheShapesTheScenesRelyOn) {
  EXPECT_EQ(kPassword.size(), 12);
  EXPECT_EQ(kCipher.size(), 22);
  EXPECT_EQ(kEmail.size(), 16);
  const QString alphabet = QString::fromLatin1(kScrambleAlphabet);
  EXPECT_EQ(alphabet.size(), 62);
  for (QChar c : kCipher) EXPECT_TRUE(c.isLetterOrNumber() || c == u'+' || c == u'/') << c.toLatin1();
}

TEST(CipherFrame, FollowsItsCycle) {
  const struct {
    std::optional<double> seconds;
    bool locked;
    double glow;
    std::optional<QString> text;  // none: a scramble in between
  } cases[] = {
      {std::nullopt, true, 1, kCipher},  {0.0, false, 0, kPassword},
      {1.2999, false, 0, kPassword},     {2.0, true, 25.0 / 300, kCipher},
      {2.125, true, 0.5, kCipher},       {2.275, true, 1, kCipher},
      {4.5, true, 1, kCipher},           {4.6, false, 1 - 25.0 / 300, std::nullopt},
      {4.725, false, 0.5, std::nullopt}, {5.3, false, 0, kPassword},
      {6.15 + 2.275, true, 1, kCipher},  // the next cycle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : std::string("still"));
    const CipherFrame f = cipherFrame(c.seconds);
    EXPECT_EQ(f.locked, c.locked);
    EXPECT_NEAR(f.glow, c.glow, 1e-6);
    if (c.text) {
      EXPECT_EQ(f.text, *c.text);
    } else {
      EXPECT_NE(f.text, kPassword);
      EXPECT_NE(f.text, kCipher);
    }
  }
}

TEST(CipherFrame, ScrambleStartsFromThePasswordAndReachesTheCipherAtThePhaseEnd) {
  // Just after 1300 ms the first step is shown: one character longer than the password, nothing revealed.
  const QString first = cipherFrame(1.31).text;
  EXPECT_EQ(first.size(), 13);
  EXPECT_NE(first.left(12), kPassword);
  EXPECT_EQ(cipherFrame(1.99).text, kCipher);
  // Step 16 is reached at 675 ms (15 steps of 45 ms), exactly when the phase ends.
  EXPECT_EQ(scramble(kPassword, kCipher, 675), kCipher);
  EXPECT_NE(scramble(kPassword, kCipher, 674), kCipher);
}

TEST(Scramble, LengthRevealAndDeterminism) {
  const struct {
    double elapsedMs;
    int step;
  } cases[] = {{0, 1}, {44, 1}, {45, 2}, {300, 7}, {629, 14}, {630, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    const QString out = scramble(kPassword, kCipher, c.elapsedMs);
    const int expectedLength = int(std::lround(12 + c.step * 10.0 / 16.0));
    EXPECT_EQ(out.size(), expectedLength);
    const double revealed = 22.0 * c.step / 16.0 - 2.0;
    for (int i = 0; i < out.size(); ++i) {
      if (i < revealed) {
        EXPECT_EQ(out.at(i), kCipher.at(i)) << i;
      }
      EXPECT_TRUE(QString::fromLatin1(kScrambleAlphabet).contains(out.at(i)) || kCipher.contains(out.at(i)));
    }
    EXPECT_EQ(out, scramble(kPassword, kCipher, c.elapsedMs));
  }
  // Shrinking runs the other way: from 22 characters to 12.
  EXPECT_EQ(scramble(kCipher, kPassword, 0).size(), int(std::lround(22 - 10.0 / 16.0)));
}

TEST(AutofillFrame, StillFrameShowsTheFilledForm) {
  const AutofillFrame f = autofillFrame(std::nullopt);
  EXPECT_EQ(f.emailText, kEmail);
  EXPECT_EQ(f.passwordText, QString(12, QChar(0x2022)));
  EXPECT_FALSE(f.emailFocused);
  EXPECT_FALSE(f.passwordFocused);
  EXPECT_FALSE(f.caretOn);
  EXPECT_EQ(f.chipShow, 1);
  EXPECT_EQ(f.chipPress, 0);
  EXPECT_EQ(f.signedIn, 0);
}

TEST(AutofillFrame, FollowsItsStory) {
  const struct {
    double ms;
    double chipShow, chipPress;
    int emailChars, bullets;
    bool emailFocused, passwordFocused, caretOn;
    double signedIn;
  } cases[] = {
      {0, 0, 0, 0, 0, true, false, true, 0},
      {499, 0, 0, 0, 0, true, false, true, 0},
      {500, 0, 0, 0, 0, true, false, false, 0},
      {850, 0.5, 0, 0, 0, true, false, false, 0},
      {1800, 1, 0.5, 0, 0, true, false, false, 0},
      {1950, 1, 1, 1, 0, true, false, false, 0},
      {2100, 0.5, 0.5, 5, 0, true, false, true, 0},
      {2500, 0, 0, 16, 2, false, true, true, 0},
      {2960, 0, 0, 16, 12, false, false, false, 0},
      {3284, 0, 0, 16, 12, false, false, false, 0.5},
      {3500, 0, 0, 16, 12, false, false, true, 1},
      {5434 + 850, 0.5, 0, 0, 0, true, false, false, 0},  // the next cycle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const AutofillFrame f = autofillFrame(c.ms / 1000.0);
    EXPECT_NEAR(f.chipShow, c.chipShow, 1e-6);
    EXPECT_NEAR(f.chipPress, c.chipPress, 1e-6);
    EXPECT_EQ(f.emailText, kEmail.left(c.emailChars));
    EXPECT_EQ(f.passwordText, QString(c.bullets, QChar(0x2022)));
    EXPECT_EQ(f.emailFocused, c.emailFocused);
    EXPECT_EQ(f.passwordFocused, c.passwordFocused);
    EXPECT_EQ(f.caretOn, c.caretOn);
    EXPECT_NEAR(f.signedIn, c.signedIn, 1e-6);
  }
}

TEST(SyncProviderFrame, AlternatesProvidersAndFades) {
  const struct {
    std::optional<double> ms;
    const char* name;
    double opacity;
  } cases[] = {
      {std::nullopt, "Google Drive · OneDrive", 1},
      {0, "Google Drive", 1},  // the very first slot starts visible
      {100, "Google Drive", 1},
      {1499, "Google Drive", 1},
      {1625, "Google Drive", 0.5},
      {1750, "Google Drive", 0},
      {1760, "OneDrive", 0},
      {1885, "OneDrive", 0.5},
      {2010, "OneDrive", 1},
      {3520 + 125, "Google Drive", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms ? *c.ms : -1);
    const SyncProviderFrame f =
        syncProviderFrame(c.ms ? std::optional<double>(*c.ms / 1000.0) : std::nullopt);
    EXPECT_EQ(f.name, QString::fromUtf8(c.name));
    EXPECT_NEAR(f.opacity, c.opacity, 1e-6);
  }
}

TEST(SyncLocation, SplitsAtTheMarkerWhereverATranslationPutsIt) {
  const struct {
    QString formatted;
    QString before, after;
  } cases[] = {
      {QStringLiteral("Your vault is here: \u0001"), QStringLiteral("Your vault is here: "), QString()},
      {QStringLiteral("Kasanız \u0001 içinde"), QStringLiteral("Kasanız "), QStringLiteral(" içinde")},
      {QStringLiteral("no marker"), QStringLiteral("no marker"), QString()},
      {QStringLiteral("a\u0001b\u0001c"), QStringLiteral("a"), QStringLiteral("bc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatted.toStdString());
    const SyncLocationParts parts = splitSyncLocation(c.formatted);
    EXPECT_EQ(parts.before, c.before);
    EXPECT_EQ(parts.after, c.after);
  }
}

TEST(OnRing, PlacesTilesAroundTheFrameCentre) {
  const struct {
    int count;
    double radius, start, rotation;
    int index;
    double x, y;
  } cases[] = {
      {3, 58, 90, 0, 0, 114, 116 + 58},  // inner ring, first tile straight down
      {5, 102, 18, 0, 0, 114 + 102 * std::cos(18 * std::numbers::pi / 180),
       116 + 102 * std::sin(18 * std::numbers::pi / 180)},
      {7, 88, -90, 0, 0, 114, 116 - 88},  // platform ring, first badge at the top
      {4, 10, 0, 90, 1, 114 - 10, 116},   // rotation adds to the angle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<QPointF> centres = onRing(c.count, c.radius, c.start, c.rotation);
    ASSERT_EQ(int(centres.size()), c.count);
    EXPECT_NEAR(centres[size_t(c.index)].x(), c.x, 1e-9);
    EXPECT_NEAR(centres[size_t(c.index)].y(), c.y, 1e-9);
  }
}

TEST(OrbitMotion, StillFrameStandsAtStartAndRingsTurnAtTheirPeriods) {
  EXPECT_EQ(orbitOuterRotation(std::nullopt), 0);
  EXPECT_EQ(orbitInnerRotation(std::nullopt), 0);
  EXPECT_EQ(platformRingRotation(std::nullopt), 0);
  EXPECT_NEAR(orbitOuterRotation(40.0), -360, 1e-9);
  EXPECT_NEAR(orbitInnerRotation(13.0), 180, 1e-9);
  EXPECT_NEAR(platformRingRotation(12.0), 90, 1e-9);
  EXPECT_EQ(vaultCoreBreath(std::nullopt), 0);
  EXPECT_NEAR(vaultCoreBreath(0.0), 0, 1e-12);
  EXPECT_NEAR(vaultCoreBreath(1.7), 1, 1e-12);
  EXPECT_NEAR(vaultCoreBreath(3.4), 0, 1e-12);
}

TEST(SceneClock, RunsOnlyInViewWithAnimationsAndRestartsFromZero) {
  OnboardingSceneClock clock;
  clock.sync(/*active=*/false, /*animate=*/true);
  clock.tick(500);
  EXPECT_EQ(clock.time(), 0.0);  // a page out of view shows time 0
  clock.sync(true, true);
  clock.tick(400);
  clock.tick(350);
  EXPECT_EQ(clock.time(), 0.75);
  clock.sync(true, true);  // rebuilt with the same settings: keeps running
  EXPECT_EQ(clock.time(), 0.75);
  clock.sync(false, true);  // page left
  EXPECT_FALSE(clock.running());
  clock.sync(true, true);  // revisited: from zero
  EXPECT_EQ(clock.time(), 0.0);
  clock.tick(100);
  clock.sync(true, false);  // animations switched off: the still frame
  EXPECT_FALSE(clock.running());
  EXPECT_EQ(clock.time(), std::nullopt);
}

TEST(RiseIn, FadesWithDragAndEntrance) {
  const struct {
    double distance, entrance;
    bool followSwipe;
    double opacity, offset;
  } cases[] = {
      {0, 1, true, 1, 0},      {0.5, 1, true, 0.4, 7}, {0.5, 1, false, 1, 0},  // the scene stays in place
                                                                               // while its page is dragged
      {0.9, 1, true, 0, 12.6}, {0, 0, false, 0, 14},   {0, 0.5, true, 0.4, 7}, {1, 0.5, true, 0, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance * 10 + c.entrance);
    const RiseIn r = riseIn(c.distance, c.entrance, c.followSwipe);
    EXPECT_NEAR(r.opacity, c.opacity, 1e-9);
    EXPECT_NEAR(r.offsetY, c.offset, 1e-9);
  }
}

TEST(Curves, EndpointsAndShape) {
  EXPECT_NEAR(cubicCurve(0.22, 0.8, 0.24, 1.0, 0), 0, 1e-6);
  EXPECT_NEAR(cubicCurve(0.22, 0.8, 0.24, 1.0, 1), 1, 1e-6);
  EXPECT_GT(cubicCurve(0.22, 0.8, 0.24, 1.0, 0.3), 0.7);            // fast start, slow end
  EXPECT_NEAR(cubicCurve(0.25, 0.25, 0.75, 0.75, 0.4), 0.4, 1e-6);  // a straight line
  EXPECT_EQ(nextPageIndex(0, 5), 1);
  EXPECT_EQ(nextPageIndex(4, 5), 4);
}

TEST(CentredWrap, BreaksRowsBeforeTheEdgeAndCentresEachRow) {
  const struct {
    const char* name;
    std::vector<double> widths;
    std::vector<QRectF> expected;
  } cases[] = {
      {"one row", {60, 60, 60}, {{24, 0, 60, 24}, {90, 0, 60, 24}, {156, 0, 60, 24}}},
      {"exactly full", {114, 120}, {{0, 0, 114, 24}, {120, 0, 120, 24}}},
      {"third moves down", {100, 70, 110}, {{32, 0, 100, 24}, {138, 0, 70, 24}, {65, 30, 110, 24}}},
      {"each alone", {200, 200}, {{20, 0, 200, 24}, {20, 30, 200, 24}}},
      {"too wide narrows", {300, 40}, {{0, 0, 240, 24}, {100, 30, 40, 24}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<QRectF> rects = centredWrap(c.widths, 24, 240, 6, 6);
    ASSERT_EQ(rects.size(), c.expected.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(rects[i].x(), c.expected[i].x(), 1e-9);
      EXPECT_NEAR(rects[i].y(), c.expected[i].y(), 1e-9);
      EXPECT_NEAR(rects[i].width(), c.expected[i].width(), 1e-9);
      EXPECT_NEAR(rects[i].height(), c.expected[i].height(), 1e-9);
    }
  }
}

TEST(CipherChips, EveryChipIsWholeInsideTheSceneAndNoneOverlap) {
  const QString zeroKnowledge = englishAppLocalizations().onboardingZeroKnowledge();
  const QString noServer = englishAppLocalizations().onboardingNoServer();
  const struct {
    const char* name;
    QStringList labels;
  } cases[] = {
      {"shipped labels", {zeroKnowledge, QStringLiteral("AES-256"), noServer}},
      {"long translation", {QStringLiteral("Zero-Knowledge-Verschlüsselung"), QStringLiteral("AES-256"),
                            QStringLiteral("Keine Tresor-Server")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<QRectF> chips = cipherChipRects(c.labels);
    ASSERT_EQ(chips.size(), 3u);
    for (size_t i = 0; i < chips.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(chips[i].left(), 0);
      EXPECT_LE(chips[i].right(), 240 + 1e-9);
      EXPECT_GT(chips[i].width(), 20);  // the label keeps room inside the padding
      for (size_t j = 0; j < i; ++j) EXPECT_FALSE(chips[i].intersects(chips[j])) << j;
    }
  }
  // The long set cannot share one row: its last chip starts a row of its own.
  const std::vector<QRectF> longChips = cipherChipRects(cases[1].labels);
  EXPECT_GT(longChips.back().top(), longChips.front().top());
}

// The cipher scene's demo card draws its title on one line: a title that does not fit even at the smallest size
// ("Аккаунт стримингового сервиса") ends in an ellipsis inside its box instead of being cut at the box's edge.
TEST(CipherScene, ADemoTitleTooLongForItsLineEndsInAnEllipsis) {
  for (const char* code : {"en", "ru", "de"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    const QString title = appLocalizationsForLanguage(QString::fromLatin1(code)).onboardingDemoAccount();
    OnboardingSceneWidget scene(1);
    scene.resize(240, 240);
    kv::test::DrawnTextRecorder drawn(240, 240);
    scene.render(&drawn);
    const kv::test::DrawnTextRecorder::Run* shown = nullptr;
    for (const auto& run : drawn.runs) {
      const QString start = title.left(6);
      if (run.text.startsWith(start)) shown = &run;
    }
    ASSERT_NE(shown, nullptr) << drawn.text().toStdString();
    // The painter keeps a text to its box only where it overflows the box: then nothing may stand past its edge.
    if (shown->clip) {
      const double width = QFontMetricsF(shown->font).horizontalAdvance(shown->text);
      EXPECT_LE(shown->at.x() + width, shown->clip->right() + 1) << shown->text.toStdString();
    }
    if (shown->text != title) {
      EXPECT_TRUE(shown->text.endsWith(QChar(0x2026))) << shown->text.toStdString();
    }
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// The scenes' painted texts in Urdu hold their whole line: where the painter keeps a text to its box (it does
// so only where the text overflows it), the line as the Nastaliq face sets it stands inside the box, top and
// bottom. The sync lead-in, the fill chip and the cipher card's lines once stood in boxes of the Latin line.
TEST(OnboardingScenes, EveryPaintedTextHoldsItsWholeLineInUrdu) {
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("ur"), {}, {}});
  for (int index : {1, 2, 3}) {
    SCOPED_TRACE(index);
    OnboardingSceneWidget scene(index);
    scene.setLayoutDirection(Qt::RightToLeft);
    scene.resize(240, 240);
    kv::test::DrawnTextRecorder drawn(240, 240);
    scene.render(&drawn);
    ASSERT_FALSE(drawn.runs.isEmpty());
    for (const auto& run : drawn.runs) {
      if (!run.clip) continue;
      QTextLayout layout(run.text, run.font);
      layout.beginLayout();
      QTextLine line = layout.createLine();
      line.setLineWidth(1 << 20);
      layout.endLayout();
      EXPECT_GE(run.at.y() - line.ascent(), run.clip->top() - 0.5) << run.text.toStdString() << ": cut at its top";
      EXPECT_LE(run.at.y() + line.descent(), run.clip->bottom() + 0.5) << run.text.toStdString() << ": cut at its bottom";
    }
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// In Arabic the demo and autofill cards mirror: the cipher card's red tile at the right, and the fill chip's key
// tile (the accent's colour; the sign-in button above it spans the card alike on both sides) at the right too.
TEST(OnboardingScenes, TheDemoAndAutofillCardsMirrorInArabic) {
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("ar"), {}, {}});
  // Pixels near `colour` in the scene's left and right halves.
  const auto halves = [](int index, Qt::LayoutDirection direction, const QColor& colour) {
    OnboardingSceneWidget scene(index);
    scene.setLayoutDirection(direction);
    scene.resize(240, 240);
    const QImage image = scene.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    std::pair<int, int> counts{0, 0};
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        const int off = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue());
        if (off < 40) (x < image.width() / 2 ? counts.first : counts.second) += 1;
      }
    }
    return counts;
  };
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    const bool rtl = direction == Qt::RightToLeft;
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    const auto [tileLeft, tileRight] = halves(1, direction, QColor::fromRgb(0xE5484D));
    EXPECT_GT(rtl ? tileRight : tileLeft, 200) << "the demo card's tile at the start";
    EXPECT_EQ(rtl ? tileLeft : tileRight, 0) << "no tile at the end";
    const auto [keyLeft, keyRight] = halves(3, direction, QColor::fromRgba(kOnboardingAccent));
    EXPECT_GT(rtl ? keyRight - keyLeft : keyLeft - keyRight, 300) << "the fill chip's key at the start";
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}
}  // namespace
}  // namespace kv::onboarding
