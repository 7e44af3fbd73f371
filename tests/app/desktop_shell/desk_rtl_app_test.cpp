// Arabic and Urdu chosen in the settings of the program as it runs at 1280 px: the item table mirrors its columns,
// header and rows alike, with what it paints; dates are written in ASCII digits; the pane follows the change and
// its status pills hold the whole of the taller letters; and a change between the two languages draws the open
// screens in the new language's letter face. Pictures go to the build folder
// (screenshots/rtl/<language>_desktop_table.png, <language>_desktop_pills.png).
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QComboBox>
#include <QScrollBar>
#include <QTextLayout>

#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/settings/settings_screen.h"
#include "app/state/appearance_settings.h"
#include "app/features/desktop_shell/desk_overlays.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/vault_tags.h"
#include "app/services/trash_service.h"
#include "tests/support/drawn_text.h"
#include "tests/support/glyph_faces.h"
#include "tests/support/pixels.h"

namespace kv::test {
namespace {

constexpr int kItems = 24;

// The columns of a picture holding ink that `wanted` accepts; (width, -1) when none does.
std::pair<int, int> inkColumns(const QImage& image, const std::function<bool(const QColor&)>& wanted) {
  int left = image.width();
  int right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (wanted(image.pixelColor(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

// The colour most of a picture is: the ground its ink stands on.
QColor groundOf(const QImage& image) { return QColor::fromRgba(commonestColour(image)); }

// Whether a text holds digits other than ASCII ones (Arabic-Indic, Urdu's, Devanagari).
bool ownDigits(const QString& text) {
  for (const QChar c : text) {
    if (c.isDigit() && (c.unicode() < u'0' || c.unicode() > u'9')) return true;
  }
  return false;
}

// The height a word-wrapped label's text takes at the label's width, each line as high as the faces drawing it.
int neededHeight(const QLabel* label) {
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    height += line.height();
  }
  layout.endLayout();
  return int(std::ceil(height));
}

// The runs a painter drew whose line, as the faces that draw them stand (Urdu's Nastaliq far taller than the
// font), reaches out of the box the painter kept them to: their ink is cut there. A painter keeps a text to its
// box only where the text overflows it.
QStringList cutRuns(const DrawnTextRecorder& drawn) {
  QStringList cut;
  for (const DrawnTextRecorder::Run& run : drawn.runs) {
    if (!run.clip || run.text.trimmed().isEmpty()) continue;
    QTextLayout layout(run.text, run.font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1 << 20);
    layout.endLayout();
    const double top = run.at.y() - line.ascent();
    const double bottom = run.at.y() + line.descent();
    if (top < run.clip->top() - 1 || bottom > run.clip->bottom() + 1) {
      cut << QStringLiteral("%1: line %2..%3 in box %4..%5")
                 .arg(run.text)
                 .arg(top, 0, 'f', 1)
                 .arg(bottom, 0, 'f', 1)
                 .arg(run.clip->top(), 0, 'f', 1)
                 .arg(run.clip->bottom(), 0, 'f', 1);
    }
  }
  return cut;
}

// Letters typed into a widget one key at a time, as a keyboard of their script sends them.
void typeLetters(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// What a widget paints, its children's painting included.
std::unique_ptr<DrawnTextRecorder> drawnBy(QWidget* widget) {
  auto drawn = std::make_unique<DrawnTextRecorder>(std::max(1, widget->width()), std::max(1, widget->height()));
  widget->render(drawn.get());
  return drawn;
}

// What a list's delegate paints for one row, in the row's place and direction.
std::unique_ptr<DrawnTextRecorder> drawnRow(QAbstractItemView* view, const QModelIndex& index) {
  const QRect rect = view->visualRect(index);
  auto drawn = std::make_unique<DrawnTextRecorder>(std::max(1, view->viewport()->width()), std::max(1, rect.bottom() + 1));
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.rect = rect;
  option.widget = view;
  {
    QPainter painter(drawn.get());
    view->itemDelegate()->paint(&painter, option, index);
  }
  return drawn;
}

class DeskRtlAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    // Enough rows for the table's scroll bar.
    for (int i = 0; i < kItems; ++i) {
      storeItem(QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Item %1").arg(i),
                QStringLiteral("user%1").arg(i), i % 2 ? QStringLiteral("correct-Horse-battery-staple-9") : QStringLiteral("pw"),
                i == 0 ? QStringList{QStringLiteral("Work")} : QStringList{});
    }
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == kItems; }));
    widen(1280);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }
  DeskButton* toolButton(const char* name) const {
    return shell()->toolbar()->findChild<DeskButton*>(QString::fromLatin1(name));
  }
  void showTable() {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    ASSERT_NE(toggle, nullptr);
    tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
    ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  }
  static QString shot(const QString& name) {
    const QString folder = QDir(binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/rtl"));
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2.png").arg(folder, name);
  }
  void checkMirroredTable(const QString& code);
  // The table's header cells and the cells of a row, in column order.
  std::pair<QList<QWidget*>, QList<QWidget*>> columns() const {
    DeskItemTable* table = shell()->itemTable();
    DeskTableRow* row = table->rowOf(QStringLiteral("i01"));
    if (!row) return {};
    const auto inLayoutOrder = [](QWidget* box) {
      QList<QWidget*> out;
      for (int i = 0; box && box->layout() && i < box->layout()->count(); ++i) {
        if (QWidget* w = box->layout()->itemAt(i)->widget()) out.append(w);
      }
      return out;
    };
    QWidget* name = table->findChild<QWidget*>(QStringLiteral("desk_th_name"));
    return {inLayoutOrder(name ? name->parentWidget() : nullptr), inLayoutOrder(row->cells())};
  }
  void checkWholePills(const QString& code);
};

// A widget's left and right edges in the table's coordinates.
std::pair<int, int> edges(QWidget* w, QWidget* table) {
  const QPoint at = w->mapTo(table, QPoint(0, 0));
  return {at.x(), at.x() + w->width()};
}

void DeskRtlAppTest::checkMirroredTable(const QString& code) {
  SCOPED_TRACE(code.toStdString());
  DeskItemTable* table = shell()->itemTable();
  ASSERT_EQ(table->layoutDirection(), Qt::RightToLeft);
  // The scroll bar stands on the left, and the header's columns sit over the rows' all the same.
  const QScrollBar* bar = table->body()->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_LT(bar->mapTo(table, QPoint(0, 0)).x(), table->width() / 2);
  DeskTableRow* row = table->rowOf(QStringLiteral("i01"));
  ASSERT_NE(row, nullptr);
  const auto [heads, cells] = columns();
  ASSERT_EQ(cells.size(), 6);
  ASSERT_EQ(heads.size(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edges(heads.at(i), table), edges(cells.at(i), table));
    // The first column at the right, each next one to the left of the one before.
    if (i > 0) {
      EXPECT_EQ(edges(cells.at(i), table).second, edges(cells.at(i - 1), table).first);
    }
  }
  // The check boxes stand right of the name column, header and row alike; the picture right of the title.
  const int nameRight = edges(cells.at(0), table).second;
  EXPECT_GE(edges(row->checkBox(), table).first, nameRight);
  EXPECT_GE(edges(table->checkAll(), table).first, nameRight);
  EXPECT_EQ(edges(row->checkBox(), table), edges(table->checkAll(), table));
  QLabel* title = row->cellLabel(0);
  auto* avatar = title->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0);
  ASSERT_NE(avatar, nullptr);
  EXPECT_GE(edges(avatar, table).first, edges(title, table).second);

