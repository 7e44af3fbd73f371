// The desktop host: the wide shell's view of the list screen's vault and its item actions.
#include "tests/app/vault_screens/vault_screen_fixture.h"

#include "app/models/password_strength.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/json_values.h"
#include "app/features/desktop_shell/desktop_shell_state.h"

#include <atomic>

namespace kv::test {
namespace {

// Puts three contrasting items in the vault: a login with nearly every indexed feature but no user
// name, a plain login with a weak password, and a note without one. The screen is not opened here,
// so each test can first change the dependencies or the window width and then call open().
class VaultDesktopHostTest : public VaultScreenTest {
 protected:
  void SetUp() override {
    VaultScreenTest::SetUp();
    // The blanks around the title are deliberate: title and user name are compared after trimming,
    // and several tests rely on that.
    mail = insert("mail", {{"title", "  Mail  "},
                           {"password", "correct-Horse-battery-9"},
                           {"url", "mail.example"},
                           {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
                           {"icon", "sym:email"},
                           {"passkey", {{"rpId", "mail.example"}}},
                           {"tags", Json::array({"Work"})}});
    bank = insert("bank", {{"title", "Bank"}, {"username", "acct-7"}, {"password", "1234"}});
    note = insert("note", {{"title", "Note"}, {"category_type", "secureNote"}, {"notes", "hello"}});
  }
  // Goes through the screen pointer, so it may be called only after open().
  VaultDesktopHost& host() { return screen->_desktopHost(); }
  VaultItem mail, bank, note;
};

TEST_F(VaultDesktopHostTest, ReadsTheIndexOfTheLoadedList) {
  open();
  VaultDesktopHost& h = host();
  // A blank query matches everything; others are trimmed and compared without regard to case, as "
  // ACCT " finding "acct-7" shows.
  EXPECT_TRUE(h.matchesSearch(bank, QStringLiteral("   ")));
  EXPECT_TRUE(h.matchesSearch(bank, QStringLiteral(" ACCT ")));
  EXPECT_FALSE(h.matchesSearch(bank, QStringLiteral("mail")));
  EXPECT_EQ(h.tagsOf(mail.id), QStringList{"Work"});
  EXPECT_EQ(h.tagsOf(QStringLiteral("never-loaded")), QStringList{"General"});
  EXPECT_EQ(h.chosenIconOf(mail.id), std::optional<QString>(QStringLiteral("sym:email")));
  // An item without a chosen icon gives no value instead of an empty string, so the caller can
  // fall back to its own choice.
  EXPECT_EQ(h.chosenIconOf(bank.id), std::nullopt);
  EXPECT_TRUE(h.hasPasskey(mail.id));
  EXPECT_FALSE(h.hasPasskey(bank.id));
  EXPECT_EQ(h.typeLabelOf(bank), VaultItemHelpers::_subtitleForItem(bank, catalogueLookupOf(en())));
  // Untagged items are listed too, under the default tag, so the size equals the number of items
  // and not of tagged ones.
  EXPECT_EQ(h.allItemTags().size(), 3);
}

TEST_F(VaultDesktopHostTest, AllItemTagsFollowsLaterLoads) {
  open();
  // Bound before the reload and read after it, on purpose: the host has to return a reference to
  // the live map. A copy would keep its three entries and fail below.
  const QHash<QString, QStringList>& tags = host().allItemTags();
  ASSERT_TRUE(await(trash->moveToTrash(bank.id)));
  await(host().reload());
  EXPECT_EQ(tags.size(), 2);
  EXPECT_FALSE(tags.contains(bank.id));
}

TEST_F(VaultDesktopHostTest, BuildIndexGivesFactsAndHealthMarks) {
  open();
  const DeskVaultIndex index = await(host().buildIndex());
  ASSERT_EQ(index.facts.size(), 3);
  const DeskItemFacts m = index.facts.value(mail.id);
  // The user name fell back to the trimmed title, so it is blank in the facts.
  EXPECT_EQ(m.username, QString());
  EXPECT_EQ(m.url, QStringLiteral("mail.example"));
  EXPECT_TRUE(m.hasTotp);
  // Strength is the estimator's level plus one, which leaves 0 free to mean that there is no
  // password, as for the note below.
  EXPECT_EQ(m.strength, 1 + int(PasswordStrengthEstimator::evaluate(u"correct-Horse-battery-9")));
  EXPECT_EQ(index.facts.value(bank.id).username, QStringLiteral("acct-7"));
  EXPECT_EQ(index.facts.value(note.id).strength, 0);
  // Items with a password, in the list's order; the marks hold verdicts, not passwords.
  QStringList ids;
  for (const DeskHealthMark& mark : index.marks) ids.append(mark.id);
  EXPECT_EQ(ids, (QStringList{"mail", "bank"}));
  EXPECT_FALSE(index.marks.at(0).weak);
  EXPECT_TRUE(index.marks.at(1).weak);
  EXPECT_FALSE(index.marks.at(1).reused);
}

// Every opening of a payload the list's sources make: by the read's decoding threads or one at a time.
struct OpeningCount {
  // Atomic because the digest callback can run on several decoding threads at once.
  std::atomic<int> opened{0};
};

// A free function taking its arguments by value, so they live in the coroutine's frame. A
// coroutine lambda would keep its captures in the closure, which may be gone by the time it
// resumes. The count goes up before the opening, so a failed attempt counts as well.
QCoro::Task<Json> countedOpen(std::shared_ptr<OpeningCount> count, std::function<QCoro::Task<Json>(VaultItem)> open,
                              VaultItem item) {
  ++count->opened;
  Json payload = co_await open(std::move(item));
  co_return payload;
}

QCoro::Task<VaultItemsWithPayloads> countedRead(std::shared_ptr<OpeningCount> count,
                                                std::function<QCoro::Task<VaultItemsWithPayloads>()> read) {
  VaultItemsWithPayloads all = co_await read();
  // A read that returns payloads has opened each of them once, so their number is added in one
  // step after it ends.
  count->opened += static_cast<int>(all.payloads.size());
  co_return all;
}

VaultListSources counted(VaultListSources sources, const std::shared_ptr<OpeningCount>& count) {
  // Wrapped only when present: a wrapper around an empty function would look like a usable source
  // and make the list choose the digested read.
  if (sources.readDigested) {
    sources.readDigested = [count, read = sources.readDigested](VaultRowDigest digest) {
      // The digest runs once for each payload the read has opened, so counting its calls counts
      // the openings without touching the read itself.
      return read([count, digest = std::move(digest)](const VaultItem& item, Json& payload) {
        ++count->opened;
        return digest(item, payload);
      });
    };
  }
  sources.readItems = [count, read = sources.readItems] { return countedRead(count, read); };
  sources.decryptPayload = [count, open = sources.decryptPayload](VaultItem item) {
    return countedOpen(count, open, std::move(item));
  };
  return sources;
}

// Returns a set because the shell keeps its verdicts as sets of ids; the order in the report does
// not matter to the comparison.
QSet<QString> idsOf(const QList<VaultHealthEntry>& entries) {
  QSet<QString> ids;
  for (const VaultHealthEntry& e : entries) ids.insert(e.item.id);
  return ids;
}

// From the read to the shell's finished rows and counts each item is opened once, and what the shell shows is
// the health analysis of the same items: in a small vault, and in one large enough for the read's entries to be
// gathered on the thread pool.
TEST_F(VaultDesktopHostTest, TheShellsIndexComesFromTheReadWithOneOpeningPerItem) {
  const std::int64_t now = clock->nowMs();
  // "aged" is stamped one millisecond before this limit and "year" exactly on it, so only the
  // first is old. The twins hold the same password once trimmed, under two different keys, and
  // count as reused. The card's short password must not be called weak, and the blank one-time
  // seed of "wifi" must not count as a seed.
  const std::int64_t yearAgo = now - VaultHealthReport::kOldAfterMs;
  insert("twin1", {{"title", "Twin one"}, {"username", "a@x.test"}, {"password", "  Shared-Secret-42  "}});
  insert("twin2", {{"title", "Twin two"}, {"email", "b@x.test"}, {"field_password", "Shared-Secret-42"}});
  insert("aged", {{"title", "Aged"}, {"password", "Aged-but-Strong-Passw0rd!"}, {"updated_at", yearAgo - 1}});
  insert("year", {{"title", "Year"}, {"password", "Exactly-One-Year-0ld!"}, {"updated_at", yearAgo}});
  insert("card", {{"title", "Card"}, {"category_type", "creditCard"}, {"password", "1234"}});
  insert("wifi", {{"title", "Wifi"}, {"wifiPassword", "Sunset-Harbor-77-Lamp"}, {"field_totp_seed", "  "}});
  insert("run", {{"title", "Run"}, {"password", "abcdefghijklmnop"}});
  insert("retired", {{"title", "Old X"}, {"category_type", "template_x"}, {"password", "1234"}});
  for (const int extra : {0, 600}) {
    SCOPED_TRACE(extra);
    QList<VaultItem> generated;
    // Numbers decide the generated passwords: item 0 uses 1 and so does item 1, while item 2 uses
    // its own, which gives pairs and singles in turn. Every fifth item is stamped beyond the
    // one-year limit, the others within the last 600 ms.
    for (int i = 0; i < extra; ++i) {
      // Every third one shares its password with the next.
      generated.append(item(QStringLiteral("gen-%1").arg(i, 4, 10, QLatin1Char('0')),
                            {{"title", toUtf8(QStringLiteral("Generated %1").arg(i))},
                             {"username", toUtf8(QStringLiteral("user%1").arg(i))},
                             {"password", toUtf8(QStringLiteral("Gen-Pass-%1-x").arg(i % 3 == 0 ? i + 1 : i))},
                             {"updated_at", i % 5 == 0 ? yearAgo - i - 1 : now - i}}));
    }
    if (!generated.isEmpty()) {
      await(service->writeImport(generated, now, {}));
      // Without an item that may move to another template, the read's entries are gathered on the thread pool.
      ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("retired"))));
    }
    // New for each round, so the openings of the small vault are not added to those of the large
    // one.
    auto count = std::make_shared<OpeningCount>();
    VaultScreenDeps d = deps();
    d.sources = counted(d.sources, count);
    if (screen) {
      // The screen is a child of this window and is deleted with it, so the pointer has to be
      // cleared before open() builds the next one.
      delete screen->parentWidget();
      screen = nullptr;
    }
    open(d);
    const QList<VaultItem> items = screen->listState().items();
    // Three items from SetUp plus the eight above make 11; in the second round "retired" is in the
    // trash, which leaves 10 and the 600 generated ones.
    ASSERT_EQ(items.size(), extra == 0 ? 11 : 10 + extra);
    DeskShellEnv env;
    // Shell and report have to judge age by the same fixed moment, or "year", lying exactly on the
    // limit, could tip over between the two.
    env.nowMs = [now] { return now; };
    DeskShellState shell(host(), env);
    shell._maybeReindex();
    ASSERT_TRUE(eventually([&] { return shell.health().ready; }));
    // Has to be checked before the comparison below, which opens every item again through the same
    // counted sources.
    EXPECT_EQ(count->opened.load(), static_cast<int>(items.size())) << "an item was opened more than once on the way to the shell";

