// Every offered language through the real app at the narrow width (420 px): the introduction's pages, the set-up
// form, the recovery key, the narrow list, the item editor, settings, the trash and the unlock screen hold every
// text's whole lines in the faces that draw them (Urdu's Nastaliq stands far taller than the text font), their
// labels and buttons hold their texts, and the introduction's wrapped texts are painted down to their last line.
// Each screen is drawn into the build folder (screenshots/lines/<language>_<screen>_420.png), the introduction's
// last page at 1280 px too.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMap>
#include <QScrollArea>
#include <QTextLayout>

#include "app/features/vault/vault_screen.h"
#include "app/services/trash_service.h"
#include "app/state/appearance_settings.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/glyph_faces.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

using test::kPassword;

// The lowest row of a picture that differs from its first pixel's colour; -1 when none does.
int lowestInkRow(const QImage& image) {
  const QColor ground = image.pixelColor(0, 0);
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != ground) return y;
    }
  }
  return -1;
}

// The top of the last line `label` breaks its text into at its width, as Qt lays a wrapped label out.
int lastLineTop(const QLabel& label) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  option.setTextDirection(label.layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0, top = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.contentsRect().width());
    top = y;
    y += line.height();
  }
  layout.endLayout();
  return int(top);
}

// How many rows the lowest band of ink in a picture spans, up to the first three blank rows above it.
int lowestInkBand(const QImage& image) {
  const QColor ground = image.pixelColor(0, 0);
  int band = 0, blank = 0;
  for (int y = image.height() - 1; y >= 0 && blank < 3; --y) {
    bool inked = false;
    for (int x = 0; x < image.width() && !inked; ++x) inked = image.pixelColor(x, y) != ground;
    if (inked) {
      band += blank + 1;
      blank = 0;
    } else if (band > 0) {
      ++blank;
    }
  }
  return band;
}

// The columns of a picture holding ink of about `ink`'s colour: their first and last.
std::pair<int, int> inkColumns(const QImage& image, const QColor& ink) {
  int first = image.width(), last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 90) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

class TranslatedNarrowLinesTest : public test::AppRunTest, public ::testing::WithParamInterface<QString> {
 protected:
  static constexpr int kNarrow = 420;
  static constexpr int kHeight = 800;

  void typeInto(const char* field, const QString& text) {
    QWidget* edit = shown(QString::fromLatin1(field));
    ASSERT_NE(edit, nullptr) << field;
    edit->setFocus();
    QTest::keyClicks(edit, text);
  }
  void press(const char* name) {
    ASSERT_TRUE(untilShown(QString::fromLatin1(name))) << name;
    QWidget* target = shown(QString::fromLatin1(name));
    for (QWidget* p = target->parentWidget(); p != nullptr; p = p->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(target);
    }
    settle();
    tap(target);
  }
  void check(const QString& screen, int width = kNarrow) {
    const QString variant = QStringLiteral("%1_%2_%3").arg(GetParam(), screen).arg(width);
    SCOPED_TRACE(variant.toStdString());
    const QString folder =
        QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/lines"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(slot->grab().save(QStringLiteral("%1/%2.png").arg(folder, variant)));
    test::LayoutCheckOptions options;
    options.wholeLines = true;
    // Shortened by design: the search chip's query and the field lists of the template rows.
    options.elidingLabels = {QStringLiteral("vault_search_chip_text"), QStringLiteral("picker_tile_subtitle")};
    const QStringList faults = test::layoutFaults(slot.get(), options);
    EXPECT_TRUE(faults.isEmpty()) << variant.toStdString() << ":\n  "
                                  << faults.join(QStringLiteral("\n  ")).toStdString();
  }
  // The open page's title and subtitle are painted down to their last line.
  void expectWholeParagraphs(int page) {
    for (const char* part : {"title", "subtitle"}) {
      QWidget* text = shown(QStringLiteral("onboarding_page_text_%1").arg(page));
      ASSERT_NE(text, nullptr);
      const QList<QLabel*> labels = text->findChildren<QLabel*>();
      ASSERT_EQ(labels.size(), 2);
      QLabel* label = labels.at(QByteArray(part) == "title" ? 0 : 1);
      const int lowest = lowestInkRow(label->grab().toImage());
      EXPECT_GE(lowest, lastLineTop(*label)) << part << " of page " << page << ": \"" << label->text().toStdString()
                                             << "\" is painted down to row " << lowest << " of " << label->height();
    }
  }
};

