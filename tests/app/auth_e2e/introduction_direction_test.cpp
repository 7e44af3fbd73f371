// The introduction's "next" button in the program as it starts: its chevron stands after the label and points the
// way the chosen language reads, to the right in English and to the left in Arabic and Urdu, after a change of
// language in the introduction's own menu too.

#include "tests/app/auth_e2e/app_run_fixture.h"


#include "app/features/onboarding/onboarding_scenes.h"
#include "app/state/appearance_settings.h"
#include "app/ui/theme/material_icons.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

// For each column of a picture, how tall the span of its pixels holding ink of about `ink`'s colour is: a chevron's
// open side spans its whole height, its tip a few pixels.
QList<int> inkPerColumn(const QImage& image, const QColor& ink) {
  QList<int> out(image.width(), 0);
  for (int x = 0; x < image.width(); ++x) {
    int top = -1;
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      const int off = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue());
      if (c.alpha() > 128 && off < 120) {
        if (top < 0) top = y;
        out[x] = y - top + 1;
      }
    }
  }
  return out;
}

// The runs of inked columns, parted by gaps of at least three blank columns.
QList<QList<int>> inkRuns(const QList<int>& columns) {
  QList<QList<int>> runs;
  int blank = 3;
  for (const int n : columns) {
    if (n == 0) {
      ++blank;
      continue;
    }
    if (blank >= 3) runs.append(QList<int>());
    blank = 0;
    runs.last().append(n);
  }
  return runs;
}

bool sameShape(const QList<int>& a, const QList<int>& b) {
  if (std::abs(int(a.size()) - int(b.size())) > 1) return false;
  int off = 0;
  for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) off += std::abs(a.at(i) - b.at(i));
  return off <= int(a.size()) * 2;
}

// A language of the introduction and whether it reads from the right.
struct Step {
  const char* code;
  bool leftward;
};

class IntroductionDirectionTest : public test::AppRunTest {
 protected:
  void chooseInMenu(const QString& code) {
    chooseIntroductionLanguage(code);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), code);
  }
};

TEST_F(IntroductionDirectionTest, TheNextChevronStandsAfterTheLabelAndPointsTheWayTheLanguageReads) {
  launch();
  slot->resize(1280, 800);
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (const Step& step : {Step{"en", false}, Step{"ar", true}, Step{"ur", true}, Step{"en", false}}) {
    SCOPED_TRACE(step.code);
    if (QString::fromLatin1(step.code) != scope->read(localeProvider).state().canonicalLanguageCode()) {
      chooseInMenu(QString::fromLatin1(step.code));
    }
    auto* next = find<QPushButton>("onboarding_next");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), appLocalizationsForLanguage(QString::fromLatin1(step.code)).next());
    // The icon is the chevron that points the way of the language's reading ...
    const QColor accent = QColor::fromRgba(onboarding::kOnboardingAccent);
    const QImage drawnIcon = next->icon().pixmap(15, 15).toImage();
    EXPECT_EQ(drawnIcon, MaterialIcons::icon(u"chevron_right", 15, accent).pixmap(15, 15).toImage());
    const QList<int> icon = inkRuns(inkPerColumn(drawnIcon, accent)).value(0);
    ASSERT_FALSE(icon.isEmpty());
    const QList<int> rightward =
        inkRuns(inkPerColumn(MaterialIcons::icon(step.leftward ? u"chevron_left" : u"chevron_right", 15, accent)
                                 .pixmap(15, 15)
                                 .toImage(),
                             accent))
            .value(0);
    // ... (right in English, left in Arabic and Urdu: the mirror image of the glyph the other way) ...
    QList<int> mirrored(icon.rbegin(), icon.rend());
    EXPECT_TRUE(sameShape(rightward, step.leftward ? mirrored : icon));
    // ... and it stands after the label: the picture's last run of ink in the reading direction.
    const QList<QList<int>> runs = inkRuns(inkPerColumn(next->grab().toImage(), accent));
    ASSERT_GE(runs.size(), 2);
    EXPECT_TRUE(sameShape(step.leftward ? runs.first() : runs.last(), icon));
    EXPECT_FALSE(sameShape(step.leftward ? runs.last() : runs.first(), icon));
    const QString folder = QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/rtl"));
    QDir().mkpath(folder);
    next->window()->grab().save(QStringLiteral("%1/%2_introduction.png").arg(folder, QString::fromLatin1(step.code)));
  }
}

// The page dots fill from where the language's lines start: the current page's wide dot is the first at the left
// in English and the first at the right in Arabic and Urdu.
TEST_F(IntroductionDirectionTest, ThePageDotsStartWhereTheLanguageReadsFrom) {
  launch();
  slot->resize(1280, 800);
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (const Step& step : {Step{"en", false}, Step{"ar", true}, Step{"ur", true}}) {
    SCOPED_TRACE(step.code);
    if (QString::fromLatin1(step.code) != scope->read(localeProvider).state().canonicalLanguageCode()) {
      chooseInMenu(QString::fromLatin1(step.code));
    }
    auto* dots = find<QWidget>("onboarding_dots");
    ASSERT_NE(dots, nullptr);
    const QColor accent = QColor::fromRgba(onboarding::kOnboardingAccent);
    const QImage drawn = dots->grab().toImage();
    // The wide accent dot of page one: where its ink lies.
    const QList<QList<int>> runs = inkRuns(inkPerColumn(drawn, accent));
    ASSERT_FALSE(runs.isEmpty());
    const QList<int> columns = inkPerColumn(drawn, accent);
    int first = -1;
    int last = -1;
    for (int x = 0; x < int(columns.size()); ++x) {
      if (columns.at(x) == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    ASSERT_GE(first, 0);
    if (step.leftward) {
      EXPECT_GT(last, drawn.width() - 3) << "the current page's dot is not at the right";
      EXPECT_GT(first, drawn.width() / 2);
    } else {
      EXPECT_LT(first, 3) << "the current page's dot is not at the left";
      EXPECT_LT(last, drawn.width() / 2);
    }
  }
}

}  // namespace
}  // namespace kv
