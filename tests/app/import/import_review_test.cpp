/*
 * Checks how parsed import rows are sorted against the vault and how the user's choices over those
 * rows are validated. The helpers make candidates and stored logins, ImportReview::build folds
 * repeats and gives each row a group and a list of targets, and a selection then maps row
 * positions to actions that check judges. The same review is also built in pieces and compared
 * with the one-go result. Row positions are indexes into review.rows, while candidate numbers come
 * from the import file, and the tests keep the two apart.
 */
#include "app/services/import/import_review.h"

#include "app/services/import/bitwarden_source.h"
#include "app/services/import/browser_csv_sources.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using G = ImportReviewGroup;
using A = ImportRowAction;

// The URL doubles as the title, so rows of different sites never meet through a shared or empty
// title.
ImportCandidate candidate(int number, const QString& url, const QString& user, const QString& password) {
  ImportCandidate c;
  c.number = number;
  c.url = url;
  c.username = user;
  c.password = password;
  c.title = url;
  return c;
}

// The sealed payload is made from the id, so a test can tell which stored login a target was
// copied from.
ExistingLogin vaultLogin(const QString& id, const QString& url, const QString& user, const QString& password,
                         std::int64_t updatedAt = 1) {
  ExistingLogin e;
  e.id = id;
  e.url = url;
  e.title = url;
  e.username = user;
  e.password = password;
  e.updatedAt = updatedAt;
  e.encryptedPayload = "sealed-" + id;
  return e;
}

// Skips the parsers: the candidates go straight into a parse result with nothing skipped.
ImportReview build(const QList<ImportCandidate>& candidates, const QList<ExistingLogin>& vault = {}) {
  ImportParseResult result;
  result.candidates = candidates;
  return ImportReview::build(result, vault);
}

TEST(ImportReviewTest, GroupsAgainstTheVault) {
  // Against v1 and v2, row 0 has the same user in another case and the same password, row 1
  // another user on v1's site, row 2 v2's account with a new password, and row 3 a site the vault
  // doesn't know.
  const ImportReview review = build(
      {candidate(2, "https://mail.example", "ann", "pw"), candidate(3, "https://mail.example", "bob", "pw"),
       candidate(4, "https://shop.example", "ann", "new"), candidate(5, "https://fresh.example", "ann", "pw")},
      {vaultLogin("v1", "mail.example", "ANN", "pw"), vaultLogin("v2", "https://shop.example", "ann", "old")});
  ASSERT_EQ(review.rows.size(), 4);
  EXPECT_EQ(review.rows[0].group, G::alreadyInVault);
  EXPECT_EQ(review.rows[0].actions(), QList<A>({A::skip}));
  EXPECT_EQ(review.rows[1].group, G::otherAccount);
  ASSERT_EQ(review.rows[1].targets.size(), 1);
  EXPECT_EQ(review.rows[1].targets[0].id, "v1");
  EXPECT_FALSE(review.rows[1].targets[0].sameMainDomainOnly);
  EXPECT_EQ(review.rows[2].group, G::changedPassword);
  EXPECT_EQ(review.rows[2].actions(), QList<A>({A::skip, A::add, A::replace}));
  EXPECT_EQ(review.rows[2].defaultTarget()->id, "v2");
  EXPECT_EQ(review.rows[3].group, G::newItem);
  // The defaults give one row to each of the four counts, and having something to add makes the
  // selection importable.
  const ImportSelectionCheck check = review.check(review.defaults());
  EXPECT_EQ(check.added, 1);
  EXPECT_EQ(check.addedSeparately, 1);
  EXPECT_EQ(check.skipped, 1);
  EXPECT_EQ(check.alreadyInVault, 1);
  EXPECT_TRUE(check.canImport());
}

TEST(ImportReviewTest, RepeatsInTheFile) {
  const ImportReview same = build({candidate(2, "a.example", "ann", "pw"), candidate(3, "a.example", "ann", "pw")});
  ASSERT_EQ(same.rows.size(), 1);
  EXPECT_EQ(same.rows[0].duplicates.size(), 1);
  const ImportReview changed = build({candidate(2, "a.example", "ann", "pw"), candidate(3, "a.example", "ann", "pw2")});
  ASSERT_EQ(changed.rows.size(), 2);
  EXPECT_EQ(changed.rows[1].group, G::changedPassword);
  // This is the index of the earlier row in the review, 0, and not its number in the file, 2.
  EXPECT_EQ(changed.rows[1].earlierPosition, 0);
  // The clash is with another row of the file, so there is no stored login to replace and the
  // target list stays empty.
  EXPECT_TRUE(changed.rows[1].targets.isEmpty());
  EXPECT_EQ(changed.rows[1].actions().front(), A::skip);
}