  // The change dates are written in ASCII digits, as every text of the language is.
  EXPECT_TRUE(row->cellLabel(5)->text().contains(QStringLiteral("2023"))) << row->cellLabel(5)->text().toStdString();
  EXPECT_FALSE(ownDigits(row->cellLabel(5)->text()));

  // The sorted column's label is drawn at its start, the right, and its arrow after it, on the label's left.
  QWidget* name = table->findChild<QWidget*>(QStringLiteral("desk_th_name"));
  ASSERT_NE(name, nullptr);
  const QImage drawn = name->grab().toImage();
  const QColor ground = drawn.pixelColor(drawn.width() / 2, 0);
  const auto [textLeft, textRight] = inkColumns(drawn, [&](const QColor& c) {
    return c.hsvSaturation() < 60 && std::abs(c.lightness() - ground.lightness()) > 40;
  });
  const auto [arrowLeft, arrowRight] = inkColumns(drawn, [](const QColor& c) { return c.hsvSaturation() > 120; });
  const int textWidth = QFontMetrics(DeskText::base(11.5, 600)).horizontalAdvance(appLocalizationsForLanguage(code).deskColName());
  EXPECT_NEAR(textRight, name->width() - 10, 2) << textLeft << ".." << textRight << " of " << name->width();
  EXPECT_NEAR(textRight - textLeft + 1, textWidth, 3);
  ASSERT_GE(arrowRight, 0) << "no arrow";
  EXPECT_LT(arrowRight, textLeft);
  EXPECT_GT(arrowLeft, textLeft - 20);
  EXPECT_TRUE(shell()->window()->grab().save(shot(code + QStringLiteral("_desktop_table"))));
}

TEST_F(DeskRtlAppTest, TheTableMirrorsItsColumnsHeaderRowsAndPaintedPartsInArabicAndUrdu) {
  speakInSettings(QStringLiteral("ar"));
  ASSERT_EQ(shell()->layoutDirection(), Qt::RightToLeft);
  showTable();
  checkMirroredTable(QStringLiteral("ar"));
  speakInSettings(QStringLiteral("ur"));
  ASSERT_TRUE(shell()->itemTable()->isVisible());
  checkMirroredTable(QStringLiteral("ur"));
  // Back in English the same table reads left to right again, its header clear of the bar on the right.
  speakInSettings(QStringLiteral("en"));
  DeskItemTable* table = shell()->itemTable();
  ASSERT_EQ(table->layoutDirection(), Qt::LeftToRight);
  EXPECT_GT(table->body()->verticalScrollBar()->mapTo(table, QPoint(0, 0)).x(), table->width() / 2);
  const auto [heads, cells] = columns();
  ASSERT_EQ(cells.size(), 6);
  ASSERT_EQ(heads.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(edges(heads.at(i), table), edges(cells.at(i), table)) << i;
    if (i > 0) {
      EXPECT_EQ(edges(cells.at(i), table).first, edges(cells.at(i - 1), table).second) << i;
    }
  }
}

// Every status pill of the pane's security card is as high as its text's lines in the faces that draw them, Urdu's
// Nastaliq taller than the text font, and holds the text inside its rounded box.
void DeskRtlAppTest::checkWholePills(const QString& code) {
  SCOPED_TRACE(code.toStdString());
  QTest::mouseClick(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre(QStringLiteral("i00")));
  settle();
  ASSERT_TRUE(untilShown(QStringLiteral("desk_sec_security")));
  QWidget* card = shown(QStringLiteral("desk_sec_security"));
  // The pane open through the change speaks the new language.
  QStringList texts;
  for (QLabel* label : shell()->detailPane()->findChildren<QLabel*>()) {
    if (label->isVisible()) texts << label->text();
  }
  EXPECT_TRUE(texts.contains(appLocalizationsForLanguage(code).deskSecSecurity())) << texts.join(u'|').toStdString();
  int pills = 0;
  for (QLabel* text : card->findChildren<QLabel*>(QStringLiteral("desk_pill_label"))) {
    if (!text->isVisible()) continue;
    ++pills;
    SCOPED_TRACE(text->text().toStdString());
    QWidget* pill = text->parentWidget();
    EXPECT_GE(text->height(), neededHeight(text)) << "room " << text->height();
    const QRect inside = text->geometry();
    EXPECT_TRUE(pill->rect().adjusted(0, 2, 0, -2).contains(inside))
        << inside.y() << "+" << inside.height() << " in " << pill->height();
  }
  EXPECT_GE(pills, 3);
  // The dates of the information card in ASCII digits.
  QWidget* info = shown(QStringLiteral("desk_sec_info"));
  ASSERT_NE(info, nullptr);
  int dates = 0;
  for (QLabel* label : info->findChildren<QLabel*>()) {
    if (!label->isVisible() || !label->text().contains(QStringLiteral("2023"))) continue;
    ++dates;
    EXPECT_FALSE(ownDigits(label->text())) << label->text().toStdString();
  }
  EXPECT_GE(dates, 2);
  EXPECT_TRUE(shell()->window()->grab().save(shot(code + QStringLiteral("_desktop_pills"))));
}

TEST_F(DeskRtlAppTest, TheSecurityCardsPillsHoldTheirWholeTextInUrduAndArabic) {
  speakInSettings(QStringLiteral("ur"));
  checkWholePills(QStringLiteral("ur"));
  speakInSettings(QStringLiteral("ar"));
  checkWholePills(QStringLiteral("ar"));
}

// Arabic and Urdu share their letters but not their face: after a change from one to the other in settings, the
// shell that stayed open draws its texts in the new language's face, Naskh for Arabic and Nastaliq for Urdu.
TEST_F(DeskRtlAppTest, AChangeBetweenArabicAndUrduDrawsTheOpenShellInTheNewFace) {
  const std::pair<const char*, const char*> steps[] = {
      {"ar", "noto naskh arabic"}, {"ur", "noto nastaliq urdu"}, {"ar", "noto naskh arabic"}};
  for (const auto& [code, face] : steps) {
    SCOPED_TRACE(code);
    speakInSettings(QString::fromLatin1(code));
    int checked = 0;
    for (QLabel* label : shell()->findChildren<QLabel*>()) {
      if (!label->isVisible() || !label->text().contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]")))) {
        continue;
      }
      ++checked;
      const QStringList faces = facesDrawing(label->text(), label->font());
      EXPECT_TRUE(faces.contains(QString::fromLatin1(face), Qt::CaseInsensitive))
          << label->objectName().toStdString() << " " << label->text().toStdString() << " drawn in "
          << faces.join(u',').toStdString();
    }
    EXPECT_GE(checked, 5);
  }
}

