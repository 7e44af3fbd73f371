// A title and a user name that hold a direction control (an import, another device) read in the order they were
// typed on every screen of the shell that shows them: the control shows as a mark instead of turning what follows
// it around ("Invoice \u202Egnp.exe" would read "Invoice exe.png"). One item per control, each screen in turn:
// the table's rows, the trash's rows, the palette's item rows and quick access.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <algorithm>

#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionViewItem>

#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_overlays.h"
#include "app/services/trash_service.h"
#include "platform/core/display_text.h"
#include "tests/support/drawn_text.h"
#include "tests/support/text_order.h"

namespace kv::test {
namespace {

constexpr char16_t kControls[] = {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E',
                                  u'\u2066', u'\u2067', u'\u2068', u'\u2069'};

QString titleWith(int i) { return QStringLiteral("Invoice k%1 ").arg(i) + QChar(kControls[i]) + QStringLiteral("gnp.exe"); }
QString userWith(int i) { return QStringLiteral("bob") + QChar(kControls[i]) + QStringLiteral("moc.liame"); }
QString marked(const QString& text) {
  static const QRegularExpression controls(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
  return QString(text).replace(controls, QString(QChar(kDirectionControlMark)));
}
// What a row or cell shows of a user's text: its controls as marks, the whole set apart from the screen around it.
QString asShown(const QString& text) { return setApart(marked(text)); }

class DeskOverlaySearchTest : public DesktopShellAppTest {
 protected:
  // The search field of an overlay given `text` by the keyboard.
  static void typeInto(QWidget* overlay, const QString& text) {
    auto* field = overlay->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, text);
    settle();
  }
};

class DeskDirectionControlsAppTest : public DeskOverlaySearchTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    for (int i = 0; i < int(std::size(kControls)); ++i) {
      storeItem(QStringLiteral("c%1").arg(i), titleWith(i), userWith(i), QStringLiteral("pw"));
    }
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == qsizetype(std::size(kControls)); }));
    openShellAt(1280);
  }
  // The texts of the visible labels under `root`.
  static QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->isVisibleTo(root)) out << label->text();
    }
    return out;
  }
};

TEST_F(DeskDirectionControlsAppTest, EveryScreenShowsEachControlInATitleAndAUserNameAsAMark) {
  const int n = int(std::size(kControls));
  // The table: each row's title and user name cells.
  {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    ASSERT_NE(toggle, nullptr);
    tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
    ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("table, control " + std::to_string(i));
      DeskTableRow* row = shell()->itemTable()->rowOf(QStringLiteral("c%1").arg(i));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->cellLabel(0)->text(), asShown(titleWith(i)));
      EXPECT_EQ(row->cellLabel(1)->text(), asShown(userWith(i)));
    }
    tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_false")));
    ASSERT_TRUE(until([&] { return !shell()->itemTable() || !shell()->itemTable()->isVisible(); }));
  }

  // The palette's item rows (title and type) and quick access (title and user name), one search per item.
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("overlays, control " + std::to_string(i));
    const QString id = QStringLiteral("c%1").arg(i);
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(until([&] { return shell()->palette() && shell()->palette()->isVisible(); }));
    typeInto(shell()->palette(), QStringLiteral("invoice k%1").arg(i));
    QWidget* item = shell()->palette()->findChild<QWidget*>(QStringLiteral("desk_pal_item_") + id);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(labelTexts(item).contains(asShown(titleWith(i)))) << labelTexts(item).join(u'|').toStdString();
    for (const QString& text : labelTexts(shell()->palette())) EXPECT_FALSE(aDirectionControlActs(text));
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !shell()->palette() || !shell()->palette()->isVisible(); }));

    press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([&] { return shell()->quickAccess() && shell()->quickAccess()->isVisible(); }));
    typeInto(shell()->quickAccess(), QStringLiteral("invoice k%1").arg(i));
    QWidget* quick = shell()->quickAccess()->findChild<QWidget*>(QStringLiteral("desk_quick_item_") + id);
    ASSERT_NE(quick, nullptr);
    const QStringList texts = labelTexts(quick);
    EXPECT_TRUE(texts.contains(asShown(titleWith(i)))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(asShown(userWith(i)))) << texts.join(u'|').toStdString();
    for (const QString& text : labelTexts(shell()->quickAccess())) EXPECT_FALSE(aDirectionControlActs(text));
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !shell()->quickAccess() || !shell()->quickAccess()->isVisible(); }));
  }

  // The trash's painted rows and the pane of an entry.
  const std::shared_ptr<TrashService> trash = scope->readShared(trashServiceProvider);
  for (int i = 0; i < n; ++i) ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("c%1").arg(i))));
  scope->read(vaultRefreshProvider).bump();
  DeskTrashView* view = openTrashWith(n);
  ASSERT_NE(view, nullptr);
  DeskTrashList* list = view->list();
  for (int row = 0; row < n; ++row) {
    const QModelIndex index = list->trashModel()->index(row);
    const QString id = index.data(DeskTrashModel::itemIdRole).toString();
    const int i = id.mid(1).toInt();
    SCOPED_TRACE("trash, control " + std::to_string(i));
    DrawnTextRecorder recorder(list->viewport()->width(), 80);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = QRect(0, 0, list->viewport()->width(), 60);
    option.widget = list;
    {
      QPainter painter(&recorder);
      list->itemDelegate()->paint(&painter, option, index);
    }
    EXPECT_TRUE(recorder.text().contains(marked(titleWith(i)))) << recorder.text().toStdString();
    EXPECT_FALSE(aDirectionControlActs(recorder.text())) << recorder.text().toStdString();
  }
  const QString first = list->trashModel()->index(0).data(DeskTrashModel::itemIdRole).toString();
  const QRect at = list->rowRect(first);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center() + QPoint(60, 0));
  QLabel* paneTitle = nullptr;
  ASSERT_TRUE(until([&] {
    paneTitle = view->findChild<QLabel*>(QStringLiteral("desk_trash_pane_title"));
    return paneTitle && paneTitle->isVisible();
  }));
  // The pane's title is a paragraph of its own, laid out in its own direction: the marks alone.
  EXPECT_EQ(paneTitle->text(), marked(titleWith(first.mid(1).toInt())));
}

