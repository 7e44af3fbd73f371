// The card of one item: its painted parts and keys, and the actions of its "more" menu.
#include "tests/app/vault_screens/vault_screen_fixture.h"
#include "tests/app/vault_screens/card_menu.h"

#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"

#include "app/services/serial_queue.h"
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "tests/support/drawn_text.h"

namespace kv::test {
namespace {

// Stores items through the fixture, opens the vault screen and checks what its list model reports,
// what the row delegate paints and what the card's menu does to the clipboard, the keep-on-screen
// host, the share presenter and the trash. Items go in before the screen opens, so that its first
// load finds them. Menu actions finish later on the event loop, so their results are waited for
// with eventually() or reloaded(). The painting tests hand the delegate a paint device and style
// option of their own. Two share tests build a bare screen instead, to control its size or its
// presenter.
class VaultCardTest : public VaultScreenTest {};

// Of five tags, General is dropped and four remain. The colours stop at three, while the label
// still names all four in stored order, so Home is named without having a dot.
TEST_F(VaultCardTest, TagDotsSkipGeneralShowThreeAndNameAll) {
  insert("five", {{"title", "Five"},
                  {"tags", Json::array({"Work", "General", "Travel", "Finance", "Home"})}});
  insert("plain", {{"title", "Plain"}, {"tags", Json::array({"General"})}});
  insert("pk", {{"title", "Passkey site"}, {"passkey", {{"rpId", "site.example"}}}});
  open();
  const QModelIndex five = row(QStringLiteral("five"));
  EXPECT_EQ(five.data(VaultListModel::TagDotsKeyRole).toString(), QStringLiteral("vault_row_tags_five"));
  EXPECT_EQ(five.data(VaultListModel::TagDotColorsRole).toList().size(), 3);
  EXPECT_EQ(five.data(VaultListModel::TagDotsLabelRole).toString(), QStringLiteral("Work, Travel, Finance, Home"));
  const QModelIndex plain = row(QStringLiteral("plain"));
  // With General as the only tag there is neither a key nor a colour, so the row offers no empty
  // dots element to find.
  EXPECT_TRUE(plain.data(VaultListModel::TagDotsKeyRole).toString().isEmpty());
  EXPECT_TRUE(plain.data(VaultListModel::TagDotColorsRole).toList().isEmpty());
  EXPECT_TRUE(row(QStringLiteral("pk")).data(VaultListModel::HasPasskeyRole).toBool());
  EXPECT_TRUE(row(QStringLiteral("pk")).data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("Passkey")));
  EXPECT_EQ(plain.data(VaultListModel::AvatarKeyRole).toString(), QStringLiteral("vault_item_icon_plain"));
  // Outside selection mode a card has no check glyph and reports no checked state.
  EXPECT_TRUE(plain.data(VaultListModel::CheckKeyRole).toString().isEmpty());
  // The variant itself must be invalid: Qt's item views take even Qt::Unchecked as a sign that the
  // row has a check box.
  EXPECT_FALSE(plain.data(Qt::CheckStateRole).isValid());
}

// The catalogue is empty, so nothing supplies a colour or a display name. Lower-case "general" is
// skipped just like "General", and the other tag loses its outer spaces while its tab and space
// shrink to one space.
TEST(VaultTagDots, ImplicitTagsTakeTheFallbackColourAndCleanedName) {
  const CatalogueLookup lookup = catalogueLookupOf(englishAppLocalizations());
  const QList<VaultTagDotEntry> dots =
      _buildTagDots({QStringLiteral("general"), QStringLiteral("  Side\tProject ")}, VaultTagCatalog::empty(), lookup);
  ASSERT_EQ(dots.size(), 1);
  EXPECT_EQ(dots.at(0).displayName, QStringLiteral("Side Project"));
  // The fallback colour is taken from the cleaned name, so a tag typed with stray spaces gets the
  // same colour as its tidy spelling.
  EXPECT_EQ(dots.at(0).color, VaultTags::fallbackColor(QStringLiteral("Side Project")));
}

// One stored item and the text its copy action must leave on the clipboard. The name only labels a
// failing case in the test output.
struct CopyCase {
  const char* name;
  Json payload;
  QString expected;  // empty: nothing is copied
};

// A password, a card code and an obscured custom field each count as the secret to copy. A lone
// TOTP seed does not: it leaves the clipboard alone and raises no toast.
TEST_F(VaultCardTest, CopyPutsTheSecretOnTheClipboardAndStaysSilentWithoutOne) {
  const std::vector<CopyCase> cases = {
      {"password", {{"title", "A"}, {"password", "pw-1"}}, QStringLiteral("pw-1")},
      {"card code", {{"title", "B"}, {"category_type", "creditCard"}, {"field_card_cvc", "321"}}, QStringLiteral("321")},
      {"obscured custom field",
       {{"title", "C"}, {"customFields", Json::array({{{"label", "Door"}, {"value", "4455"}, {"isObscured", true}}})}},
       QStringLiteral("4455")},
      {"seed only", {{"title", "D"}, {"field_totp_seed", "JBSWY3DPEHPK3PXP"}}, QString()},
  };
  // The ids are c0 to c3 by position, and the second loop builds the same ids to reach each card's
  // menu.
  for (size_t i = 0; i < cases.size(); ++i) insert(QStringLiteral("c%1").arg(i), cases[i].payload);
  open();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The marker text and the dismissed toast wipe the traces of the case before. Without them the
    // seed-only case would find "4455" and the old toast, and could not show that nothing
    // happened.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    TovikToast::dismiss();
    menu(QStringLiteral("c%1").arg(i), QStringLiteral("copy"));
    EXPECT_TRUE(eventually([] { return true; }));
    if (cases[i].expected.isEmpty()) {
      EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
      EXPECT_TRUE(toastText().isEmpty());
    } else {
      EXPECT_EQ(QGuiApplication::clipboard()->text(), cases[i].expected);
      // The toast promises a clear after 60 seconds, so one must be pending as soon as the text is
      // on the clipboard.
      EXPECT_TRUE(clipboard->clearPending());
      EXPECT_TRUE(toastText().startsWith(QStringLiteral("Password copied to clipboard (clears in 60s)")));
    }
  }
}