// The list's rows, the sidebar's entries and the settings column are laid out for the language's direction by
// hand; their texts stand beside their icons, not at the far side, and a user's Latin title keeps its own order.
TEST_F(DeskRtlAppTest, ListRowsSidebarAndSettingsDrawTheirTextsBesideTheirIconsInArabicAndUrdu) {
  storeItem(QStringLiteral("latin"), QStringLiteral("Shop, Inc."), QStringLiteral("buyer"), QStringLiteral("pw"));
  storeItem(QStringLiteral("arabic"), QStringLiteral("متجر الكتب"), QStringLiteral("buyer"), QStringLiteral("pw"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == kItems + 2; }));
  for (const QString& code : {QStringLiteral("ar"), QStringLiteral("ur")}) {
    SCOPED_TRACE(code.toStdString());
    speakInSettings(code);
    // Only the two rows, at the top of the list.
    searchField()->setFocus(Qt::OtherFocusReason);
    searchField()->selectAll();
    QTest::keyClicks(searchField(), QStringLiteral("buyer"));
    ASSERT_TRUE(until([&] { return shell()->itemList()->rowRect(QStringLiteral("arabic")).top() < 200; }));
    QWidget* viewport = shell()->itemList()->view()->viewport();
    ASSERT_EQ(viewport->layoutDirection(), Qt::RightToLeft);
    // The window's picture: the list paints on the column's fill, which the viewport's own picture lacks.
    const QImage list = viewport->window()->grab().toImage();
    const auto rowIn = [&](const QString& id) {
      const QRect row = shell()->itemList()->rowRect(id);
      return QRect(viewport->mapTo(viewport->window(), row.topLeft()), row.size());
    };
    for (const QString& id : {QStringLiteral("latin"), QStringLiteral("arabic")}) {
      SCOPED_TRACE(id.toStdString());
      const QRect row = rowIn(id);
      ASSERT_TRUE(row.isValid()) << "the row is not in view";
      // The avatar stands at the row's right end; the text's ink ends just left of it.
      const QImage text = list.copy(row.adjusted(8, 4, -50, -4));
      const QColor ground = groundOf(text);
      const auto [left, right] = inkColumns(text, [&](const QColor& c) {
        return c.hsvSaturation() < 60 && std::abs(c.lightness() - ground.lightness()) > 60;
      });
      ASSERT_GE(right, 0) << "no text drawn";
      EXPECT_GT(right, text.width() - 16) << "the text ends at " << right << " of " << text.width();
      EXPECT_LT(left, right);
    }
    // "Shop, Inc." reads left to right: its first ink is the capital S, not a full stop moved to the front.
    {
      const QRect row = rowIn(QStringLiteral("latin"));
      const QImage title = list.copy(row.adjusted(8, 4, -50, -row.height() / 2));
      const QColor ground = groundOf(title);
      const auto ink = [&](const QColor& c) {
        return c.hsvSaturation() < 60 && std::abs(c.lightness() - ground.lightness()) > 60;
      };
      const int first = inkColumns(title, ink).first;
      ASSERT_LT(first, title.width());
      int top = title.height();
      int bottom = -1;
      for (int y = 0; y < title.height(); ++y) {
        for (int x = first; x < std::min(title.width(), first + 2); ++x) {
          if (ink(title.pixelColor(x, y))) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
      }
      EXPECT_GT(bottom - top, 5) << "the title's first letter is " << bottom - top + 1 << " px high";
    }
    // The sidebar's All Items entry: its label right of the middle, beside the icon at the right.
    auto* all = shell()->sidebar()->findChild<QWidget*>(QStringLiteral("desk_side_all"));
    ASSERT_NE(all, nullptr);
    const QImage entry = all->grab().toImage();
    const QColor entryGround = groundOf(entry);
    const auto [entryLeft, entryRight] = inkColumns(entry.copy(0, 0, entry.width() - 34, entry.height()), [&](const QColor& c) {
      return std::abs(c.lightness() - entryGround.lightness()) > 60;
    });
    ASSERT_GE(entryRight, 0);
    EXPECT_GT(entryRight, entry.width() - 34 - 16) << entryLeft << ".." << entryRight << " of " << entry.width();
    EXPECT_TRUE(shell()->window()->grab().save(shot(code + QStringLiteral("_desktop_list"))));

    // The settings column: the back entry's chevron points back, to the right, and the entries' labels stand
    // beside their icons.
    DeskButton* gear = toolButton("desk_settings_button");
    ASSERT_NE(gear, nullptr);
    tap(gear);
    QWidget* back = shell()->findChild<QWidget*>(QStringLiteral("settings_desk_back"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    const QImage backImage = back->grab().toImage();
    // The icon's box at the right end: a chevron that points right has its tip, in the middle row, further right
    // than its arms at the top and bottom.
    const QImage chevron = backImage.copy(backImage.width() - 10 - 16, (backImage.height() - 16) / 2, 16, 16);
    const auto inkOf = [](const QColor& c) { return c.alpha() > 0 && c.lightness() < 200; };
    const auto rowEdge = [&](int y) {
      int rightmost = -1;
      for (int x = 0; x < chevron.width(); ++x) {
        if (inkOf(chevron.pixelColor(x, y))) rightmost = x;
      }
      return rightmost;
    };
    int middle = -1;
    for (int y = 6; y <= 9; ++y) middle = std::max(middle, rowEdge(y));
    int arms = -1;
    for (int y : {3, 4, 11, 12}) arms = std::max(arms, rowEdge(y));
    ASSERT_GE(middle, 0) << "no chevron drawn";
    EXPECT_GT(middle, arms) << "the chevron points forward";
    const QImage backText = backImage.copy(0, 0, backImage.width() - 34, backImage.height());
    const QColor backGround = groundOf(backImage);
    const auto [backLeft, backRight] = inkColumns(backText, [&](const QColor& c) {
      return std::abs(c.lightness() - backGround.lightness()) > 60;
    });
    ASSERT_GE(backRight, 0);
    EXPECT_GT(backRight, backText.width() - 16) << backLeft << ".." << backRight << " of " << backText.width();
    EXPECT_TRUE(shell()->window()->grab().save(shot(code + QStringLiteral("_desktop_settings"))));
    tap(gear);
  }
}

// A built-in tag's name follows a change of language at once, where the item's pane stays open as well: its pills,
// the list's row and the sidebar's entry all speak the new language.
TEST_F(DeskRtlAppTest, TheBuiltInTagsNamesFollowALanguageChangeInThePaneTheListAndTheSidebar) {
  QTest::mouseClick(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre(QStringLiteral("i00")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chip_work")) != nullptr; }));
  for (const char* code : {"ar", "ur", "en"}) {
    SCOPED_TRACE(code);
    speakInSettings(QString::fromLatin1(code));
    const QString work = VaultTagNames::displayName(QStringLiteral("Work"),
                                                    catalogueLookupOf(appLocalizationsForLanguage(QString::fromLatin1(code))));
    QWidget* chip = nullptr;
    ASSERT_TRUE(until([&] { return (chip = shown(QStringLiteral("desk_tag_chip_work"))) != nullptr; }));
    QStringList pill;
    for (QLabel* label : chip->findChildren<QLabel*>()) pill << label->text();
    EXPECT_EQ(pill, QStringList{work});
    const auto* model = static_cast<const DeskItemListModel*>(shell()->itemList()->view()->model());
    ASSERT_TRUE(model->input().tags.has_value());
    const QList<DeskTag> rowTags = model->input().tags->of(QStringLiteral("i00"), true);
    ASSERT_EQ(rowTags.size(), 1);
    EXPECT_EQ(rowTags.first().label, work);
    QWidget* side = shell()->sidebar()->findChild<QWidget*>(QStringLiteral("desk_side_tag_work"));
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side->accessibleName().startsWith(work)) << side->accessibleName().toStdString();
  }
}

// In Urdu every painted row holds the whole line of each of its texts in the box it is drawn in: the list's rows
// and its "New item / Not saved" row, the trash's rows, the table's rows, the sidebar, the palette's rows and quick
// access, a user's own Urdu title and user name among them.
TEST_F(DeskRtlAppTest, EveryPaintedRowHoldsItsUrduLinesInTheirBoxes) {
  storeItem(QStringLiteral("urdu"), QStringLiteral("میرا بینک کھاتہ"), QStringLiteral("علی احمد"), QStringLiteral("pw"));
  storeItem(QStringLiteral("gone"), QStringLiteral("پرانا کارڈ"), QStringLiteral("علی"), QStringLiteral("pw"));
  const std::shared_ptr<TrashService> trash = scope->readShared(trashServiceProvider);
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("gone"))));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == kItems + 1; }));
  speakInSettings(QStringLiteral("ur"));
  const auto expectWhole = [](const std::unique_ptr<DrawnTextRecorder>& drawn, const char* where) {
    EXPECT_FALSE(drawn->runs.isEmpty()) << where << ": nothing drawn";
    const QStringList cut = cutRuns(*drawn);
    EXPECT_TRUE(cut.isEmpty()) << where << ":\n  " << cut.join(QStringLiteral("\n  ")).toStdString();
  };

  // The list: the user's Urdu row, then the pending row of a new item.
  QListView* view = shell()->itemList()->view();
  const auto rowIndex = [&](const QString& id) {
    const QRect rect = shell()->itemList()->rowRect(id);
    return view->indexAt(rect.center());
  };
  searchField()->setFocus(Qt::OtherFocusReason);
  typeLetters(searchField(), QStringLiteral("علی"));
  ASSERT_TRUE(until([&] { return rowIndex(QStringLiteral("urdu")).isValid(); }));
  expectWhole(drawnRow(view, rowIndex(QStringLiteral("urdu"))), "list row");
  searchField()->selectAll();
  QTest::keyClick(searchField(), Qt::Key_Backspace);
  settle();
  shell()->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_N, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return view->model()->index(0, 0).data(DeskItemListModel::pendingRole).toBool(); }));
  expectWhole(drawnRow(view, view->model()->index(0, 0)), "pending row");
  EXPECT_TRUE(shell()->window()->grab().save(shot(QStringLiteral("ur_desktop_pending_row"))));
  clickOn(shown(QStringLiteral("desk_edit_cancel")) ? shown(QStringLiteral("desk_edit_cancel"))
                                                    : shown(QStringLiteral("desk_new_cancel")));
  if (shown(QStringLiteral("desk_discard_confirm"))) clickOn(shown(QStringLiteral("desk_discard_confirm")));
  ASSERT_TRUE(until([&] { return !view->model()->index(0, 0).data(DeskItemListModel::pendingRole).toBool(); }));

  // The sidebar's entries.
  expectWhole(drawnBy(shell()->sidebar()), "sidebar");

  // The palette's and quick access's rows for the Urdu item, each opened by its shortcut and searched.
  const auto overlayRow = [&](Qt::Key key, Qt::KeyboardModifiers mods, auto overlay,
                              const QString& row, const char* where) {
    shell()->setFocus(Qt::OtherFocusReason);
    press(key, mods);
    ASSERT_TRUE(until([&] { return overlay() && overlay()->isVisible(); }));
    typeLetters(overlay()->template findChild<QLineEdit*>(), QStringLiteral("میرا"));
    settle();
    QWidget* found = overlay()->template findChild<QWidget*>(row);
    ASSERT_NE(found, nullptr) << where;
    expectWhole(drawnBy(found), where);
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !overlay() || !overlay()->isVisible(); }));
  };
  overlayRow(Qt::Key_K, Qt::ControlModifier, [&] { return shell()->palette(); }, QStringLiteral("desk_pal_item_urdu"),
             "palette row");
  overlayRow(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, [&] { return shell()->quickAccess(); },
             QStringLiteral("desk_quick_item_urdu"), "quick access row");

  // The table's row of the Urdu item, found by the search.
  searchField()->setFocus(Qt::OtherFocusReason);
  typeLetters(searchField(), QStringLiteral("علی"));
  showTable();
  DeskTableRow* tableRow = nullptr;
  ASSERT_TRUE(until([&] { return (tableRow = shell()->itemTable()->rowOf(QStringLiteral("urdu"))) != nullptr; }));
  expectWhole(drawnBy(tableRow), "table row");
  QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
  tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_false")));
  searchField()->selectAll();
  QTest::keyClick(searchField(), Qt::Key_Backspace);
  settle();

  // The trash's row.
  DeskTrashView* trashView = openTrashWith(1);
  ASSERT_NE(trashView, nullptr);
  DeskTrashList* trashList = trashView->list();
  expectWhole(drawnRow(trashList, trashList->trashModel()->index(0)), "trash row");
  EXPECT_TRUE(shell()->window()->grab().save(shot(QStringLiteral("ur_desktop_trash"))));
}

}  // namespace
}  // namespace kv::test