    // The oracle: every item opened again here, and the health analysis over the same items.
    const auto openItem = screen->listState().sources().decryptPayload;
    // Runs over the very list the shell was given, so any difference comes from the way the shell
    // gathered its entries.
    const VaultHealthReport report = VaultHealthReport::analyze(await(collectHealthEntries(items, openItem)), now);
    const DeskHealth& health = shell.health();
    EXPECT_EQ(health.total, report.total);
    EXPECT_EQ(health.weak, idsOf(report.weak));
    EXPECT_EQ(health.reused, idsOf(report.reused));
    EXPECT_EQ(health.old, idsOf(report.old));
    EXPECT_TRUE(health.reused.contains("twin1") && health.old.contains("aged") && !health.old.contains("year"));
    EXPECT_TRUE(health.weak.contains("run") && !health.weak.contains("card"));
    // Its weak password counts only in the first round, because the item is in the trash in the
    // second.
    EXPECT_EQ(health.weak.contains("retired"), extra == 0);
    for (const VaultItem& item : items) {
      Json payload = await(openItem(item));
      // Facts are worked out from this one opening with the host's own helpers. A missing seed
      // reads as an empty text and one of blanks is trimmed to nothing, so neither counts as a
      // one-time code.
      const QString password = vaultHealthPasswordOf(item, payload);
      const DeskItemFacts expected{host().credentialsOf(item, payload).username,
                                   host().credentialsOf(item, payload).url,
                                   !json_values::textForm(payload.value("field_totp_seed", Json(""))).trimmed().isEmpty(),
                                   password.isEmpty() ? 0 : 1 + int(PasswordStrengthEstimator::evaluate(password))};
      EXPECT_EQ(shell.facts().value(item.id), expected) << item.id.toStdString();
      wipePayload(payload);
    }
    EXPECT_EQ(shell.facts().size(), items.size());
    // This item has no user name, so its email address stands in for it.
    EXPECT_EQ(shell.facts().value("twin2").username, QStringLiteral("b@x.test"));
  }
}