// A later row with the key and the secret of an earlier one is a repeat of it, whatever else differs (notes, a
// seed, a card's own fields): it is counted in the earlier row, never reported as a changed password, and against
// a vault login with that password both are already in the vault.
TEST(ImportReviewTest, FoldsALaterRowWithTheSameKeyAndSecret) {
  // The copies made from this row keep its URL, user and title, so each differs from it just in
  // the field set afterwards.
  ImportCandidate first = candidate(2, "a.example", "ann", "pw");
  ImportCandidate otherNotes = first;
  otherNotes.number = 3;
  otherNotes.notes = "recovery codes";
  ImportCandidate otherSeed = first;
  otherSeed.number = 4;
  otherSeed.totp = "JBSWY3DPEHPK3PXP";
  ImportCandidate otherPassword = first;
  otherPassword.number = 5;
  otherPassword.password = "pw2";
  ImportCandidate card;
  card.kind = ImportItemKind::card;
  card.number = 6;
  card.fields = {{"cardNumber", "4111111111111111"}};
  ImportCandidate cardWithNote = card;
  cardWithNote.number = 7;
  cardWithNote.customFields = {{"Note", std::nullopt, "call the bank"}};
  const QList<ImportCandidate> rows = {first, otherNotes, otherSeed, otherPassword, card, cardWithNote};

  const ImportReview alone = build(rows);
  // Six candidates become three rows: 3 and 4 fold into 2, 5 stays because its password differs,
  // and 7 folds into card 6.
  ASSERT_EQ(alone.rows.size(), 3);
  EXPECT_EQ(alone.rows[0].group, G::newItem);
  ASSERT_EQ(alone.rows[0].duplicates.size(), 2);
  EXPECT_EQ(alone.rows[0].duplicates[0].number, 3);
  EXPECT_EQ(alone.rows[0].duplicates[1].number, 4);
  EXPECT_EQ(alone.rows[1].candidate.number, 5);
  EXPECT_EQ(alone.rows[1].group, G::changedPassword);
  EXPECT_EQ(alone.rows[1].earlierPosition, 0);
  EXPECT_EQ(alone.rows[2].group, G::newItem);
  ASSERT_EQ(alone.rows[2].duplicates.size(), 1);
  EXPECT_EQ(alone.rows[2].duplicates[0].number, 7);

  // The vault login matches the first row's password, so that row and its two repeats are already
  // stored, while candidate 5 now has a real target to replace.
  const ImportReview inVault = build(rows, {vaultLogin("v1", "https://a.example", "ann", "pw")});
  ASSERT_EQ(inVault.rows.size(), 3);
  EXPECT_EQ(inVault.rows[0].group, G::alreadyInVault);
  EXPECT_EQ(inVault.rows[0].duplicates.size(), 2);
  EXPECT_EQ(inVault.rows[1].group, G::changedPassword);
  EXPECT_EQ(inVault.rows[1].targets.size(), 1);
}

TEST(ImportReviewTest, IdentitiesWithoutNameOrNumberStayApart) {
  ImportCandidate passport;
  passport.kind = ImportItemKind::identity;
  passport.title = "Passport";
  // All three identities share this expiry date. Were it enough to match on, the two rows would
  // fold or pair up with the stored item, so the titles must keep them apart.
  passport.fields = {{"dateOfExpiry", "2030-01-01"}};
  ImportCandidate licence = passport;
  licence.title = "Licence";
  ExistingLogin stored;
  stored.kind = ImportItemKind::identity;
  stored.id = "v1";
  stored.title = "Insurance";
  stored.fields = {{"dateOfExpiry", "2030-01-01"}};
  const ImportReview review = build({passport, licence}, {stored});
  ASSERT_EQ(review.rows.size(), 2);
  EXPECT_EQ(review.rows[0].group, G::newItem);
  EXPECT_EQ(review.rows[1].group, G::newItem);
}

