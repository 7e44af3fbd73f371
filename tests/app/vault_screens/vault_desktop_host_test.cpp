// The desktop host: the wide shell's view of the list screen's vault and its item actions.
#include "tests/app/vault_screens/vault_screen_fixture.h"

#include "app/models/password_strength.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/catalogue_lookup.h"

namespace kv::test {
namespace {

class VaultDesktopHostTest : public VaultScreenTest {
 protected:
  void SetUp() override {
    VaultScreenTest::SetUp();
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
  VaultDesktopHost& host() { return screen->_desktopHost(); }
  VaultItem mail, bank, note;
};

TEST_F(VaultDesktopHostTest, ReadsTheIndexOfTheLoadedList) {
  open();
  VaultDesktopHost& h = host();
  EXPECT_TRUE(h.matchesSearch(bank, QStringLiteral("   ")));
  EXPECT_TRUE(h.matchesSearch(bank, QStringLiteral(" ACCT ")));
  EXPECT_FALSE(h.matchesSearch(bank, QStringLiteral("mail")));
  EXPECT_EQ(h.tagsOf(mail.id), QStringList{"Work"});
  EXPECT_EQ(h.tagsOf(QStringLiteral("never-loaded")), QStringList{"General"});
  EXPECT_EQ(h.chosenIconOf(mail.id), std::optional<QString>(QStringLiteral("sym:email")));
  EXPECT_EQ(h.chosenIconOf(bank.id), std::nullopt);
  EXPECT_TRUE(h.hasPasskey(mail.id));
  EXPECT_FALSE(h.hasPasskey(bank.id));
  EXPECT_EQ(h.typeLabelOf(bank), VaultItemHelpers::_subtitleForItem(bank, catalogueLookupOf(en())));
  EXPECT_EQ(h.allItemTags().size(), 3);
}

TEST_F(VaultDesktopHostTest, AllItemTagsFollowsLaterLoads) {
  open();
  const QHash<QString, QStringList>& tags = host().allItemTags();
  ASSERT_TRUE(await(trash->moveToTrash(bank.id)));
  await(host().reload());
  EXPECT_EQ(tags.size(), 2);
  EXPECT_FALSE(tags.contains(bank.id));
}

TEST_F(VaultDesktopHostTest, BuildIndexGivesFactsAndHealthEntries) {
  open();
  const DeskVaultIndex index = await(host().buildIndex());
  ASSERT_EQ(index.facts.size(), 3);
  const DeskItemFacts m = index.facts.value(mail.id);
  // The user name fell back to the trimmed title, so it is blank in the facts.
  EXPECT_EQ(m.username, QString());
  EXPECT_EQ(m.url, QStringLiteral("mail.example"));
  EXPECT_TRUE(m.hasTotp);
  EXPECT_EQ(m.strength, 1 + int(PasswordStrengthEstimator::evaluate(u"correct-Horse-battery-9")));
  EXPECT_EQ(index.facts.value(bank.id).username, QStringLiteral("acct-7"));
  EXPECT_EQ(index.facts.value(note.id).strength, 0);
  // Items with a password, in item order; the health entry keeps the extracted (trimmed title) user name.
  QStringList ids;
  for (const VaultHealthEntry& e : index.healthEntries) ids.append(e.item.id);
  EXPECT_EQ(ids, (QStringList{"mail", "bank"}));
  EXPECT_EQ(index.healthEntries.at(0).username, QStringLiteral("Mail"));
  EXPECT_EQ(index.healthEntries.at(1).password, QStringLiteral("1234"));
}

TEST_F(VaultDesktopHostTest, BuildIndexStopsWhenTheVaultLocks) {
  VaultScreenDeps d = deps();
  auto opened = std::make_shared<int>(0);
  auto decrypt = d.sources.decryptPayload;
  d.sources.decryptPayload = [opened, decrypt](VaultItem item) -> QCoro::Task<Json> {
    ++*opened;
    co_return co_await decrypt(item);
  };
  // Locked after the first item was read.
  d.hasDataKey = [opened] { return *opened < 1; };
  open(d);
  *opened = 0;
  const DeskVaultIndex index = await(host().buildIndex());
  // Items are in lower-case title order; the padded title sorts first.
  EXPECT_EQ(index.facts.keys(), QStringList{screen->listState().items().at(0).id});
  EXPECT_EQ(*opened, 1);
}

TEST_F(VaultDesktopHostTest, AnIndexCutShortByALockSaysItIsIncomplete) {
  VaultScreenDeps d = deps();
  auto locked = std::make_shared<bool>(false);
  d.hasDataKey = [locked] { return !*locked; };
  open(d);
  EXPECT_TRUE(await(host().buildIndex()).complete);
  *locked = true;
  const DeskVaultIndex cut = await(host().buildIndex());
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
  EXPECT_GT(h.itemsRevision(), before);
  EXPECT_EQ(h.items().size(), 2);
  EXPECT_GE(changes, 1);
}

TEST_F(VaultDesktopHostTest, CredentialsOfBlanksTheTitleAndFailsOnContainers) {
  open();
  const Json payload = {{"username", "Mail"}, {"url", " https://mail.example "}};
  EXPECT_EQ(host().credentialsOf(mail, payload), (DeskCredentials{QStringLiteral("https://mail.example"), QString()}));
  EXPECT_EQ(host().credentialsOf(bank, Json{{"email", "a@b"}}), (DeskCredentials{QString(), QStringLiteral("a@b")}));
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
  auto task = host().trashItems({bank.id, note.id});
  settle();
  click(visibleButton(QStringLiteral("trash_move_many_confirm_move")));
  await(std::move(task));
  EXPECT_TRUE(inTrash(bank.id));
  EXPECT_TRUE(inTrash(note.id));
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
  wide = true;
  open(d);
  ASSERT_NE(screen->desktopShell(), nullptr);
  EXPECT_EQ(given, &screen->_desktopHost());
  EXPECT_TRUE(screen->desktopShell()->isVisible());
  EXPECT_FALSE(part<QWidget>(QStringLiteral("vault_add_button"))->isVisible());
  // The list is still loaded for the shell.
  EXPECT_EQ(screen->listState().items().size(), 3);
  // Narrow again: the list itself shows.
  wide = false;
  window->resize(400, 800);
  settle();
  EXPECT_FALSE(screen->desktopShell()->isVisible());
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_list"))->isVisible());
}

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
  EXPECT_TRUE(std::holds_alternative<GlyphTileParams>(inner->choice()));
}

}  // namespace
}  // namespace kv::test