TEST_F(VaultDesktopHostTest, AnIndexCutShortByALockSaysItIsIncomplete) {
  VaultScreenDeps d = deps();
  auto locked = std::make_shared<bool>(false);
  // The flag is shared with the test, so the lock can take effect after the screen has loaded its
  // items.
  d.hasDataKey = [locked] { return !*locked; };
  open(d);
  EXPECT_TRUE(await(host().buildIndex()).complete);
  *locked = true;
  const DeskVaultIndex cut = await(host().buildIndex());
  // Without this flag an index cut short would look like that of an empty vault, since its facts
  // are empty as well.
  EXPECT_FALSE(cut.complete);
  EXPECT_TRUE(cut.facts.isEmpty());
}

TEST_F(VaultDesktopHostTest, ListFlagsRevisionAndChangesFollowTheLoads) {
  open();
  VaultDesktopHost& h = host();
  EXPECT_EQ(h.items().size(), 3);
  EXPECT_FALSE(h.isLoading());
  EXPECT_FALSE(h.loadFailed());
  const std::uint64_t before = h.itemsRevision();
  QObject context;
  int changes = 0;
  h.onChanged(&context, [&changes] { ++changes; });
  ASSERT_TRUE(await(trash->moveToTrash(bank.id)));
  await(h.reload());
  // Only growth is promised, not the size of the step, and a reload may notify more than once;
  // hence the loose comparisons.
  EXPECT_GT(h.itemsRevision(), before);
  EXPECT_EQ(h.items().size(), 2);
  EXPECT_GE(changes, 1);
}