// In Arabic a Latin title keeps its own order on every screen that lists it: its closing full stop stays at its
// end ("Shop, Inc.", never ".Shop, Inc"), and a title holding U+202E shows the mark in its place.
class DeskLatinTitlesInArabicTest : public DeskOverlaySearchTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    storeItem(QStringLiteral("shop"), QStringLiteral("Shop, Inc."), QStringLiteral("sales@shop.example."),
              QStringLiteral("pw"));
    storeItem(QStringLiteral("invoice"), QStringLiteral("Invoice \u202Egnp.exe"), QStringLiteral("bob"),
              QStringLiteral("pw"));
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 2; }));
    openShellAt(1280);
    speakInSettings(QStringLiteral("ar"));
  }
  // The one line a label draws, as the eye reads its letters from left to right.
  static QString drawn(QWidget* label) {
    DrawnTextRecorder recorder(label->width(), label->height());
    label->render(&recorder);
    return recorder.leftToRight();
  }
};

TEST_F(DeskLatinTitlesInArabicTest, TheTablePaletteAndQuickAccessShowALatinTitleInItsOwnOrder) {
  const struct {
    const char* id;
    const char* search;
    QString shown;
  } items[] = {
      {"shop", "shop", QStringLiteral("Shop, Inc.")},
      {"invoice", "invoice", QStringLiteral("Invoice ") + QChar(kDirectionControlMark) + QStringLiteral("gnp.exe")},
  };
  QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
  ASSERT_NE(toggle, nullptr);
  tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  for (const auto& item : items) {
    SCOPED_TRACE(item.id);
    DeskTableRow* row = shell()->itemTable()->rowOf(QString::fromLatin1(item.id));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cellLabel(0)->layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(drawn(row->cellLabel(0)).contains(item.shown)) << drawn(row->cellLabel(0)).toStdString();
  }
  EXPECT_TRUE(drawn(shell()->itemTable()->rowOf(QStringLiteral("shop"))->cellLabel(1)).contains(u"sales@shop.example."));
  tap(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_false")));

  for (const auto& item : items) {
    SCOPED_TRACE(item.id);
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(until([&] { return shell()->palette() && shell()->palette()->isVisible(); }));
    typeInto(shell()->palette(), QString::fromLatin1(item.search));
    QWidget* found = shell()->palette()->findChild<QWidget*>(QStringLiteral("desk_pal_item_") + QLatin1String(item.id));
    ASSERT_NE(found, nullptr);
    auto* title = found->findChild<QLabel*>(QStringLiteral("desk_result_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(drawn(title).contains(item.shown)) << "palette: " << drawn(title).toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !shell()->palette() || !shell()->palette()->isVisible(); }));

    press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([&] { return shell()->quickAccess() && shell()->quickAccess()->isVisible(); }));
    typeInto(shell()->quickAccess(), QString::fromLatin1(item.search));
    QWidget* quick = shell()->quickAccess()->findChild<QWidget*>(QStringLiteral("desk_quick_item_") + QLatin1String(item.id));
    ASSERT_NE(quick, nullptr);
    title = quick->findChild<QLabel*>(QStringLiteral("desk_result_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(drawn(title).contains(item.shown)) << "quick access: " << drawn(title).toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !shell()->quickAccess() || !shell()->quickAccess()->isVisible(); }));
  }
}

}  // namespace
}  // namespace kv::test
