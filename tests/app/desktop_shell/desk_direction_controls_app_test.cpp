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
bool holdsControl(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isDirectionControl(c.unicode()); });
}

class DeskDirectionControlsAppTest : public DesktopShellAppTest {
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
  static void typeInto(QWidget* overlay, const QString& text) {
    auto* field = overlay->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, text);
    settle();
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
      EXPECT_EQ(row->cellLabel(0)->text(), marked(titleWith(i)));
      EXPECT_EQ(row->cellLabel(1)->text(), marked(userWith(i)));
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
    EXPECT_TRUE(labelTexts(item).contains(marked(titleWith(i)))) << labelTexts(item).join(u'|').toStdString();
    for (const QString& text : labelTexts(shell()->palette())) EXPECT_FALSE(holdsControl(text));
    press(Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !shell()->palette() || !shell()->palette()->isVisible(); }));

    press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([&] { return shell()->quickAccess() && shell()->quickAccess()->isVisible(); }));
    typeInto(shell()->quickAccess(), QStringLiteral("invoice k%1").arg(i));
    QWidget* quick = shell()->quickAccess()->findChild<QWidget*>(QStringLiteral("desk_quick_item_") + id);
    ASSERT_NE(quick, nullptr);
    const QStringList texts = labelTexts(quick);
    EXPECT_TRUE(texts.contains(marked(titleWith(i)))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(marked(userWith(i)))) << texts.join(u'|').toStdString();
    for (const QString& text : labelTexts(shell()->quickAccess())) EXPECT_FALSE(holdsControl(text));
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
    EXPECT_FALSE(holdsControl(recorder.text())) << recorder.text().toStdString();
  }
  const QString first = list->trashModel()->index(0).data(DeskTrashModel::itemIdRole).toString();
  const QRect at = list->rowRect(first);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center() + QPoint(60, 0));
  QLabel* paneTitle = nullptr;
  ASSERT_TRUE(until([&] {
    paneTitle = view->findChild<QLabel*>(QStringLiteral("desk_trash_pane_title"));
    return paneTitle && paneTitle->isVisible();
  }));
  EXPECT_EQ(paneTitle->text(), marked(titleWith(first.mid(1).toInt())));
}

}  // namespace
}  // namespace kv::test
