// The narrow layout below the desktop width, through the real program: the bottom tab bar's labels inside their
// buttons in Arabic, side by side at 600 px and stacked at 420; the set-up column centred at 600 px with its
// warning paragraph whole, also once an error line shows.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/l10n/localization_scope.h"
#include "app/ui/theme/semantic_colors.h"

namespace kv {
namespace {

using test::kPassword;

// The columns and rows of `image` that hold ink near `ink` (or `other`).
struct Extent {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  bool empty() const { return right < 0; }
};
Extent inkExtent(const QImage& image, const QColor& ink, const QColor& other) {
  Extent e;
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
  };
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (!near(c, ink) && !near(c, other)) continue;
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
    }
  }
  return e;
}

class NarrowLayoutTest : public test::AppRunTest {
 protected:
  void setWidth(int width) {
    slot->resize(width, 800);
    settle();
  }
  static void useLanguage(const char* code) {
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    settle();
  }
};

TEST_F(NarrowLayoutTest, TheTabLabelsStandInsideTheirButtonsInArabic) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  declineImportOffer();
  useLanguage("ar");
  for (int width : {600, 420}) {
    SCOPED_TRACE(width);
    setWidth(width);
    for (const char* name : {"home_tab_vault", "home_tab_generator", "home_tab_settings"}) {
      SCOPED_TRACE(name);
      QWidget* tab = shown(QString::fromLatin1(name));
      ASSERT_NE(tab, nullptr);
      ASSERT_TRUE(tab->isRightToLeft());
      const KvSemanticColors kv = KvThemeBuildContext::kv(tab);
      const QImage image = tab->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      // The icon and the label are drawn in the same colour: the ink spans both, beside each other or stacked.
      const Extent ink = inkExtent(image, kv.accent(), kv.textSecondary());
      ASSERT_FALSE(ink.empty());
      const int iconSize = 24;
      EXPECT_GT(std::max(ink.right - ink.left, ink.bottom - ink.top), iconSize + 6) << "the label's ink is missing";
      EXPECT_GE(ink.left, 1);
      EXPECT_LE(ink.right, image.width() - 2);
    }
  }
  useLanguage("en");
}

TEST_F(NarrowLayoutTest, TheSetUpColumnIsCentredAt600AndItsWarningIsWhole) {
  openSetUp();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* language : {"en", "ar", "ur"}) {
    SCOPED_TRACE(language);
    useLanguage(language);
    for (bool withError : {false, true}) {
      SCOPED_TRACE(withError ? "with an error line" : "without an error line");
      setWidth(600);
      if (withError) {
        // Two passwords that differ: the form says so in its error line.
        QTest::keyClicks(find<QLineEdit>("authPasswordField"), QString::fromLatin1(kPassword));
        QTest::keyClicks(find<QLineEdit>("authConfirmField"), QStringLiteral("Other-Password-12!"));
        click(mainButton());
        ASSERT_TRUE(find<QLabel>("authErrorLine")->isVisible());
      }
      QLineEdit* field = find<QLineEdit>("authPasswordField");
      ASSERT_NE(field, nullptr);
      QWidget* column = field->parentWidget()->parentWidget();
      // Centred in the page's view, beside its scroll bar.
      QWidget* view = column;
      while (view && view->objectName() != QStringLiteral("qt_scrollarea_viewport")) view = view->parentWidget();
      ASSERT_NE(view, nullptr);
      const QPoint at = column->mapTo(view, QPoint(0, 0));
      const int leftGap = at.x(), rightGap = view->width() - (at.x() + column->width());
      EXPECT_GT(leftGap, 24) << "the column hugs the edge";
      EXPECT_LE(std::abs(leftGap - rightGap), 2) << "gaps " << leftGap << " and " << rightGap;
      auto* warning = find<QLabel>("authRecoveryWarning");
      ASSERT_NE(warning, nullptr);
      EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()))
          << "the paragraph needs " << warning->heightForWidth(warning->width()) << " at " << warning->width();
      find<QLineEdit>("authPasswordField")->clear();
      find<QLineEdit>("authConfirmField")->clear();
      settle();
    }
  }
  useLanguage("en");
}

}  // namespace
}  // namespace kv