TEST(ImportReviewTest, DomainTargetsAndOneSidedSeedRule) {
  // Row 0 shares just the registrable domain example.co.uk with v1, because co.uk is a public
  // suffix. Row 1 and v2 are IP addresses, which have no such domain, so looking alike in their
  // first three numbers must not relate them.
  const ImportReview review =
      build({candidate(2, "https://login.bank.example.co.uk", "ann", "pw"), candidate(3, "https://192.168.0.1", "a", "p"),
             candidate(4, "https://seed.example", "ann", "pw"), candidate(5, "https://pw.example", "ann", "")},
            {vaultLogin("v1", "https://www.bank.example.co.uk", "bob", "x", 5),
             vaultLogin("v2", "https://192.168.0.2", "b", "q"), vaultLogin("v3", "https://seed.example", "ann", ""),
             vaultLogin("v4", "https://pw.example", "ann", "pw")});
  ASSERT_EQ(review.rows.size(), 4);
  EXPECT_EQ(review.rows[0].group, G::otherAccount);
  ASSERT_EQ(review.rows[0].targets.size(), 1);
  EXPECT_TRUE(review.rows[0].targets[0].sameMainDomainOnly);
  // A target found through the domain alone is listed for information and never preselected for a
  // replace.
  EXPECT_EQ(review.rows[0].defaultTarget(), std::nullopt);
  EXPECT_EQ(review.rows[1].group, G::newItem);
  // A row without a password still matches the stored login of its key, with another secret.
  EXPECT_EQ(review.rows[3].group, G::changedPassword);
  // Choosing replace for all rows must not force it on a row without a replaceable match: row 0
  // falls back to add.
  const auto chooseAll = review.defaults().chooseAll(review.rows, A::replace);
  EXPECT_EQ(chooseAll[0].action, A::add);
}

TEST(ImportReviewTest, SeedOnlyVaultLoginIsNotAMatchForAPassword) {
  ExistingLogin seedOnly = vaultLogin("v3", "https://seed.example", "ann", "");
  // The stored login now holds a seed and no password. An imported password for the same user is
  // then not a change of its secret, so the row counts as another account, though v3 is still
  // listed as a target.
  seedOnly.totp = "JBSWY3DPEHPK3PXP";
  const ImportReview review = build({candidate(2, "https://seed.example", "ann", "pw")}, {seedOnly});
  ASSERT_EQ(review.rows.size(), 1);
  EXPECT_EQ(review.rows[0].group, G::otherAccount);
  EXPECT_EQ(review.rows[0].targets[0].id, "v3");
}

TEST(ImportReviewTest, NonLoginTargetsAreNeverReplaced) {
  ExistingLogin view = vaultLogin("card1", "https://a.example", "ann", "old");
  // Marks the stored entry as a login view of some other kind of item. It can still reveal a
  // changed password, but replace disappears from the offered actions.
  view.nonLoginItem = true;
  const ImportReview review = build({candidate(2, "https://a.example", "ann", "new")}, {view});
  ASSERT_EQ(review.rows.size(), 1);
  EXPECT_EQ(review.rows[0].group, G::changedPassword);
  EXPECT_EQ(review.rows[0].actions(), QList<A>({A::skip, A::add}));
  // Built by hand to get past choose, which would refuse it. The check has to catch the forbidden
  // replace on its own and report row 0.
  const ImportReviewSelection bad({{0, {A::replace, QStringLiteral("card1")}}});
  EXPECT_EQ(review.check(bad).invalidRows, QList<int>({0}));
}