TEST_F(VaultDesktopHostTest, CredentialsOfBlanksTheTitleAndFailsOnContainers) {
  open();
  const Json payload = {{"username", "Mail"}, {"url", " https://mail.example "}};
  // The address comes first in DeskCredentials and the user name second. The user name "Mail"
  // equals the item's trimmed title and is blanked, while the address loses its surrounding
  // spaces.
  EXPECT_EQ(host().credentialsOf(mail, payload), (DeskCredentials{QStringLiteral("https://mail.example"), QString()}));
  EXPECT_EQ(host().credentialsOf(bank, Json{{"email", "a@b"}}), (DeskCredentials{QString(), QStringLiteral("a@b")}));
  // An array in a credential key is reported by an exception and not turned into text, so callers
  // have to expect one.
  EXPECT_THROW(host().credentialsOf(bank, Json{{"password", Json::array({"x"})}}), CredentialValueException);
}

TEST_F(VaultDesktopHostTest, ActionsRunTheListsOwn) {
  open();
  await(host().copySecret(bank));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("1234"));
  await(host().share(bank));
  ASSERT_EQ(shared.size(), 1);
  EXPECT_TRUE(shared.at(0).contains(QStringLiteral("acct-7")));
  // An empty selection asks nothing.
  await(host().trashItems({}));
  EXPECT_EQ(visibleButton(QStringLiteral("trash_move_many_confirm_move")), nullptr);
}