TEST_F(VaultCardTest, AnItemThatDoesNotOpenShowsTheOpenFailedToast) {
  const VaultItem item = insert("mail", {{"title", "Mail"}, {"password", "pw"}});
  open();
  // Only this copy gets the foreign payload; the stored item stays intact. The menu would act on
  // the list's own item, so the copy is passed straight to _copySecret.
  VaultItem broken = item;
  broken.encryptedPayload = foreignCipher();
  test::await(screen->_copySecret(broken));
  EXPECT_EQ(toastText(), QStringLiteral("This item could not be opened."));
  EXPECT_NE(QGuiApplication::clipboard()->text(), QStringLiteral("pw"));
}

TEST_F(VaultCardTest, KeepOnScreenSendsSecretSeedAndUserName) {
  insert("pin", {{"title", "Bank"}, {"username", "Bank"}, {"pin", "9911"}});
  // The spaces around the seed are deliberate: the host must receive it trimmed.
  insert("seed", {{"title", "Site"}, {"username", "ann"}, {"field_totp_seed", " JBSWY3DPEHPK3PXP "}});
  insert("empty", {{"title", "Empty"}});
  open();
  menu(QStringLiteral("pin"), QStringLiteral("keep_on_screen"));
  // The recorded calls add up over the whole test, so each step waits for the next total and reads
  // its own call by index, 0 and then 1.
  ASSERT_TRUE(eventually([this] { return keepHost.callsOf(QStringLiteral("startKeepOnScreen")).size() == 1; }));
  ChannelMap args = keepHost.callsOf(QStringLiteral("startKeepOnScreen")).at(0).arguments.toMap();
  EXPECT_EQ(args.value("secret").toString(), QStringLiteral("9911"));
  EXPECT_EQ(args.value("title").toString(), QStringLiteral("Bank"));
  // The user name that only repeats the title is left out.
  EXPECT_EQ(args.value("username").toString(), QString());
  menu(QStringLiteral("seed"), QStringLiteral("keep_on_screen"));
  ASSERT_TRUE(eventually([this] { return keepHost.callsOf(QStringLiteral("startKeepOnScreen")).size() == 2; }));
  args = keepHost.callsOf(QStringLiteral("startKeepOnScreen")).at(1).arguments.toMap();
  // An item with only a seed sends no secret. The check holds whether the key is absent or its
  // value is empty, as both read back as an empty string.
  EXPECT_EQ(args.value("secret").toString(), QString());
  EXPECT_EQ(args.value("totpSeed").toString(), QStringLiteral("JBSWY3DPEHPK3PXP"));
  EXPECT_EQ(args.value("codeLabel").toString(), QStringLiteral("2FA Verification Code"));
  EXPECT_EQ(args.value("username").toString(), QStringLiteral("ann"));
  menu(QStringLiteral("empty"), QStringLiteral("keep_on_screen"));
  // No call is expected, so there is no result to wait for. Pending work gets its turn first, and
  // then the total must still be 2.
  settle();
  EXPECT_EQ(keepHost.callsOf(QStringLiteral("startKeepOnScreen")).size(), 2u);
}