// Every row of one site lists the same vault logins: the rows share one list of them, so a vault of many logins
// of one site does not make the review grow with rows times logins.
TEST(ImportReviewTest, RowsOfOneSiteShareTheirTargets) {
  // The update times 1, 3 and 2 put v2 before v1, and v3 comes last despite being newer than v1,
  // because it lies on another host of the domain.
  const QList<ExistingLogin> vault = {vaultLogin("v1", "https://mail.example.com", "bob", "x", 1),
                                      vaultLogin("v2", "https://www.mail.example.com/login", "carol", "y", 3),
                                      vaultLogin("v3", "https://eu.mail.example.com", "dan", "z", 2)};
  const ImportReview review = build({candidate(2, "https://mail.example.com/a", "ann", "pw"),
                                     candidate(3, "mail.example.com", "eve", "pw"),
                                     candidate(4, "https://MAIL.example.com.", "fay", "pw"),
                                     candidate(5, "https://eu.mail.example.com", "gus", "pw")},
                                    vault);
  ASSERT_EQ(review.rows.size(), 4);
  // The first three rows spell one host in different ways: with a path, without a scheme, and in
  // capitals with a final dot.
  for (int i : {0, 1, 2}) {
    const ImportReviewRow& row = review.rows[i];
    EXPECT_EQ(row.group, G::otherAccount);
    ASSERT_EQ(row.targets.size(), 3);
    // Same-site targets newest first, then the one found only through the registrable domain.
    EXPECT_EQ(row.targets[0].id, "v2");
    EXPECT_EQ(row.targets[0].host, "mail.example.com");
    EXPECT_EQ(row.targets[0].username, "carol");
    EXPECT_EQ(row.targets[0].encryptedPayload, "sealed-v2");
    EXPECT_EQ(row.targets[1].id, "v1");
    EXPECT_EQ(row.targets[2].id, "v3");
    EXPECT_EQ(row.targets[2].host, "eu.mail.example.com");
    EXPECT_TRUE(row.targets[2].sameMainDomainOnly);
    // Compares addresses, not contents: QList shares its storage until a copy is modified, so
    // equal pointers prove that the rows hold one list. Any write through a row's targets would
    // detach it and fail here.
    EXPECT_EQ(row.targets.constData(), review.rows[0].targets.constData());
  }
  // Another site of the same domain has its own list: its own login first, the others only by domain.
  const ImportReviewRow& eu = review.rows[3];
  ASSERT_EQ(eu.targets.size(), 3);
  EXPECT_EQ(eu.targets[0].id, "v3");
  EXPECT_FALSE(eu.targets[0].sameMainDomainOnly);
  // Among the logins related by domain alone, the newer v2 (time 3) still precedes v1 (time 1).
  EXPECT_EQ(eu.targets[1].id, "v2");
  EXPECT_TRUE(eu.targets[1].sameMainDomainOnly);
  EXPECT_EQ(eu.defaultTarget()->id, "v3");
}

// NUL is the separator inside identity keys: an export whose cells hold it must not make two rows one item.
TEST(ImportReviewTest, NulCharactersInAnExportDoNotJoinRows) {
  // The explicit length of 66 is needed because the literal holds NULs, at which the plain
  // constructor would stop. A header of 32 bytes and two rows of 17 make up the 66, so any edit of
  // the text must update the number.
  const QByteArray chrome("name,url,username,password,note\nMail\0u:ann,,,pw,\nMail,,ann\0u:,pw,\n", 66);
  const ImportParseResult fromCsv = GoogleChromeCsvSource().parse(chrome, "Imported login");
  // A raw string, so the backslash escapes reach the JSON parser as written and become NULs there.
  const QByteArray bitwarden = R"({"encrypted":false,"items":[
    {"type":1,"name":"Mail\u0000u:ann","login":{"username":"","password":"pw"}},
    {"type":1,"name":"Mail","login":{"username":"ann\u0000u:","password":"pw"}}]})";
  const ImportParseResult fromJson = BitwardenSource().parse(bitwarden, "Imported login");
  for (const ImportParseResult& result : {fromCsv, fromJson}) {
    ASSERT_EQ(result.candidates.size(), 2);
    EXPECT_FALSE(result.candidates[0].title.contains(QChar(u'\0')));
    EXPECT_FALSE(result.candidates[1].username.contains(QChar(u'\0')));
    // With a key of title, NUL, "u:" and user, both rows would read Mail, NUL, "u:ann", NUL, "u:"
    // if the cells kept their NULs. With those gone, the two rows stay separate.
    const ImportReview review = ImportReview::build(result, {});
    ASSERT_EQ(review.rows.size(), 2);
    EXPECT_EQ(review.rows[0].group, G::newItem);
    EXPECT_EQ(review.rows[1].group, G::newItem);
    EXPECT_EQ(review.rows[1].earlierPosition, std::nullopt);
  }
}

