// A line's size measured before its text is first drawn still holds once it has been drawn: widgets take their
// sizes from a measure at build time, and a line that grows by the time it is painted is cut short. Urdu in the
// shipped text face falls back to Nastaliq, whose joined letters showed it most.
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/theme/app_fonts.h"
#include "platform/ui/text_line.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QWidget>

namespace kv {
namespace {

class PaintedLine final : public QWidget {
 public:
  PaintedLine(QString text, QFont font) : text_(std::move(text)), font_(std::move(font)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.drawText(QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
  QFont font_;
};

TEST(TextLineTest, ALinesWidthIsTheSameBeforeAndAfterItIsFirstDrawn) {
  if (loadAppFonts(kv::test::binaryPath(QStringLiteral("assets/fonts"))).isEmpty()) {
    GTEST_SKIP() << "no font files in this build";
  }
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Nastaliq Urdu"))) GTEST_SKIP() << "no Nastaliq face";
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("ur")));
  struct Case {
    const char* name;
    QFont font;
    QString text;
  };
  const QList<Case> cases = {
      {"segment label", DeskText::base(12.5, 600), QStringLiteral("سیکیورٹی")},
      {"pill", DeskText::base(11, 600), QStringLiteral("کئی آئٹمز میں استعمال")},
      {"key cap", DeskText::mono(10.5, 500), QStringLiteral("Ctrl سیکیورٹی")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QSizeF before = ui::lineSizeOf(c.text, c.font);
    PaintedLine line(c.text, c.font);
    line.resize(int(before.width()) + 24, 40);
    line.show();
    line.grab();
    QApplication::processEvents();
    const QSizeF after = ui::lineSizeOf(c.text, c.font);
    EXPECT_EQ(after.width(), before.width());
    EXPECT_EQ(after.height(), before.height());
  }
  LocalizationScope::instance().setLocale(AppLocale::fromTag(QStringLiteral("en")));
}

}  // namespace
}  // namespace kv
