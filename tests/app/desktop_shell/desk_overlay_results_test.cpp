// What the palette and quick access list for a field's text: how many items and commands, in which order, what
// ">" and blanks mean, and that the title order follows a new item list.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

#include "app/features/desktop_shell/desk_overlays.h"
#include "tests/app/desktop_shell/fake_desktop_host.h"

namespace kv::test {
namespace {

QList<DeskCommand> sampleCommands() {
  QList<DeskCommand> out;
  const std::pair<const char*, const char*> rows[] = {
      {"New item", "Ctrl N"}, {"Show weak passwords", "Security"}, {"Show reused passwords", "Security"},
      {"Show breached passwords", "Security"}, {"Show old passwords", "Security"}, {"Open trash", "Trash"},
      {"Manage tags", "Settings"}, {"Sidebar", "Ctrl Shift D"}, {"Keyboard shortcuts", "Ctrl /"},
      {"Lock vault", "Ctrl Shift L"}, {"Copy password", "Ctrl C"}, {"Copy username", "Ctrl Shift C"},
      {"Edit", "Ctrl E"}, {"Keep on Screen", "Selected item"}};
  for (const auto& [title, hint] : rows) out.append({QString::fromLatin1(title), QString::fromLatin1(title),
                                                     QString::fromLatin1(hint), QStringLiteral("add"), {}});
  return out;
}

class DeskOverlayResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Twenty items out of title order, mixed case; "Zeta 20" carries the word the others lack.
    for (int n = 1; n <= 20; ++n) {
      const QString title = n == 20 ? QStringLiteral("Zeta 20")
                                    : QStringLiteral("%1item %2").arg(n % 2 ? "" : "B").arg(n, 2, 10, QLatin1Char('0'));
      host.list.append(makeItem(QStringLiteral("i%1").arg(n), title));
    }
    host.list.append(makeItem("upper", "ALPHA"));
    host.list.append(makeItem("lower", "alpha"));
  }
  QStringList idsOf(const QList<qsizetype>& rows) const {
    QStringList out;
    for (qsizetype row : rows) out.append(host.list.at(row).id);
    return out;
  }
  // "item:<id>" and "cmd:<title>" in result order.
  QStringList paletteFor(const QString& text) {
    QStringList out;
    for (const DeskPaletteEntry& e : deskPaletteResults(host, order, commands, text)) {
      out.append(e.itemRow ? QStringLiteral("item:") + host.list.at(*e.itemRow).id
                           : QStringLiteral("cmd:") + commands.at(e.command).title);
    }
    return out;
  }
  static int countOf(const QStringList& entries, const char* prefix) {
    return int(std::count_if(entries.begin(), entries.end(),
                             [prefix](const QString& e) { return e.startsWith(QLatin1String(prefix)); }));
  }

  FakeDesktopHost host;
  DeskTitleOrder order;
  QList<DeskCommand> commands = sampleCommands();
};

TEST_F(DeskOverlayResultsTest, PaletteCountsOfItemsAndCommandsFollowTheQuery) {
  struct Case {
    const char* text;
    int items;
    int commands;
  };
  const Case cases[] = {
      {"", 5, 6},        {"   ", 5, 6},      {">", 0, 12},  {">   ", 0, 12}, {"item", 8, 2},
      {"> lock", 0, 1},  {"ctrl", 0, 7},     {"SECURITY", 0, 4}, {"zzz", 0, 0}, {"  > ctrl shift ", 0, 3},
  };
  for (const Case& c : cases) {
    const QStringList got = paletteFor(QString::fromLatin1(c.text));
    EXPECT_EQ(countOf(got, "item:"), c.items) << c.text;
    EXPECT_EQ(countOf(got, "cmd:"), c.commands) << c.text;
    // Items always come before commands.
    const qsizetype firstCommand = got.indexOf(QRegularExpression(QStringLiteral("^cmd:")));
    if (firstCommand >= 0) {
      EXPECT_EQ(countOf(got.mid(firstCommand), "item:"), 0) << c.text;
    }
  }
  // The empty field: the first five by title (lower-cased, ties in list order), then the first six commands.
  EXPECT_EQ(paletteFor(QString()),
            (QStringList{"item:upper", "item:lower", "item:i2", "item:i4", "item:i6", "cmd:New item",
                         "cmd:Show weak passwords", "cmd:Show reused passwords", "cmd:Show breached passwords",
                         "cmd:Show old passwords", "cmd:Open trash"}));
  EXPECT_EQ(paletteFor(QStringLiteral("> lock")), QStringList{"cmd:Lock vault"});
}

TEST_F(DeskOverlayResultsTest, QuickAccessKeepsSixInTitleOrderAndTakesGreaterThanLiterally) {
  EXPECT_EQ(idsOf(deskQuickAccessResults(host, order, QString())),
            (QStringList{"upper", "lower", "i2", "i4", "i6", "i8"}));
  // Twenty matches still give six, the lowest titles first.
  EXPECT_EQ(idsOf(deskQuickAccessResults(host, order, QStringLiteral(" ITEM "))),
            (QStringList{"i2", "i4", "i6", "i8", "i10", "i12"}));
  EXPECT_EQ(idsOf(deskQuickAccessResults(host, order, QStringLiteral("zeta"))), QStringList{"i20"});
  EXPECT_TRUE(deskQuickAccessResults(host, order, QStringLiteral(">")).isEmpty());
}

TEST_F(DeskOverlayResultsTest, TheTitleOrderFollowsANewItemList) {
  ASSERT_EQ(idsOf(order.top(host, QString(), 1)), QStringList{"upper"});
  // A new list with the same number of items: the order is built again from its titles.
  host.list[0] = makeItem("first", "0 first");
  host.publish();
  EXPECT_EQ(idsOf(order.top(host, QString(), 2)), (QStringList{"first", "upper"}));
  // Asked for more than there are, it gives what there is.
  EXPECT_EQ(order.top(host, QStringLiteral("zeta"), 50).size(), 1);
  EXPECT_TRUE(order.top(host, QString(), 0).isEmpty());
}

}  // namespace
}  // namespace kv::test