TEST_F(VaultCardTest, ShareAsksForTheMasterPasswordThenHandsTheTextToThePresenter) {
  insert("mail", {{"title", "Mail"}, {"username", "ann"}, {"password", "pw-share"}});
  open();
  // The first round answers the password prompt with a refusal, and nothing may reach the
  // presenter. The second round repeats the same menu action with consent.
  confirmAnswer = false;
  menu(QStringLiteral("mail"), QStringLiteral("share"));
  ASSERT_TRUE(eventually([this] { return confirmAsked == 1; }));
  EXPECT_EQ(confirmTexts, (QStringList{"Password", "Master Password is required to unlock"}));
  EXPECT_TRUE(shared.isEmpty());
  confirmAnswer = true;
  menu(QStringLiteral("mail"), QStringLiteral("share"));
  ASSERT_TRUE(eventually([this] { return shared.size() == 1; }));
  EXPECT_TRUE(shared.at(0).contains(QStringLiteral("pw-share")));
  EXPECT_TRUE(shared.at(0).contains(QStringLiteral("ann")));
  // Anchored at the screen's box in window coordinates.
  EXPECT_EQ(origins.at(0), QRect(screen->mapTo(window.get(), QPoint(0, 0)), screen->size()));
  // The share view's focus change was exempt from the lock only while it was open.
  EXPECT_FALSE(auth->ignoreLifecycle());
}

TEST_F(VaultCardTest, ShareFromAWindowWithoutSizeIsAnchoredAtItsCentre) {
  insert("mail", {{"title", "Mail"}, {"password", "pw"}});
  // This screen is not placed in the fixture's window, so no parent would delete it and the
  // unique_ptr below owns it.
  auto* bare = new VaultScreen(deps());
  std::unique_ptr<QWidget> owner(bare);
  ASSERT_TRUE(eventually([bare] { return !bare->listState().loading(); }));
  // The size is forced to zero only after the list has loaded. The anchor must then be a 1 by 1
  // rectangle, because one without a size would be empty.
  bare->resize(0, 0);
  test::await(bare->_shareItem(bare->listState().items().at(0)));
  ASSERT_EQ(origins.size(), 1);
  EXPECT_EQ(origins.at(0).size(), QSize(1, 1));
}

// Two shares open at once each hold the lock owner's exemption: the one that closes first leaves the other's.
TEST_F(VaultCardTest, OverlappingSharesKeepEachOthersExemption) {
  insert("mail", {{"title", "Mail"}, {"password", "pw"}});
  VaultScreenDeps d = deps();
  auto firstOpen = std::make_shared<Completion>();
  int presented = 0;
  // A coroutine lambda reads its captures through its closure object, so the presenter must
  // outlive the suspended first share. Both d and the screen last until the end of the test.
  d.sharePresenter = [&presented, firstOpen](QString, QRect) -> QCoro::Task<void> {
    // The first share view stays open until the test closes it; the second closes at once.
    if (++presented == 1) co_await *firstOpen;
  };
  auto* bare = new VaultScreen(d);
  std::unique_ptr<QWidget> owner(bare);
  ASSERT_TRUE(eventually([bare] { return !bare->listState().loading(); }));
  const VaultItem item = bare->listState().items().at(0);
  // A QCoro task starts running when it is called, so this share proceeds to the presenter and
  // waits there. The task is kept so that its end can be awaited below.
  QCoro::Task<> first = bare->_shareItem(item);
  ASSERT_TRUE(eventually([&] { return presented == 1; }));
  EXPECT_TRUE(auth->ignoreLifecycle());
  test::await(bare->_shareItem(item));
  EXPECT_EQ(presented, 2);
  // The second share has ended while the first is still open. A plain flag, cleared by whichever
  // share closes first, would already be false here.
  EXPECT_TRUE(auth->ignoreLifecycle());
  // This must come before the await: the first share cannot finish until its presenter is
  // released.
  firstOpen->complete();
  test::await(std::move(first));
  EXPECT_FALSE(auth->ignoreLifecycle());
}