TEST_F(VaultDesktopHostTest, TrashItemsConfirmsWithTheCountAndReloads) {
  open();
  // The task stops at the confirmation dialog, so it is kept and awaited only after the click;
  // awaiting it here would wait for an answer nobody gives.
  auto task = host().trashItems({bank.id, note.id});
  settle();
  click(visibleButton(QStringLiteral("trash_move_many_confirm_move")));
  await(std::move(task));
  EXPECT_TRUE(inTrash(bank.id));
  EXPECT_TRUE(inTrash(note.id));
  // Polled, because the reloaded list may arrive only after the task itself has ended.
  EXPECT_TRUE(eventually([this] { return screen->listState().items().size() == 1; }));
  EXPECT_EQ(snackText(), QStringLiteral("2 items moved to the trash"));
}

TEST_F(VaultDesktopHostTest, WideWindowBuildsTheShellOverTheHost) {
  VaultScreenDeps d = deps();
  VaultDesktopHost* given = nullptr;
  d.buildDesktopShell = [&given](VaultDesktopHost& h, QWidget* parent) -> QWidget* {
    given = &h;
    auto* shell = new QWidget(parent);
    shell->setObjectName(QStringLiteral("desk_shell"));
    return shell;
  };
  // Set before open(), because the layout chosen while the screen is being built decides whether
  // the shell is made.
  wide = true;
  open(d);
  ASSERT_NE(screen->desktopShell(), nullptr);
  EXPECT_EQ(given, &screen->_desktopHost());
  EXPECT_TRUE(screen->desktopShell()->isVisible());
  // The narrow list is not built while the shell shows.
  EXPECT_FALSE(screen->narrowBuilt());
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("vault_add_button")), nullptr);
  // The list is still loaded for the shell.
  EXPECT_EQ(screen->listState().items().size(), 3);
  // Narrow again: the list itself shows.
  wide = false;
  // The flag alone changes nothing on screen; the resize makes the screen choose its layout again,
  // and only then is the narrow list built.
  window->resize(400, 800);
  settle();
  EXPECT_FALSE(screen->desktopShell()->isVisible());
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_list"))->isVisible());
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_add_button"))->isVisible());
}

// The dependencies name no shell builder here, so the wide layout has nothing to show in its place
// and falls back to the list.
TEST_F(VaultDesktopHostTest, WithoutAShellTheWideLayoutShowsTheList) {
  wide = true;
  open();
  EXPECT_EQ(screen->desktopShell(), nullptr);
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_list"))->isVisible());
}

TEST_F(VaultDesktopHostTest, AvatarTakesTheChosenIcon) {
  open();
  DeskItemAvatar avatar(host(), mail, 40);
  EXPECT_EQ(avatar.size(), QSize(40, 40));
  auto* inner = avatar.findChild<ItemAvatar*>();
  ASSERT_NE(inner, nullptr);
  // The "sym:" icon chosen for this item has to end up as a glyph tile, which shows that the
  // avatar asked the host for the choice.
  EXPECT_TRUE(std::holds_alternative<GlyphTileParams>(inner->choice()));
}

}  // namespace
}  // namespace kv::test