TEST_P(TranslatedNarrowLinesTest, TheNarrowScreensHoldEveryLineWhole) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  slot->resize(kNarrow, kHeight);
  settle();
  // Chosen in the introduction's own menu, so it stays chosen past the introduction.
  chooseIntroductionLanguage(GetParam());
  // Arabic, Urdu, Bengali and Hindi are drawn in the faces they are written in.
  const QMap<QString, QString> faces{{QStringLiteral("ar"), QStringLiteral("Noto Naskh Arabic")},
                                     {QStringLiteral("ur"), QStringLiteral("Noto Nastaliq Urdu")},
                                     {QStringLiteral("bn"), QStringLiteral("Noto Sans Bengali")},
                                     {QStringLiteral("hi"), QStringLiteral("Noto Sans Devanagari")}};
  if (faces.contains(GetParam())) {
    QWidget* text = shown(QStringLiteral("onboarding_page_text_0"));
    ASSERT_NE(text, nullptr);
    for (QLabel* label : text->findChildren<QLabel*>()) {
      const QStringList drawn = test::facesDrawing(label->text(), label->font());
      EXPECT_TRUE(drawn.contains(faces.value(GetParam()), Qt::CaseInsensitive))
          << label->text().toStdString() << " drawn in " << drawn.join(u',').toStdString();
    }
  }
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(page);
    check(QStringLiteral("onboarding_%1").arg(page));
    expectWholeParagraphs(page);
    if (page < 4) click(find<QPushButton>("onboarding_next"));
  }
  // The last page at the desktop width too, where a desktop user meets it.
  slot->resize(1280, kHeight);
  settle();
  check(QStringLiteral("onboarding_4"), 1280);
  expectWholeParagraphs(4);
  slot->resize(kNarrow, kHeight);
  settle();
  ASSERT_TRUE(untilShown(QStringLiteral("onboarding_create_vault")));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  ASSERT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), GetParam());
  check(QStringLiteral("setup"));

  setMasterPassword();
  ASSERT_FALSE(HasFatalFailure());
  check(QStringLiteral("recovery_key"));
  click(find<QWidget>("recoveryKeyBox"));
  confirmRecoveryKey();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
    QWidget* sheet = shown(QStringLiteral("help_sheet_all_topics"));
    sheet->setFocus();
    settle();
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    ASSERT_TRUE(untilGone(QStringLiteral("help_sheet_all_topics")));
  }

  // The editor of a new login, saved so the list shows a row.
  press("vault_add_button");
  press("category_tile_credential");
  // The template picker's category chips scroll sideways: the first of them shows where the row begins.
  ASSERT_TRUE(untilShown(QStringLiteral("template_chip_social")));
  check(QStringLiteral("template_picker"));
  {
    QWidget* chip = shown(QStringLiteral("template_chip_social"));
    auto* area = qobject_cast<QScrollArea*>(shown(QStringLiteral("template_picker_chip_scroll")));
    ASSERT_NE(area, nullptr);
    const QRect inView(chip->mapTo(area->viewport(), QPoint(0, 0)), chip->size());
    EXPECT_TRUE(area->viewport()->rect().contains(inView))
        << "first chip at " << inView.x() << ".." << inView.right() << " of " << area->viewport()->width();
  }
  press("template_manual_entry");
  ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
  check(QStringLiteral("editor"));
  // The floating Save button holds its check and its label together in its middle, in either direction.
  {
    auto* save = qobject_cast<QPushButton*>(shown(QStringLiteral("add_item_save")));
    ASSERT_NE(save, nullptr);
    const auto [first, last] = inkColumns(save->grab().toImage(), Qt::white);
    ASSERT_LT(first, last);
    EXPECT_LT(std::abs((first + last) / 2 - save->width() / 2), save->width() / 20)
        << "ink from " << first << " to " << last << " of " << save->width();
  }
  typeInto("field-title", QStringLiteral("Mail & calendar"));
  typeInto("field-username", QStringLiteral("ann@example.com"));
  typeInto("field-password", QString::fromLatin1(kPassword));
  press("add_item_save");
  ASSERT_TRUE(untilGone(QStringLiteral("add_item_screen")));
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  ASSERT_TRUE(until([&] { return vault->listState().items().size() == 1; }));
  // The first saved item brings the offer to import from a browser: checked, then declined.
  if (untilShown(QStringLiteral("import_suggestion_secondary"))) {
    check(QStringLiteral("import_offer"));
    press("import_suggestion_secondary");
    ASSERT_TRUE(untilGone(QStringLiteral("import_suggestion_sheet")));
  }
  check(QStringLiteral("list"));
  // The tab bar paints its labels under their icons: each is drawn whole, not cut to a sliver.
  for (const char* tab : {"home_tab_vault", "home_tab_generator", "home_tab_settings"}) {
    auto* item = qobject_cast<QAbstractButton*>(shown(QString::fromLatin1(tab)));
    ASSERT_NE(item, nullptr) << tab;
    EXPECT_GE(lowestInkBand(item->grab().toImage()), 7) << tab << " \"" << item->text().toStdString() << "\"";
  }

  press("home_tab_settings");
  ASSERT_TRUE(untilShown(QStringLiteral("settings_manage_tags_tile")));
  check(QStringLiteral("settings"));
  // The trash with the saved login in it: the row's glyph buttons and the button that empties the trash.
  ASSERT_TRUE(test::await(scope->readShared(trashServiceProvider)->moveToTrash(vault->listState().items().front().id)));
  press("settings_trash_tile");
  ASSERT_TRUE(untilShown(QStringLiteral("trash_empty_button")));
  check(QStringLiteral("trash"));
  press("trash_back_button");
  ASSERT_TRUE(untilGone(QStringLiteral("trash_empty_button")));
  press("home_tab_vault");

  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_TRUE(untilShown(QStringLiteral("authForgotPasswordButton")));
  check(QStringLiteral("unlock"));
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, TranslatedNarrowLinesTest,
                         ::testing::ValuesIn([] {
                           std::vector<QString> out;
                           for (const AppLocale& l : supportedAppLocales()) out.push_back(l.languageCode);
                           return out;
                         }()),
                         [](const auto& info) { return info.param.toStdString(); });

}  // namespace
}  // namespace kv