TEST_F(VaultCardTest, DeleteMovesToTheTrashWithUndoAndReloads) {
  insert("mail", {{"title", "Mail"}, {"password", "pw"}});
  insert("bank", {{"title", "Bank"}, {"password", "pw2"}});
  open();
  // Dismissing the confirmation moves nothing.
  menu(QStringLiteral("mail"), QStringLiteral("delete"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(inTrash(QStringLiteral("mail")));
  // The count is read before the action, so that reloaded() can tell the load the delete causes
  // from those already done.
  const int loads = screen->listState().installedLoads();
  menu(QStringLiteral("mail"), QStringLiteral("delete"));
  click(visibleButton(QStringLiteral("trash_move_confirm_delete")));
  reloaded(loads);
  EXPECT_TRUE(inTrash(QStringLiteral("mail")));
  EXPECT_EQ(rowIds(), QStringList{"bank"});
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_snackbar"));
  // Undo causes a load of its own, so the count is taken afresh after the delete's reload.
  const int before = screen->listState().installedLoads();
  click(snackAction());
  reloaded(before);
  EXPECT_TRUE(eventually([this] { return rowIds().size() == 2; }));
  EXPECT_FALSE(inTrash(QStringLiteral("mail")));
}

TEST_F(VaultCardTest, DeleteOfAnItemGoneMeanwhileReloadsWithoutNotice) {
  const VaultItem item = insert("mail", {{"title", "Mail"}, {"password", "pw"}});
  open();
  // The trash service moves the item directly, so the card's delete then acts on an item that is
  // already in the trash.
  ASSERT_TRUE(await(trash->moveToTrash(item.id)));
  const int loads = screen->listState().installedLoads();
  menu(QStringLiteral("mail"), QStringLiteral("delete"));
  click(visibleButton(QStringLiteral("trash_move_confirm_delete")));
  reloaded(loads);
  EXPECT_TRUE(rowIds().isEmpty());
  // This delete moved nothing itself, so there is no move to announce and no undo to offer, though
  // the list still drops the row.
  EXPECT_TRUE(snackKey().isEmpty());
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// The row that holds the trash entry is the entry's own: the list shows no card behind it. It is there only
// while the trash holds an item, and it says what its entry shows.
TEST_F(VaultCardTest, TheTrashRowPaintsNoCardOfItsOwn) {
  insert("one", {{"title", "One"}});
  insert("gone", {{"title", "Gone"}});
  open();
  VaultListModel* model = screen->model();
  EXPECT_FALSE(model->hasTrashEntry()) << "a trash row while the trash is empty";
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("gone"))));
  ASSERT_TRUE(eventually([&] { return model->hasTrashEntry(); }));
  const QModelIndex trashRow = model->index(model->rowCount() - 1);
  ASSERT_TRUE(trashRow.isValid());
  EXPECT_EQ(trashRow.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Trash, 1 item"));
  // The trash row has no item behind it, so code that looks up a row's item must expect null for
  // the last row.
  ASSERT_EQ(model->rowAt(trashRow.row()), nullptr);
  QAbstractItemDelegate* delegate = screen->listView()->itemDelegate();
  // The ordinary card is painted the same way as a control: a delegate that drew nothing at all
  // would pass the trash check but fail there.
  for (const QModelIndex& index : {row(QStringLiteral("one")), trashRow}) {
    QImage image(400, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.widget = screen->listView();
    {
      // The inner block ends the painter before the image's pixels are read.
      QPainter painter(&image);
      delegate->paint(&painter, option, index);
    }
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
    }
    if (index == trashRow) {
      EXPECT_EQ(painted, 0) << "a card is drawn behind the trash entry";
    } else {
      EXPECT_GT(painted, 0);
    }
  }
}


// A title from an import may hold direction overrides: the card draws them as marks, in the order the title was
// typed, and the item keeps its characters.
TEST_F(VaultCardTest, DirectionOverridesInATitleAreDrawnAsMarks) {
  const struct {
    const char* name;
    QString title;
    QString drawn;
    QString before;  // drawn left of `after`
    QString after;
  } cases[] = {
      {"an override at the start", QStringLiteral("\u202EEvil"), QStringLiteral("\uFFFDEvil"), QStringLiteral("E"),
       QStringLiteral("vil")},
      {"an override inside", QStringLiteral("Evil \u202Egnp.exe"), QStringLiteral("Evil \uFFFDgnp.exe"),
       QStringLiteral("gnp"), QStringLiteral("exe")},
  };
  // Turns a case name into an item id, such as "an-override-inside", so that storing and looking
  // up agree without a separate id field.
  const auto idOf = [](const char* name) { return QString::fromLatin1(name).replace(u' ', u'-'); };
  for (const auto& c : cases) insert(idOf(c.name), {{"title", toUtf8(c.title)}, {"password", "pw"}});
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = idOf(c.name);
    const QModelIndex index = row(id);
    ASSERT_TRUE(index.isValid());
    DrawnTextRecorder recorder;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 400, 80);
    option.widget = screen->listView();
    {
      QPainter painter(&recorder);
      screen->listView()->itemDelegate()->paint(&painter, option, index);
    }
    bool found = false;
    for (const DrawnTextRecorder::Run& run : recorder.runs) {
      // A card draws other texts too. Only runs holding the title's tail are checked, and `found`
      // makes the test fail if no run held it.
      if (!run.text.contains(c.after)) continue;
      found = true;
      // One left-to-right run in the typed order, the override not applied.
      EXPECT_FALSE(run.rightToLeft) << run.text.toStdString();
      EXPECT_EQ(run.text, c.drawn);
      EXPECT_LT(run.text.indexOf(c.before), run.text.indexOf(c.after));
    }
    EXPECT_TRUE(found);
    const QString spoken = index.data(Qt::AccessibleTextRole).toString();
    EXPECT_FALSE(spoken.contains(QChar(0x202E))) << spoken.toStdString();
    // Only the drawn and spoken forms are changed. The model's title and the stored payload keep
    // U+202E, so showing an item never rewrites it.
    EXPECT_EQ(index.data(VaultListModel::TitleRole).toString(), c.title);
    EXPECT_EQ(storedPayload(id)["title"], toUtf8(c.title));
  }
}