// Everything a review row holds, in one text, so two reviews compare as a whole.
QStringList describe(const ImportReview& review) {
  QStringList out;
  for (const ImportReviewRow& row : review.rows) {
    QStringList targets;
    for (const ImportReviewTarget& t : row.targets) {
      targets << QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8")
                     .arg(t.id, t.title, t.username, t.host)
                     .arg(t.sameMainDomainOnly)
                     .arg(t.nonLoginItem)
                     .arg(t.updatedAt)
                     .arg(t.encryptedPayload);
    }
    QStringList duplicates;
    for (const ImportCandidate& d : row.duplicates) duplicates << QString::number(d.number);
    out << QStringLiteral("%1 #%2 %3 [%4] dup(%5) earlier %6")
               .arg(row.position)
               .arg(row.candidate.number)
               .arg(static_cast<int>(row.group))
               .arg(targets.join(u' '), duplicates.join(u','))
               .arg(row.earlierPosition ? QString::number(*row.earlierPosition) : QStringLiteral("-"));
  }
  for (const ImportSkippedRow& skipped : review.skipped) out << QStringLiteral("skipped %1").arg(skipped.number);
  return out;
}

// The review made a piece at a time (as the preview does between turns of the event loop) is the review made in
// one go, whatever the size of the pieces: repeats folded, earlier rows, vault matches, other accounts of a site
// and of its domain, seed-only logins and non-login kinds all land where the whole build puts them.
TEST(ImportReviewBuilderTest, APieceAtATimeMakesTheSameReview) {
  ImportParseResult result;
  // Candidates 9, 2 and 3 are equal, and the one with the highest number comes first, so folding
  // can't lean on ascending numbers.
  result.candidates = {candidate(9, "https://mail.example", "ann", "pw"),
                       candidate(2, "https://mail.example", "ann", "pw"),
                       candidate(3, "https://mail.example", "ann", "pw"),
                       candidate(4, "https://mail.example", "ann", "other"),
                       candidate(5, "https://shop.example", "bob", "new"),
                       candidate(6, "https://login.shop.example", "cy", "x"),
                       candidate(7, "https://seed.example", "dee", "pw"),
                       candidate(8, "https://fresh.example", "eve", "pw")};
  ImportCandidate note;
  note.number = 10;
  note.kind = ImportItemKind::note;
  note.title = QStringLiteral("Door");
  note.notes = QStringLiteral("code 1234");
  result.candidates.append(note);
  result.candidates[3].order = 1;
  result.skipped = {{11, ImportSkipReason::emptyCredentials}};

  QList<ExistingLogin> vault = {vaultLogin("v1", "mail.example", "ANN", "pw", 3),
                                vaultLogin("v2", "https://shop.example", "ann", "old", 5),
                                vaultLogin("v3", "https://www.shop.example", "zed", "old", 9),
                                vaultLogin("v4", "https://seed.example", "dee", ""),
                                vaultLogin("v5", "https://other.shop.example", "max", "pw", 7)};
  // Turns v4 into a seed-only login, so the row for dee goes down the other-account path.
  vault[3].totp = QStringLiteral("JBSWY3DPEHPK3PXP");
  ExistingLogin vaultNote;
  vaultNote.id = QStringLiteral("v6");
  vaultNote.kind = ImportItemKind::note;
  vaultNote.title = QStringLiteral("Door");
  vaultNote.notes = QStringLiteral("code 1234");
  vault.append(vaultNote);
  // The same id a second time: one vault item may supply several entries, and a row must cope with
  // matching both.
  vault.append(vaultLogin("v1", "https://mail.example", "ann", "pw", 3));

  const ImportReview built = ImportReview::build(result, vault);
  QSet<ImportReviewGroup> groups;
  for (const ImportReviewRow& row : built.rows) groups.insert(row.group);
  // Nine candidates less the two folded repeats leave seven rows. The next check makes sure that
  // the fixture reaches four groups, so the comparison covers each of those outcomes.
  ASSERT_EQ(built.rows.size(), 7);
  EXPECT_EQ(groups.size(), 4);
  const QStringList whole = describe(built);
  // The sizes run from a single unit to more than the whole input, and each gets a fresh builder,
  // because take ends a build.
  for (const qsizetype units : {1, 2, 3, 7, 100}) {
    ImportReviewBuilder builder(result, vault);
    // Starts at 1 because the last call of advance, the one that returns true, isn't counted by
    // the loop.
    int pieces = 1;
    while (!builder.advance(units)) ++pieces;
    EXPECT_EQ(describe(builder.take()), whole) << units;
    // With nine candidates and seven vault entries to work through, more than ten pieces at one
    // unit each shows that advance really stops early.
    if (units == 1) {
      EXPECT_GT(pieces, 10);
    }
  }
}