// In a right-to-left language the card stands mirrored: the avatar on the right, the "more" button and the
// chevron on the left, and a real click on the button there opens the menu.
TEST_F(VaultCardTest, InRightToLeftLanguagesTheCardIsMirrored) {
  insert("one", {{"title", "One"}, {"username", "ann"}});
  // Sets the direction before opening the screen, then gives the same direction to the option and
  // the painter, so that all three agree while the row is painted.
  const auto paintRow = [&](Qt::LayoutDirection direction) {
    QApplication::setLayoutDirection(direction);
    open();
    QImage image(400, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.widget = screen->listView();
    option.direction = direction;
    {
      QPainter painter(&image);
      painter.setLayoutDirection(direction);
      screen->listView()->itemDelegate()->paint(&painter, option, row(QStringLiteral("one")));
    }
    auto* delegate = static_cast<VaultItemCardDelegate*>(screen->listView()->itemDelegate());
    return std::pair{image, delegate->moreButtonRect(image.rect())};
  };
  const auto [ltr, ltrMore] = paintRow(Qt::LeftToRight);
  const auto [rtl, rtlMore] = paintRow(Qt::RightToLeft);
  EXPECT_GT(ltrMore.center().x(), 200);
  EXPECT_LT(rtlMore.center().x(), 200);
  // QRect::right() is the last column inside the rectangle, hence the extra 1. In a 400-wide row a
  // button covering columns 360 to 391 lands on 8 to 39.
  EXPECT_EQ(rtlMore, QRect(400 - 1 - ltrMore.right(), ltrMore.y(), ltrMore.width(), ltrMore.height()));
  // The avatar's glyph (the only saturated blue of the card) keeps its picture, at the mirrored place.
  const auto blue = [](const QImage& image) {
    // Grows from a null rectangle to the bounds of the blue pixels. The white background has blue
    // above 200 as well, so the limit on red is what keeps it out.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.blue() > 200 && c.red() < 120) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  };
  const QRect ltrGlyph = blue(ltr);
  const QRect rtlGlyph = blue(rtl);
  ASSERT_FALSE(ltrGlyph.isEmpty());
  EXPECT_LT(ltrGlyph.right(), 100);
  EXPECT_EQ(rtlGlyph, QRect(400 - 1 - ltrGlyph.right(), ltrGlyph.y(), ltrGlyph.width(), ltrGlyph.height()));
  // The pixels must be identical, so the glyph is moved to the other side and not flipped.
  EXPECT_EQ(ltr.copy(ltrGlyph), rtl.copy(rtlGlyph));

  QMenu* menu = openCardMenu(*screen, QStringLiteral("one"));
  EXPECT_NE(menu, nullptr);
  if (menu != nullptr) menu->close();
  // The layout direction belongs to the whole application, so it is set back for whatever runs
  // next in this process.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace kv::test