TEST(ImportReviewSelectionTest, ChooseAndCheck) {
  // Rows 0 and 1 are one account, as "ANN " is trimmed and lowered, and both match v1. Row 2
  // matches v2 and v3, so a replace there has no single obvious target.
  const ImportReview review = build(
      {candidate(2, "https://a.example", "ann", "new"), candidate(3, "https://a.example", "ANN ", "newer"),
       candidate(4, "https://b.example", "x", "y")},
      {vaultLogin("v1", "https://a.example", "ann", "old"), vaultLogin("v2", "https://b.example", "x", "z", 9),
       vaultLogin("v3", "https://b.example", "x", "w", 3)});
  ASSERT_EQ(review.rows.size(), 3);
  EXPECT_EQ(review.rows[2].targets[0].id, "v2");
  const ImportReviewSelection empty;
  // A position without an entry reads as skip, so an empty selection is valid to look up but has
  // nothing to import.
  EXPECT_EQ(empty[0].action, A::skip);
  EXPECT_EQ(review.check(empty).problems(), QList<ImportSelectionProblem>({ImportSelectionProblem::nothingSelected}));

  // choose returns a new selection and leaves the old one alone, which is why empty can be used
  // again below. No target id is needed here because each row has one replaceable match.
  const ImportReviewSelection two = empty.choose(review.rows[0], A::replace).choose(review.rows[1], A::replace);
  const ImportSelectionCheck check = review.check(two);
  // The first row claims v1 and counts as a replace; the second is reported in sameTargetRows,
  // since one stored login can't take two passwords.
  EXPECT_EQ(check.replaced, 1);
  EXPECT_EQ(check.sameTargetRows, QList<int>({1}));
  EXPECT_EQ(check.problems(), QList<ImportSelectionProblem>({ImportSelectionProblem::sameTargetTwice}));
  try {
    // Two matches and no target id: this must throw instead of picking one.
    empty.choose(review.rows[2], A::replace);
    FAIL();
  } catch (const ImportArgumentError& e) {
    EXPECT_EQ(e.name, "targetId");
    EXPECT_EQ(e.message, "not a replaceable match of this row");
  }
  EXPECT_EQ(empty.choose(review.rows[2], A::replace, QStringLiteral("v3"))[2].targetId, QStringLiteral("v3"));
  // An id passed along with add is dropped, so the stored choice equals a plain add.
  EXPECT_EQ(empty.choose(review.rows[0], A::add, QStringLiteral("v1"))[0], (ImportRowChoice{A::add, std::nullopt}));
  // The review has rows 0 to 2, so 3 and -1 are outside on both sides. They are reported in the
  // order given and must not be used as indexes.
  const ImportReviewSelection stray({{3, {A::add, std::nullopt}}, {-1, {A::add, std::nullopt}}});
  EXPECT_EQ(review.check(stray).invalidRows, QList<int>({3, -1}));
}

TEST(ImportRowViewTest, SearchAndCardEnding) {
  const ImportReview review = build({candidate(2, "https://Mail.Example.com", "Annabel", "pw")},
                                    {vaultLogin("v1", "https://mail.example.com", "other", "x")});
  const ImportRowView view = ImportRowView::_of(review.rows[0]);
  // Words are matched one by one, without regard to case or order, and may be found in different
  // fields. All of them must be found, so "anna zzz" fails.
  EXPECT_TRUE(view.matches("ANNA mail"));
  EXPECT_TRUE(view.matches("   "));
  // The user name of a target also counts, which lets a search find a row through the stored login
  // it relates to.
  EXPECT_TRUE(view.matches("other"));
  EXPECT_FALSE(view.matches("anna zzz"));
  // Eleven digits are too few for a card number, so no ending is shown; the sixteen digits below
  // give 1234.
  EXPECT_EQ(ImportRowView::lastFourOfCard("4111 1111 111"), "");
  EXPECT_EQ(ImportRowView::lastFourOfCard("4111 1111 1111 1234"), "1234");
}

}  // namespace
}  // namespace kv
