// The import service against a real vault database: the workers on their own copies, the preview's entries, and
// the apply's one write with its re-checks.

#include "app/services/import/import_service.h"

#include "app/services/import/bitwarden_source.h"
#include "app/services/import/browser_csv_sources.h"
#include "app/services/plain_export_service.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/import/import_test_util.h"

#include <QRegularExpression>

#include <atomic>

namespace kv::test {
namespace {

// Field and folder labels return their input, so exported text contains the raw payload keys and
// expected values can be written without a translation table.
PlainExportLabels exportLabels() {
  PlainExportLabels l;
  l.fieldLabel = [](const QString& key) { return key; };
  l.folderLabel = [](const QString& name) { return name; };
  l.tagsLabel = QStringLiteral("Tags");
  return l;
}

// A reader of any bytes as one login, with a small limit, that records what it was handed.
class ProbeSource final : public ImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::genericCsv; }
  QStringList fileExtensions() const override { return {"csv"}; }
  QList<ImportNotCarried> notCarried() const override { return {}; }
  // Small enough that the tests can reach the limit exactly with eight bytes and pass it with
  // nine.
  qsizetype maxFileBytes() const override { return 8; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override {
    // A real copy is taken because the worker wipes its buffer once parsing is over.
    seen = QByteArray(bytes.data(), bytes.size());
    // Kept for comparing addresses and never for reading: the buffer behind it is gone after the
    // parse.
    seenAt = bytes.data();
    // Gives the tests a failure with a row and details, so they can see whether those survive the
    // trip back from the worker.
    if (bytes.startsWith("bad")) throw ImportFormatException(ImportFormatError::missingColumns, 3, {"password"});
    ImportParseResult r;
    ImportCandidate c;
    c.number = 2;
    c.title = untitled;
    c.password = QString::fromLatin1(bytes.data(), bytes.size());
    r.candidates.append(c);
    return r;
  }
  // Mutable because parse is const in the ImportSource interface, yet the probe has to record what
  // it received.
  mutable QByteArray seen;
  mutable const char* seenAt = nullptr;
};

ImportCandidate login(int number, const QString& url, const QString& user, const QString& password) {
  ImportCandidate c;
  c.number = number;
  c.url = url;
  c.title = QUrl(url).host();
  c.username = user;
  c.password = password;
  return c;
}

Json loginPayload(const char* title, const char* url, const char* user, const char* password) {
  Json p = Json::object();
  p["title"] = title;
  p["category_type"] = "credential";
  p["url"] = url;
  p["username"] = user;
  p["password"] = password;
  return p;
}

// The shortcut of a login's own-export form against the whole form, which stays the oracle: where the shortcut
// decides, the same candidate or none, the whole form's notes, tags, folder and fields other than its extra
// addresses left out. Answers whether it decided.
bool sameOwnLogin(const VaultItem& item, const Json& payload, const PlainExportLabels& labels,
                  const std::optional<ImportCandidate>& whole, const std::string& name) {
  // The result has two levels. An empty outer optional means that the shortcut can't decide and
  // the whole form is needed; a filled outer with an empty inner one means it decided that there
  // is no candidate.
  const std::optional<std::optional<ImportCandidate>> quick = ImportService::_ownLoginOf(item, payload, labels);
  if (!quick) return false;
  EXPECT_EQ(quick->has_value(), whole.has_value()) << name;
  // Stops before either side is dereferenced when one of them is empty. A mismatch has already
  // been reported above, and the shortcut did decide, so the answer is true.
  if (!quick->has_value() || !whole) return true;
  ImportCandidate expected = *whole;
  expected.notes.clear();
  expected.tags.clear();
  expected.folder.clear();
  // Extra addresses stay in the expectation because they take part in matching a login to a site,
  // unlike the other custom fields.
  expected.customFields.removeIf([](const ImportCustomField& f) { return f.label != ImportFieldLabel::website; });
  EXPECT_EQ(**quick, expected) << name;
  return true;
}

// Runs the importer against the real database service of the base fixture. The tests call the
// service directly to store and inspect items, and the importer sees the same data through the
// provider scope.
class ImportServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The fixture keeps ownership of the service, so the shared pointer gets a deleter that does
    // nothing; a normal one would free the service twice. The override is in place before the
    // importer is created from the scope.
    scope.override<DatabaseService>(databaseServiceProvider,
                                    std::shared_ptr<DatabaseService>(service.get(), [](DatabaseService*) {}));
    importer = std::make_unique<ImportService>(scope);
  }

  // Begins after parsing: the candidates are wrapped as a finished parse result, so these tests
  // depend on no file format.
  ImportPreview previewOf(QList<ImportCandidate> candidates) {
    ImportParseResult result;
    result.candidates = std::move(candidates);
    return await(importer->previewFor(result, exportLabels()));
  }

  ImportApplyResult apply(const ImportPreview& preview, const ImportReviewSelection& selection) {
    return await(importer->apply(preview, selection, exportLabels(), ImportFieldLabels{}));
  }

  // Reads the vault back through the service, decrypted. The order is whatever the service
  // returns, so callers that care about it must sort.
  QList<Json> livePayloads() {
    QList<Json> out;
    const VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
    for (const VaultItem& item : all.items) out.append(all.payloads.value(item.id));
    return out;
  }

  std::unique_ptr<ImportService> importer;
};

// --- Workers ---

TEST_F(ImportServiceTest, ParsingRunsOnACopyThatIsZeroedAndLeavesTheCallersBytes) {
  auto source = std::make_shared<ProbeSource>();
  QByteArray mine("secret12");  // exactly the limit
  // The source is shared with the worker, which keeps the probe alive for the checks after the
  // await.
  const ImportParseResult r = await(ImportService::parseInBackground(source, mine, kUntitled));
  ASSERT_EQ(r.candidates.size(), 1);
  EXPECT_EQ(r.candidates[0].password, QStringLiteral("secret12"));
  EXPECT_EQ(r.candidates[0].title, kUntitled);
  EXPECT_EQ(mine, QByteArray("secret12"));
  // Equal contents at a different address show that the worker had its own copy, which it can zero
  // without harming the caller's bytes.
  EXPECT_NE(source->seenAt, mine.constData()) << "the worker read the caller's storage";

  // One byte over the limit fails before any worker starts.
  source->seenAt = nullptr;
  // Nine bytes against a limit of eight. seenAt was reset before this call, so a null pointer
  // afterwards proves that parse was never reached.
  const ImportFormatException tooLarge = failure([&] { await(ImportService::parseInBackground(source, "123456789", kUntitled)); });
  EXPECT_EQ(tooLarge.error, ImportFormatError::tooLarge);
  EXPECT_TRUE(tooLarge.details.isEmpty());
  EXPECT_EQ(source->seenAt, nullptr);
}

TEST_F(ImportServiceTest, TheParsingBodyZeroesItsBufferOnSuccessAndFailure) {
  ProbeSource source;
  // One input for each way out: "abc" parses, "bad" makes the source throw, and "toolarge!" with
  // its nine bytes is over the limit.
  for (const QByteArray& input : {QByteArray("abc"), QByteArray("bad"), QByteArray("toolarge!")}) {
    SecureBytes buffer(byteView(input));
    try {
      ImportService::parseTransferred(source, buffer, kUntitled);
    } catch (const ImportFormatException&) {
    }
    // The size has to stay as it was. Had the buffer been emptied instead of zeroed, the loop
    // below would check nothing and pass.
    ASSERT_EQ(buffer.size(), static_cast<size_t>(input.size()));
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << input.constData() << " byte " << i;
  }
}

TEST_F(ImportServiceTest, AWorkersFormatErrorArrivesWithItsContents) {
  auto source = std::make_shared<ProbeSource>();
  // The exception is thrown on a worker and caught here, so its error, row and details must all be
  // carried across the thread.
  const ImportFormatException e = failure([&] { await(ImportService::parseInBackground(source, "bad", kUntitled)); });
  EXPECT_EQ(e.error, ImportFormatError::missingColumns);
  EXPECT_EQ(e.row, 3);
  EXPECT_EQ(e.details, QStringList{"password"});
}

TEST_F(ImportServiceTest, ALockedVaultRefusesDetectionInspectionAndPreviewButNotParsing) {
  CryptoService::lock();
  const QByteArray csv("name,url,username,password\nA,https://a.example,u,p\n");
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(ImportService::detectInBackground(csv, "x.csv")).has_value());
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(ImportService::inspectCsvInBackground(csv)).has_value());
  // The registry owns this source. The shared pointer with an empty deleter merely adapts the
  // reference to the signature of the background calls.
  auto chrome = std::shared_ptr<const ImportSource>(&ImportSources::byId(ImportSourceId::googleChrome),
                                                    [](const ImportSource*) {});
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(importer->preview(chrome, csv, exportLabels(), kUntitled)).has_value());
  // Parsing needs nothing from the vault, so it still works after the lock. Detection, inspection
  // and the preview were refused above with the same bytes.
  EXPECT_EQ(await(ImportService::parseInBackground(chrome, csv, kUntitled)).candidates.size(), 1);
}

TEST_F(ImportServiceTest, DetectionAndInspectionRunOnTheWorkers) {
  const QByteArray csv("name,url,username,password,note\nA,https://a.example,u,p,\n");
  EXPECT_EQ(await(ImportService::detectInBackground(csv, "Chrome Passwords.csv")).source, ImportSourceId::googleChrome);
  // The header line isn't counted, so a file of two lines reports one row.
  const CsvInspection inspection = await(ImportService::inspectCsvInBackground(csv));
  EXPECT_EQ(inspection.rowCount, 1);
  EXPECT_TRUE(inspection.mapping[ImportCsvField::password].has_value());
}

// --- Preview entries ---

TEST_F(ImportServiceTest, EntriesOfLoginsNotesAndWifiItems) {
  VaultItem item;
  item.id = "login";
  item.title = "Mail";
  item.categoryType = "credential";
  QList<ExistingLogin> entries =
      ImportService::_entriesOf(item, loginPayload("Mail", "https://mail.example", "ann", "pw"), exportLabels());
  // A login yields two entries under one id: first the login as stored, then the form its own
  // export would read back as. An import can match either, and both point at the same item.
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].password, "pw");
  EXPECT_EQ(entries[1].kind, ImportItemKind::login);
  EXPECT_EQ(entries[1].id, "login");
  EXPECT_FALSE(entries[0].nonLoginItem);

  item.id = "wifi";
  item.categoryType = "wifiPassword";
  Json wifi = Json::object();
  wifi["ssid"] = "Home";
  wifi["password"] = "radio";
  entries = ImportService::_entriesOf(item, wifi, exportLabels());
  ASSERT_GE(entries.size(), 2);
  // The first entry views the Wi-Fi item as a login, so an imported password can be recognised. It
  // is flagged so that it can't become a replace target; the last entry, of the item's own kind,
  // isn't flagged.
  EXPECT_TRUE(entries.first().nonLoginItem);
  EXPECT_EQ(entries.last().kind, ImportItemKind::wifi);
  EXPECT_FALSE(entries.last().nonLoginItem);

  item.id = "note";
  item.categoryType = "secureNote";
  Json note = Json::object();
  note["note"] = "door code";
  // The bare 7 stands for damaged data. It has to be skipped without losing the valid field beside
  // it, so one custom field is expected.
  note["customFields"] = Json::array({Json{{"label", "Floor"}, {"value", "3"}, {"isObscured", false}}, 7});
  entries = ImportService::_entriesOf(item, note, exportLabels());
  ASSERT_FALSE(entries.isEmpty());
  const ExistingLogin& kindView = entries.last();
  EXPECT_EQ(kindView.kind, ImportItemKind::note);
  EXPECT_EQ(kindView.notes, "door code");
  ASSERT_EQ(kindView.customFields.size(), 1);
  EXPECT_EQ(kindView.customFields[0].name, "Floor");
  EXPECT_EQ(kindView.customFields[0].value, "3");
}

// A stored password of spaces is a password, as an imported one is: the same login imported again is already there.
// The own-export form is what the plain export of the item reads back as: the item's row written under the
// export's header and parsed by the reader of that header. The preview reads the row's cells without the text;
// quotes, commas, line breaks of every kind, outer spaces, formula prefixes, a byte-order mark, NUL, tags lines,
// several addresses, seeds, other kinds and the limits must all come out as the text would give them.
TEST(ImportOwnExportTest, TheOwnExportFormIsWhatItsExportReadsBackAs) {
  // The payload is stored as it would be in the vault; the expected result isn't listed but
  // computed by the real export and reader.
  struct Case {
    const char* name;
    const char* category;
    Json payload;
  };
  // Each field strains another part of the export: a comma and quotes, mixed line breaks, a label
  // that looks like the tags line, and a label with a colon inside, next to a value with outer
  // spaces.
  Json fields = Json::array({Json{{"label", "PIN, old"}, {"value", "12\"34"}},
                             Json{{"label", "Memo"}, {"value", "line one\r\nline two\rthree\nfour"}},
                             Json{{"label", "Tags"}, {"value", "Work; Home"}},
                             Json{{"label", "Key: value"}, {"value", " padded "}}});
  // Long enough to pass the limit on notes, which makes the reader reject the row.
  const std::string longNotes(300'000, 'n');
  // The checks at the end pick cases 0, 9 and 10 by index (plain login, notes over the limit, in
  // the trash), so new cases belong at the end of the list. The NUL case builds its string with a
  // length, since a plain literal would be cut to "a".
  const std::vector<Case> cases = {
      {"plain login", "credential", loginPayload("Mail", "https://mail.example", "ann", "pw")},
      {"quotes and commas", "credential",
       Json{{"title", "A \"quoted\", title"}, {"url", "https://a.example/x?a=1,2"}, {"username", " ann "},
            {"password", " p,w\" "}, {"notes", "first\r\nsecond\n\nthird\r"}}},
      {"formula prefixes", "credential",
       Json{{"title", "=SUM(1)"}, {"url", "+1"}, {"username", "@ann"}, {"password", "-pw"}, {"notes", "'kept"}}},
      {"several addresses and a seed", "credential",
       Json{{"title", "Shop"}, {"url", "https://shop.example, https://m.shop.example ,https://x.example"},
            {"username", "bob"}, {"password", "pw"},
            {"field_totp_seed", "otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=Shop"}}},
      {"custom fields, tags and odd keys", "credential",
       Json{{"title", "Bank"}, {"username", "cy"}, {"password", "pw"}, {"customFields", fields},
            {"tags", Json::array({"Work", "Finance"})}, {"category", "Money, Personal"}, {"pin", 1234},
            {"icon", Json{{"kind", "brand"}}}, {"flag", true}, {"email", "cy@example.org"}}},
      {"mark and NUL", "credential",
       Json{{"title", "\xEF\xBB\xBFMarked"}, {"username", std::string("a\0b", 3)}, {"password", "pw"}}},
      {"no title in the payload", "credential", Json{{"username", "dee"}, {"password", "pw"}}},
      {"password of spaces only", "credential", Json{{"title", "S"}, {"password", "   "}}},
      {"no credentials", "credential", Json{{"title", "Empty"}, {"notes", "just notes"}}},
      {"notes over the limit", "credential",
       Json{{"title", "Long"}, {"username", "ann"}, {"password", "pw"}, {"notes", longNotes}}},
      {"in the trash", "credential",
       Json{{"title", "Gone"}, {"username", "ann"}, {"password", "pw"}, {"deleted", 1}}},
      {"secure note", "secureNote",
       Json{{"title", "Door"}, {"note", "code\n1234"}, {"customFields", fields}}},
      {"empty note", "secureNote", Json{{"title", "Nothing"}}},
      {"card", "creditCard",
       Json{{"title", "Visa"}, {"cardHolder", "Ann"}, {"cardNumber", "4111 1111 1111 1111"}, {"cvv", "123"}}},
      {"wifi", "wifiPassword", Json{{"title", "Home"}, {"ssid", "Home"}, {"password", "radio"}}},
      {"unknown category", "somethingElse", Json{{"title", "X"}, {"username", "u"}, {"password", "p"}}},
  };
  // Labels that need escaping themselves: one holds a colon, quotes and a line break, and each
  // folder name gains a leading space and a trailing comma. The shortcut has to treat labels as
  // the written text would.
  PlainExportLabels odd = exportLabels();
  odd.fieldLabel = [](const QString& key) { return key == u"pin" ? QStringLiteral("PIN: \"a\"\n") : key; };
  odd.folderLabel = [](const QString& name) { return QStringLiteral(" ") + name + QStringLiteral(","); };
  static const BitwardenSource reader;
  for (const PlainExportLabels& labels : {exportLabels(), odd}) {
    for (const Case& c : cases) {
      VaultItem item;
      item.id = QStringLiteral("item");
      // The outer spaces show whether both ways treat the row's title alike, most of all in the
      // case whose payload has no title.
      item.title = QStringLiteral(" Row title ");
      item.categoryType = QString::fromLatin1(c.category);
      std::optional<ImportCandidate> expected;
      // The slow but authoritative way: write the item as CSV and parse that text. An exception or
      // a candidate count other than one leaves expected empty, meaning that the export can't be
      // read back as this item.
      const QString text = PlainExportService::buildCsv({item}, {{item.id, c.payload}}, labels);
      try {
        ImportParseResult parsed = reader.parseText(text);
        if (parsed.candidates.size() == 1) expected = parsed.candidates.first();
      } catch (const ImportFormatException&) {
      }
      EXPECT_EQ(ImportService::_asExported(item, c.payload, labels), expected) << c.name;
      // The return value is ignored because the shortcut may leave a case undecided; when it does
      // decide, the helper compares the results.
      sameOwnLogin(item, c.payload, labels, expected, c.name);
    }
  }
  // The cases reach both outcomes.
  VaultItem item;
  item.id = QStringLiteral("item");
  item.categoryType = QStringLiteral("credential");
  EXPECT_TRUE(ImportService::_asExported(item, cases[0].payload, exportLabels()).has_value());
  // Case 9 is refused by the reader for its length and case 10 is in the trash, so both must give
  // no form at all.
  EXPECT_FALSE(ImportService::_asExported(item, cases[9].payload, exportLabels()).has_value());
  EXPECT_FALSE(ImportService::_asExported(item, cases[10].payload, exportLabels()).has_value());
}

// Custom fields "Field <i>": "value <i>".
Json manyFields(int count) {
  Json fields = Json::array();
  for (int i = 0; i < count; ++i) {
    fields.push_back(Json{{"label", "Field " + std::to_string(i)}, {"value", "value " + std::to_string(i)}});
  }
  return fields;
}

// A tags line of `count` distinct names.
std::string tagNames(int count) {
  std::string line;
  // The first name goes without a separator, so a count of 3 gives "t0, t1, t2".
  for (int i = 0; i < count; ++i) line += (i ? ", t" : "t") + std::to_string(i);
  return line;
}

// The same agreement over a wide fixture: every kind of item, custom fields of every shape, tags, scripts beyond
// ASCII, empty and null values, and payloads that are no object, each under plain and odd labels.
TEST(ImportOwnExportTest, TheOwnExportFormAgreesWithTheExportOverAWideFixture) {
  // An old password inside the payload is nested data which both ways have to treat alike.
  const Json history = Json::array({Json{{"password", "Old-1"}, {"changedAt", 1}}});
  // Stored custom fields as the editor writes them, members beyond the label and the value included.
  const Json questions = Json::array(
      {Json{{"id", "q0"}, {"label", "Security question 0"}, {"value", "An answer"}, {"kind", "text"}, {"hidden", true}},
       Json{{"id", "q1"}, {"label", "Security question 1"}, {"value", "Another"}, {"kind", "text"}, {"hidden", false}}});
  // Goes through label and value each being absent, empty, null or blank, values that are numbers,
  // booleans or lists, and an entry that isn't an object. None of them may make the shortcut
  // differ from the text.
  const Json oddFields = Json::array({Json{{"label", ""}, {"value", ""}},
                                      Json{{"label", "   "}, {"value", ""}},
                                      Json{{"label", ""}, {"value", "value without a label"}},
                                      Json{{"value", "no label member"}},
                                      Json{{"label", "no value member"}},
                                      Json{{"label", "Number"}, {"value", 42}},
                                      Json{{"label", "Float"}, {"value", 2.5}},
                                      Json{{"label", "Null"}, {"value", nullptr}},
                                      Json{{"label", nullptr}, {"value", "null label"}},
                                      Json{{"label", "Flag"}, {"value", false}},
                                      Json{{"label", "List"}, {"value", Json::array({1, "two"})}},
                                      Json{{"label", "Colon: inside"}, {"value", "goes to the notes"}},
                                      Json{{"label", "Spaced"}, {"value", "  both sides  "}},
                                      Json{{"label", "Blank lines"}, {"value", "\n\n  \r\nafter"}},
                                      Json{{"label", "=Formula"}, {"value", "@first"}},
                                      Json{{"label", "Quote"}, {"value", "'=kept"}},
                                      "not an object",
                                      Json{{"label", "Trailing colon:"}, {"value", " x"}}});
  // Scripts beyond ASCII, emoji with a variation selector and a no-break space, to catch
  // differences in trimming, case handling and length between the two ways.
  const Json unicodeFields = Json::array({Json{{"label", "Код"}, {"value", "значение"}},
                                          Json{{"label", "暗証番号"}, {"value", "१२३४"}},
                                          Json{{"label", "رمز"}, {"value", "كلمة، سر"}},
                                          Json{{"label", "Emoji 🔑"}, {"value", "🗝️\u00a0space"}}});
  // The value mixes both separators around a blank name, so splitting it must deal with an empty
  // part.
  const Json tagFields = Json::array({Json{{"label", "Tags"}, {"value", "Not, ; valid"}}});
  // A tags line under a label in another language than the one exported, which the reader may
  // still take for tags.
  const Json localTags = Json::array({Json{{"label", "Etiketler"}, {"value", "İş; Ev"}}});
  // Pairs of category and payload. Several come in steps around a limit, such as 199, 200 and 201
  // custom fields, or 150 and 201 tag names. Which side of the limit each falls on isn't written
  // down, because the exported text decides it. Indexes are used just in failure messages, so rows
  // can be added anywhere.
  const std::vector<std::pair<const char*, Json>> payloads = {
      {"credential",
       Json{{"title", "Account 7"}, {"category_type", "credential"}, {"color", 4'280'391'411}, {"created_at", 1},
            {"updated_at", 2}, {"deleted", 0}, {"username", "user7@example.org"}, {"password", "Xq7!vR2#pL9$wK4&7"},
            {"url", "https://login.example7.org/account/sign-in"}, {"notes", std::string(420, 'n')},
            {"tags", Json::array({"Work", "Finance"})}, {"customFields", questions}, {"passwordHistory", history},
            {"icon", Json{{"kind", "brand"}, {"value", "example"}}}}},
      {"credential", Json{{"title", "Odd fields"}, {"username", "u"}, {"password", "p"}, {"customFields", oddFields}}},
      {"credential",
       Json{{"title", "Ünïcödé 账户 حساب"}, {"username", "пользователь"}, {"password", "パスワード🔒"},
            {"url", "https://例え.jp/ログイン"}, {"notes", "Заметка\r\nवाक्य।\nنص"}, {"customFields", unicodeFields},
            {"tags", Json::array({"Работа", "家", "🏠"})}, {"category", "Личное"}}},
      {"credential", Json{{"title", ""}, {"username", ""}, {"password", ""}, {"url", ""}, {"notes", ""}}},
      {"credential", Json{{"title", nullptr}, {"username", nullptr}, {"password", "p"}, {"url", nullptr}}},
      {"credential", Json{{"title", "   "}, {"url", "https://only.example/path"}, {"password", "p"}}},
      {"credential", Json{{"title", "Aliases"}, {"field_username", "fu"}, {"email", "e@example.org"},
                          {"field_password", "fp"}, {"loginPassword", "lp"}, {"website", "https://w.example"},
                          {"field_url", " "}, {"field_notes", "fn"}, {"note", "n"}}},
      {"credential", Json{{"title", "Same value twice"}, {"username", "same"}, {"email", "same"}, {"password", "p"},
                          {"field_password", "p"}}},
      {"credential", Json{{"title", "Seeds"}, {"username", "u"}, {"field_totp_seed", "jbsw y3dp ehpk 3pxp"}}},
      {"credential", Json{{"title", "Bad seed"}, {"username", "u"}, {"password", "p"}, {"field_totp_seed", "!!"}}},
      {"credential", Json{{"title", "Empty addresses"}, {"username", "u"}, {"password", "p"},
                          {"url", " , ,https://b.example, "}}},
      {"credential", Json{{"title", "Tags field"}, {"username", "u"}, {"password", "p"}, {"customFields", tagFields}}},
      {"credential", Json{{"title", "Local tags"}, {"username", "u"}, {"password", "p"}, {"customFields", localTags},
                          {"tags", Json::array({"General"})}}},
      {"credential", Json{{"title", "Tags text"}, {"username", "u"}, {"password", "p"}, {"tags", "[Home, Work]"}}},
      {"credential", Json{{"title", "One tag"}, {"username", "u"}, {"password", "p"}, {"tags", Json::array({"Home"})}}},
      {"credential", Json{{"title", "Category only"}, {"username", "u"}, {"password", "p"}, {"category", " Bank "}}},
      {"credential", Json{{"title", "Numbers"}, {"username", "u"}, {"password", "p"}, {"pin", 1234}, {"ratio", 0.1},
                          {"big", 18'446'744'073'709'551'615ULL}, {"neg", -7}, {"on", true}, {"nothing", nullptr},
                          {"list", Json::array({"a", 1})}, {"empty", ""}}},
      {"credential", Json{{"title", "Multi-line keys"}, {"username", "u"}, {"password", "p"},
                          {"answer", "line\nbreak"}, {"colon", "a: b"}, {"cr", "a\rb"}}},
      {"credential", Json{{"title", "Trashed flag"}, {"username", "u"}, {"password", "p"}, {"deleted", true}}},
      {"credential", Json{{"title", "Not trashed"}, {"username", "u"}, {"password", "p"}, {"deleted", 0.5}}},
      {"credential", Json::array({"not", "an", "object"})},
      {"credential", Json()},
      {"secureNote", Json{{"title", "Note"}, {"note", "first\nsecond"}, {"customFields", unicodeFields},
                          {"tags", Json::array({"Personal", "家"})}}},
      {"secureNote", Json{{"title", "Fields only"}, {"customFields", oddFields}}},
      {"secureNote", Json{{"title", "Blank"}, {"note", "   "}}},
      {"creditCard", Json{{"title", "Card"}, {"cardHolder", "Ann Ö"}, {"cardNumber", "4111111111111111"},
                          {"expiryDate", "12/29"}, {"cvv", "123"}, {"pin", "0000"}, {"customFields", questions}}},
      {"identity", Json{{"title", "Me"}, {"fullName", "Ann Lee"}, {"email", "ann@example.org"}, {"phone", "+1 555"},
                        {"address", "1 Road\nTown"}, {"identityNumber", "X1"}}},
      {"bankAccount", Json{{"title", "Bank"}, {"bankName", "Bank"}, {"accountNumber", "123"}, {"iban", "DE00"},
                           {"password", "online"}, {"username", "web"}}},
      {"wifiPassword", Json{{"title", "Wi-Fi"}, {"ssid", "Home"}, {"password", "radio"}, {"security", "WPA2"}}},
      {"passport", Json{{"title", "Passport"}, {"passportNumber", "P1"}, {"username", "u"}, {"password", "p"}}},
      {"", Json{{"title", "No category"}, {"username", "u"}, {"password", "p"}}},
      // What a login's form is read from without its notes and fields: tags and tags lines in other languages,
      // icons and other members dumped as text, custom fields and tags up to and past the limits, blank and
      // non-text credentials, and kinds whose form keeps its notes and fields.
      {"credential", Json{{"title", "Foreign tags"}, {"username", "u"}, {"password", "p"},
                          {"tags", Json::array({"Arbeit", "Travail", "İş", "Работа", "Finance"})},
                          {"category", "Finanzen"},
                          {"customFields", Json::array({Json{{"label", "Etiketler"}, {"value", "İş; Ev"}},
                                                        Json{{"label", "标签"}, {"value", "家"}}})}}},
      {"credential", Json{{"title", "Tags line late"}, {"username", "u"}, {"password", "p"},
                          {"customFields", Json::array({Json{{"label", "Etiketten"}, {"value", "A, B"}}})},
                          {"tags", Json::array({"Work", "Home"})}}},
      {"credential", Json{{"title", "Icons"}, {"username", "u"}, {"password", "p"},
                          {"icon", Json{{"kind", "brand"}, {"value", "ex\"am\\ple\u0001,;"},
                                        {"nested", Json::array({1, 2.5, nullptr, true, Json{{"k", "ü"}}})}}},
                          {"badge", "star"}, {"mark", nullptr}, {"blank", ""}, {"list", Json::array()}}},
      {"credential", Json{{"title", "Icon too long"}, {"username", "u"}, {"password", "p"},
                          {"icon", Json{{"value", std::string(50'000, '\x01')}}}}},
      {"credential", Json{{"title", "Icon long but within"}, {"username", "u"}, {"password", "p"},
                          {"icon", Json{{"value", std::string(50'000, 'i')}}}}},
      {"credential", Json{{"title", "Fields to the limit"}, {"username", "u"}, {"password", "p"},
                          {"customFields", manyFields(199)}}},
      {"credential", Json{{"title", "Fields and tags to the limit"}, {"username", "u"}, {"password", "p"},
                          {"customFields", manyFields(200)}, {"tags", Json::array({"Work", "Home"})}}},
      {"credential", Json{{"title", "Fields past the limit"}, {"username", "u"}, {"password", "p"},
                          {"customFields", manyFields(201)}}},
      {"credential", Json{{"title", "Addresses and fields"}, {"username", "u"}, {"password", "p"},
                          {"url", "https://a.example, https://b.example"}, {"customFields", manyFields(199)}}},
      {"credential", Json{{"title", "Many tags"}, {"username", "u"}, {"password", "p"},
                          {"customFields", Json::array({Json{{"label", "Tags"}, {"value", tagNames(150)}}})}}},
      {"credential", Json{{"title", "Too many tags"}, {"username", "u"}, {"password", "p"},
                          {"customFields", Json::array({Json{{"label", "Tags"}, {"value", tagNames(201)}}})}}},
      {"credential", Json{{"title", "Blank credentials"}, {"username", "  "}, {"email", " x "}, {"password", " "},
                          {"url", " , "}, {"field_url", "https://f.example"}, {"notes", "   "}, {"field_notes", "n"}}},
      {"credential", Json{{"title", "  "}, {"username", "\t"}, {"password", ""}}},
      {"credential", Json{{"username", " "}, {"password", " "}, {"field_totp_seed", " "}}},
      {"credential", Json{{"title", 12}, {"username", 42}, {"password", 1234}, {"url", Json{{"a", 1}}},
                          {"field_totp_seed", true}}},
      {"credential", Json{{"title", "Array password"}, {"password", Json::array({1, 2})}}},
      {"credential", Json{{"title", "Aliases apart"}, {"username", "a"}, {"field_username", "b"}, {"email", "a"},
                          {"field_email", "  "}, {"password", "p"}, {"field_password", "q"}, {"website", "w"}}},
      {"credential", Json{{"title", "Notes near the limit"}, {"username", "u"}, {"password", "p"},
                          {"notes", std::string(262'100, 'n')}, {"customFields", questions}}},
      {"credential", Json{{"title", "Notes past the limit"}, {"username", "u"}, {"password", "p"},
                          {"notes", std::string(262'000, 'n')},
                          {"customFields", Json::array({Json{{"label", "Long"}, {"value", std::string(200, 'v') + "\nx"}}})}}},
      {"credential", Json{{"title", "Long key"}, {"username", "u"}, {"password", "p"},
                          {std::string(70'000, 'k'), "value"}}},
      {"emailAccount", Json{{"title", "Mail"}, {"username", "m"}, {"password", "p"}, {"server", "imap.example"}}},
      {"secureNote", Json{{"title", "Note with login"}, {"username", "u"}, {"password", "p"}, {"note", "n"}}},
      {"template_wifi_network", Json{{"title", "Router"}, {"username", "admin"}, {"password", "p"}}},
  };
  // Labels as in a translated app: keys are wrapped in guillemets, Work becomes Arbeit, and
  // Finance becomes a name with a semicolon in it, which reads like two tags. The tags line has a
  // foreign label too.
  PlainExportLabels localized = exportLabels();
  localized.fieldLabel = [](const QString& key) { return QStringLiteral("«") + key + QStringLiteral("»"); };
  localized.folderLabel = [](const QString& name) {
    if (name == u"Work") return QStringLiteral("Arbeit");
    return name == u"Finance" ? QStringLiteral("Finanzen; Geld") : name;
  };
  localized.tagsLabel = QStringLiteral("Etiketten");
  // Default-constructed labels, with none of the callbacks set, as a third variant that both ways
  // must handle alike.
  PlainExportLabels bare;
  static const BitwardenSource reader;
  // These counters show at the end which outcomes the fixture reached; they have no influence on
  // the comparisons.
  int found = 0;
  int none = 0;
  int quickFound = 0;
  int quickNone = 0;
  int wholeOnly = 0;
  for (const PlainExportLabels& labels : {exportLabels(), localized, bare}) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      // Each payload runs with a row title and without one, since the title can come from the row
      // when the payload has none.
      for (const QString& rowTitle : {QStringLiteral("Row title"), QString()}) {
        VaultItem item;
        item.id = QStringLiteral("item");
        item.title = rowTitle;
        item.categoryType = QString::fromUtf8(payloads[i].first);
        const Json& payload = payloads[i].second;
        std::optional<ImportCandidate> expected;
        const QString text = PlainExportService::buildCsv({item}, {{item.id, payload}}, labels);
        try {
          ImportParseResult parsed = reader.parseText(text);
          // A result other than a single candidate counts as none, the same answer as a reader
          // that throws.
          if (parsed.candidates.size() == 1) expected = parsed.candidates.first();
        } catch (const ImportFormatException&) {
        }
        const std::optional<ImportCandidate> seen = ImportService::_asExported(item, payload, labels);
        // Names the payload by index, because the table has no names of its own and one test body
        // covers all combinations.
        const std::string name = "payload " + std::to_string(i) + " row title " + rowTitle.toStdString();
        EXPECT_EQ(seen, expected) << name;
        (seen ? found : none) += 1;
        // Compares the shortcut with the text's result too, and tells whether it decided, which
        // the counters below need.
        const bool decided = sameOwnLogin(item, payload, labels, expected, name);
        // Only a login's form is read without its notes and fields.
        if (decided && seen) {
          // Notes, cards and other kinds need their notes and fields for identity, so a decision
          // with a form is acceptable for logins alone.
          EXPECT_EQ(seen->kind, ImportItemKind::login) << name;
        }
        ((decided ? (seen ? quickFound : quickNone) : wholeOnly)) += 1;
      }
    }
  }
  // Both outcomes are reached, by the shortcut too, and some forms need the whole form.
  EXPECT_GT(found, 0);
  EXPECT_GT(none, 0);
  // Without these counts a shortcut that never decided would pass unnoticed, as sameOwnLogin
  // compares nothing in that case.
  EXPECT_GT(quickFound, 0);
  EXPECT_GT(quickNone, 0);
  // Guards the other side: some payloads must be left to the whole form, or the fallback would go
  // untested.
  EXPECT_GT(wholeOnly, 0);
}

TEST_F(ImportServiceTest, AVaultPasswordOfSpacesCountsAsAPassword) {
  VaultItem item;
  item.id = "spaces";
  item.title = "site.example";
  item.categoryType = "credential";
  Json payload = Json::object();
  payload["password"] = "   ";
  const QList<ExistingLogin> entries = ImportService::_entriesOf(item, payload, exportLabels());
  ASSERT_FALSE(entries.isEmpty());
  // The three spaces arrive untouched; trimming them would turn the login into one without a
  // password.
  EXPECT_EQ(entries.first().password, "   ");

  // The stored and the imported password are both two spaces. If just one side trimmed, the
  // secrets would differ and the row would be shown as changed.
  insert("spaces", loginPayload("site.example", "https://site.example", "ann", "  "));
  const ImportPreview preview = previewOf({login(2, "https://site.example", "ann", "  ")});
  ASSERT_EQ(preview.review.rows.size(), 1);
  EXPECT_EQ(preview.review.rows[0].group, ImportReviewGroup::alreadyInVault);
}

TEST_F(ImportServiceTest, ThePreviewLeavesOutTheTrashAndSeesTheVaultAfresh) {
  Json trashed = loginPayload("old.example", "https://old.example", "ann", "pw");
  // The trashed item matches the candidate in site, user and password, so the mark alone must keep
  // it out of the comparison.
  trashed["deleted"] = 1;
  trashed["trashed_at"] = 5;
  insert("trashed", trashed);
  ImportPreview preview = previewOf({login(2, "https://old.example", "ann", "pw")});
  EXPECT_EQ(preview.review.rows[0].group, ImportReviewGroup::newItem);

  // The same login again, this time live. The second preview has to find it, which it couldn't if
  // the entries of the first one were reused.
  insert("live", loginPayload("old.example", "https://old.example", "ann", "pw"));
  preview = previewOf({login(2, "https://old.example", "ann", "pw")});
  EXPECT_EQ(preview.review.rows[0].group, ImportReviewGroup::alreadyInVault);
}

// A lock while the vault is read leaves no preview behind: the caller gets the locked error.
TEST_F(ImportServiceTest, APreviewWhoseReadEndsAfterALockFails) {
  insert("a", loginPayload("a.example", "https://a.example", "ann", "pw"));
  ImportParseResult result;
  result.candidates = {login(2, "https://a.example", "ann", "new")};
  auto db = await(service->database());
  // Held in an optional so that it can be released at a chosen moment. The order matters: take the
  // gate, start the preview, lock the vault, release the gate. The read then finishes in a vault
  // that is already locked.
  std::optional<EngineGate> gate(std::in_place, *db);
  // The task is kept and not awaited yet; awaiting it here would wait for a read that the gate
  // holds back.
  QCoro::Task<ImportPreview> previewing = importer->previewFor(result, exportLabels());
  CryptoService::lock();
  gate.reset();
  // Decrypted rows that come back after the lock must not turn into a preview.
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(std::move(previewing)).has_value());
}

// Why two reviews differ, row by row and target by target; nothing when they are the same.
QString differenceOf(const ImportReview& a, const ImportReview& b) {
  if (a.skipped != b.skipped) return QStringLiteral("skipped rows");
  // Compared before the loop because both lists are read with the same index.
  if (a.rows.size() != b.rows.size()) {
    return QStringLiteral("row count %1 against %2").arg(a.rows.size()).arg(b.rows.size());
  }
  for (qsizetype i = 0; i < a.rows.size(); ++i) {
    const ImportReviewRow& x = a.rows[i];
    const ImportReviewRow& y = b.rows[i];
    const QString row = QStringLiteral("row %1: ").arg(i);
    if (x.position != y.position || !(x.candidate == y.candidate)) return row + QStringLiteral("candidate");
    if (x.group != y.group) return row + QStringLiteral("group");
    if (x.duplicates != y.duplicates || x.earlierPosition != y.earlierPosition) {
      return row + QStringLiteral("duplicates");
    }
    // Again the counts come first, since the inner loop indexes both target lists.
    if (x.targets.size() != y.targets.size()) return row + QStringLiteral("target count");
    for (qsizetype t = 0; t < x.targets.size(); ++t) {
      const ImportReviewTarget& p = x.targets[t];
      const ImportReviewTarget& q = y.targets[t];
      // The payload is part of the comparison because apply uses it to notice that a target was
      // edited after the preview.
      if (p.id != q.id || p.title != q.title || p.username != q.username || p.host != q.host ||
          p.sameMainDomainOnly != q.sameMainDomainOnly || p.nonLoginItem != q.nonLoginItem ||
          p.updatedAt != q.updatedAt || p.encryptedPayload != q.encryptedPayload) {
        return row + QStringLiteral("target %1 (%2 against %3)").arg(t).arg(p.id, q.id);
      }
    }
  }
  return {};
}

// The preview builds the vault's entries group by group while the rest is still decoded; its review must be the
// one built from a whole read: titles equal but for case and equal update times (where only the entries' order
// decides the targets' order), several groups of rows, the trash, an unreadable row, other kinds, a password of
// spaces, a seed alone and several accounts of one site.
TEST_F(ImportServiceTest, TheReviewBuiltWhileTheVaultIsReadIsTheOneOfAWholeRead) {
  QList<VaultItem> items;
  // Three spellings of one title and two of another: sorting without regard to case leaves ties
  // which the order of the entries has to settle.
  const QStringList titles = {"Mail", "mail", "MAIL", "Bank", "bank", "Shop"};
  // Enough items for the read to arrive in several groups. The remainders below use different
  // divisors, so the special cases fall on different items and now and then meet.
  for (int i = 0; i < 260; ++i) {
    const QString site = QStringLiteral("site%1.example").arg(i % 7);
    Json p = loginPayload("", "", "", "");
    p["title"] = toUtf8(titles[i % titles.size()]);
    p["url"] = toUtf8(QStringLiteral("https://%1%2/login").arg(i % 3 == 0 ? "www." : "", site));
    p["username"] = toUtf8(QStringLiteral("user%1").arg(i % 5));
    p["password"] = toUtf8(i % 11 == 0 ? QStringLiteral("   ") : QStringLiteral("pw%1").arg(i % 4));
    // Just three distinct times, 1000 to 1002, for 260 items, so many logins of one site tie and
    // their order can't come from the time.
    p["updated_at"] = 1000 + (i % 3);
    if (i % 13 == 0) p["field_totp_seed"] = "JBFHX9CSUMMI2IFV";
    // Runs after the password is set. Item 221 is divisible by both 13 and 17, so it has a seed
    // and no password, the seed-only login the test needs.
    if (i % 17 == 0) p.erase("password");
    if (i % 29 == 0) p["tags"] = Json::array({"Work", "Home"});
    // The note branch goes first, so an item divisible by both 19 and 23, such as item 0, becomes
    // a note and not a Wi-Fi entry.
    if (i % 19 == 0) {
      p["category_type"] = "secureNote";
      p["note"] = "door code";
      p["customFields"] = Json::array({Json{{"label", "Floor"}, {"value", "3"}}});
    } else if (i % 23 == 0) {
      p["category_type"] = "wifiPassword";
      p["ssid"] = "Home";
    }
    // Hosts without a registrable domain: an address with a port, a public suffix.
    if (i % 37 == 0) p["url"] = "http://192.168.1.7:8080/";
    // Overrides the address set above where both apply, as for item 0, which ends up with the
    // public suffix.
    if (i % 41 == 0) p["url"] = "https://co.uk/";
    // Puts nine items in the trash, 0, 31 and so on up to 248; both ways of reading have to leave
    // them out.
    if (i % 31 == 0) {
      p["deleted"] = 1;
      p["trashed_at"] = 5;
    }
    // Padding to three digits makes the ids sort as text in the order of their numbers: item002
    // comes before item010.
    items.append(item(QStringLiteral("item%1").arg(i, 3, 10, QChar(u'0')), p));
  }
  await(service->writeImport(items, 2000, {}));
  // A row that can't be decrypted, added beside the good ones. Neither way may fail on it or count
  // it.
  putRaw("unreadable", "not a sealed payload");

  ImportParseResult result;
  for (int i = 0; i < 120; ++i) {
    // Reaches past the vault on purpose. Sites 7 and 8, user5 and pw4 have no counterpart among
    // the stored items, so new rows and changed passwords occur next to exact matches.
    ImportCandidate c = login(2 + i, QStringLiteral("https://site%1.example/login").arg(i % 9),
                              QStringLiteral("user%1").arg(i % 6), QStringLiteral("pw%1").arg(i % 5));
    c.title = titles[i % titles.size()];
    if (i % 10 == 0) c.password = QStringLiteral("   ");
    // The same address and port as in the vault but with another path, so the match must come from
    // the host.
    if (i % 37 == 0) c.url = QStringLiteral("http://192.168.1.7:8080/admin");
    if (i % 41 == 0) c.url = QStringLiteral("https://co.uk/");
    result.candidates.append(c);
  }
  const ImportPreview preview = await(importer->previewFor(result, exportLabels()));

  // The reference: read the whole vault first, turn it into entries, then build the review in one
  // go. The maps are moved because they hold decrypted data and aren't needed again.
  VaultItemsWithPayloads all = await(service->getAllVaultItemsWithPayloads());
  const QList<ExistingLogin> existing =
      await(ImportService::existingLogins(std::move(all.items), std::move(all.payloads), exportLabels()));
  const ImportReview whole = ImportReview::build(result, existing);
  // Checks the fixture itself. If no two neighbouring targets had the same time, the comparison
  // would pass even if the group-wise read mixed up the entries.
  bool targetsOfEqualTime = false;
  for (const ImportReviewRow& row : whole.rows) {
    for (qsizetype t = 1; t < row.targets.size(); ++t) {
      if (row.targets[t].updatedAt == row.targets[t - 1].updatedAt) targetsOfEqualTime = true;
    }
  }
  ASSERT_TRUE(targetsOfEqualTime) << "the fixture must leave the targets' order to the entries' order";
  const QString difference = differenceOf(preview.review, whole);
  EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

// A lock just as the read ends, after every item was handed over and its entries built, still leaves no preview.
TEST_F(ImportServiceTest, ALockAsTheReadEndsLeavesNoPreview) {
  insert("a", loginPayload("a.example", "https://a.example", "ann", "pw"));
  insert("b", loginPayload("b.example", "https://b.example", "bob", "pw"));
  // The trash-times notification serves as a hook into the end of the read: locking inside it
  // falls after the items were delivered but before the preview is returned.
  const int listening = service->listenTrashTimes([](const QList<std::int64_t>&, int) { CryptoService::lock(); });
  ImportParseResult result;
  result.candidates = {login(2, "https://a.example", "ann", "new")};
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(importer->previewFor(result, exportLabels())).has_value());
  // The listener locks the vault whenever it is called, so it is removed once the test is done.
  service->cancelTrashTimes(listening);
}

TEST_F(ImportServiceTest, TheVaultsDecryptedEntriesAreWipedOnceTheReviewIsBuilt) {
  QList<ExistingLogin> entries;
  ExistingLogin e;
  e.password = QStringLiteral("hunter2");
  e.username = QStringLiteral("ann");
  // A field map is filled as well as the password, so the wipe has to deal with secrets of other
  // kinds too.
  e.fields = {{"cvv", "123"}};
  entries.append(e);
  QHash<QString, Json> payloads;
  payloads.insert("x", loginPayload("t", "u", "ann", "hunter2"));
  // Both calls change the caller's containers in place and leave them empty, so no decrypted entry
  // can be reached through them afterwards.
  ImportService::_wipeEntries(entries);
  ImportService::_wipePayloads(payloads);
  EXPECT_TRUE(entries.isEmpty());
  EXPECT_TRUE(payloads.isEmpty());
}

// --- Apply ---

TEST_F(ImportServiceTest, NewItemsAreWrittenInOneWriteOneMillisecondApart) {
  const ImportPreview preview =
      previewOf({login(2, "https://a.example", "ann", "p1"), login(3, "https://b.example", "bob", "p2"),
                 login(4, "https://c.example", "cy", "p3")});
  // The defaults are enough here: all three rows are new, so each is added without a choice by the
  // user.
  const ImportApplyResult result = apply(preview, preview.review.defaults());
  ASSERT_EQ(result.status, ImportApplyStatus::done);
  EXPECT_EQ(result.added, 3);
  QList<Json> stored = livePayloads();
  ASSERT_EQ(stored.size(), 3);
  // The service doesn't promise to return items in the order they were written. The creation times
  // are distinct, so sorting by them restores the order of the file.
  std::sort(stored.begin(), stored.end(),
            [](const Json& a, const Json& b) { return jsonInt(a, "created_at") < jsonInt(b, "created_at"); });
  // The base time isn't known to the test, so the others are checked relative to it: t, t + 1 and
  // t + 2. The steps keep imported items in file order when sorted by time.
  const qint64 t = *jsonInt(stored[0], "created_at");
  EXPECT_EQ(jsonInt(stored[1], "created_at"), t + 1);
  EXPECT_EQ(jsonInt(stored[2], "created_at"), t + 2);
  EXPECT_EQ(jsonString(stored[0], "password"), "p1");
  EXPECT_EQ(jsonString(stored[0], "category_type"), "credential");
  // The candidate had neither folder nor tags, so the default category applies.
  EXPECT_EQ(jsonString(stored[0], "category"), "General");
  EXPECT_EQ(jsonString(stored[0], "credentialType"), "website");
}

TEST_F(ImportServiceTest, AReplaceKeepsTheOldPasswordInTheHistory) {
  insert("a", loginPayload("a.example", "https://a.example", "ann", "old"));
  const ImportPreview preview = previewOf({login(2, "https://a.example", "ann", "new")});
  ASSERT_EQ(preview.review.rows[0].group, ImportReviewGroup::changedPassword);
  // Replace is chosen explicitly with its target id, as a user would do it; the rest of the
  // selection stays at the defaults.
  const ImportReviewSelection selection =
      preview.review.defaults().choose(preview.review.rows[0], ImportRowAction::replace, QStringLiteral("a"));
  const ImportApplyResult result = apply(preview, selection);
  ASSERT_EQ(result.status, ImportApplyStatus::done);
  EXPECT_EQ(result.replaced, 1);
  const Json stored = storedPayload("a");
  EXPECT_EQ(jsonString(stored, "password"), "new");
  ASSERT_TRUE(stored.contains("passwordHistory"));
  // The history is newest first, so the password just replaced sits at index 0.
  EXPECT_EQ(jsonString(stored["passwordHistory"][0], "password"), "old");
}

TEST_F(ImportServiceTest, ATargetEditedAfterThePreviewGivesAFreshPreviewAndWritesNothing) {
  // The returned item keeps the sealed payload as first stored. The edit below needs it as the
  // expected old value, and the last checks compare against it.
  const VaultItem a = insert("a", loginPayload("a.example", "https://a.example", "ann", "old"));
  const ImportPreview preview = previewOf({login(2, "https://a.example", "ann", "new")});
  const ImportReviewSelection selection =
      preview.review.defaults().choose(preview.review.rows[0], ImportRowAction::replace, QStringLiteral("a"));
  VaultItem edited = a;
  Json payload = storedPayload("a");
  payload["password"] = "edited";
  edited.encryptedPayload = seal(payload);
  // Writes only if the stored payload still equals the one given, and the assertion makes sure
  // that the edit took place before apply runs.
  ASSERT_TRUE(await(service->writeVaultItemIfUnchanged(edited, a.encryptedPayload)));

  // The selection refers to the payload seen in the preview. As it has changed since, nothing is
  // written and a fresh preview comes back for the user to decide again.
  const ImportApplyResult result = apply(preview, selection);
  EXPECT_EQ(result.status, ImportApplyStatus::changedSincePreview);
  ASSERT_TRUE(result.freshPreview.has_value());
  EXPECT_NE(result.freshPreview->review.rows[0].targets[0].encryptedPayload, a.encryptedPayload);
  // The edit made in between survives, which a blind replace would have overwritten with "new".
  EXPECT_EQ(jsonString(storedPayload("a"), "password"), "edited");
}

TEST_F(ImportServiceTest, NothingSelectedIsRefusedAndALockedVaultFails) {
  const ImportPreview preview = previewOf({login(2, "https://a.example", "ann", "p")});
  const ImportReviewSelection none = preview.review.defaults().chooseAll(preview.review.rows, ImportRowAction::skip);
  // An unusable selection is an ordinary result with a status, whereas a locked vault ends the
  // call with an exception, as the next lines show.
  EXPECT_EQ(apply(preview, none).status, ImportApplyStatus::invalidSelection);
  CryptoService::lock();
  EXPECT_TRUE(failureMessage<ImportVaultLockedException>(
                importer->apply(preview, preview.review.defaults(), exportLabels(), ImportFieldLabels{})).has_value());
}

// Rows are told apart by position and value: an equal-content candidate from another line is not the same row.
TEST_F(ImportServiceTest, ACandidateFromAnotherLineAtTheSamePositionDoesNotStand) {
  ImportParseResult first;
  first.candidates = {login(2, "https://a.example", "ann", "p")};
  ImportParseResult moved;
  moved.candidates = {login(7, "https://a.example", "ann", "p")};
  // Both reviews are built against an empty vault, so their rows are alike in position, group and
  // content and differ just in the candidate's number, 2 against 7.
  const ImportReview reviewed = ImportReview::build(first, {});
  const ImportReview fresh = ImportReview::build(moved, {});
  // The control case: a review stands against itself. Without it, a function that always refused
  // would pass the check below.
  EXPECT_TRUE(ImportService::_stillStands(reviewed, reviewed, reviewed.defaults()));
  EXPECT_FALSE(ImportService::_stillStands(reviewed, fresh, reviewed.defaults()));
}

// --- Payloads ---

TEST(ImportPayloadTest, PayloadsOfNewItems) {
  ImportCandidate card;
  card.kind = ImportItemKind::card;
  card.setField("cardNumber", "4111111111111111");
  card.notes = "backup card";
  // One padded tag and one empty one. After trimming and dropping blanks a single name is left,
  // which becomes the category, so no tags list is written.
  card.tags = {" Work ", ""};
  ImportCustomField multi;
  multi.name = "Key";
  multi.value = "a\nb";
  // Conflicts with the line break in the value: a password format calls for a hidden field, a line
  // break for one of several lines.
  multi.format = FieldFormat::password;
  ImportCustomField empty;
  // Has neither name nor value and must not appear in the payload.
  card.customFields = {multi, empty};
  const Json p = ImportService::payloadFor(card, ImportFieldLabels{});
  // The kind's own fields are written even when the import has none, so cvv exists as an empty
  // string.
  EXPECT_EQ(jsonString(p, "cvv"), "");
  EXPECT_EQ(jsonString(p, "category"), "Work");
  EXPECT_FALSE(p.contains("tags"));
  // Two entries: the card's notes, which are carried as a custom field labelled Notes, and then
  // Key. The empty field is gone.
  ASSERT_EQ(p["customFields"].size(), 2u);
  EXPECT_EQ(jsonString(p["customFields"][0], "label"), "Notes");
  // Several lines win over the password type, since a single-line field would lose the break, but
  // the value stays obscured.
  EXPECT_EQ(jsonString(p["customFields"][1], "type"), "multiline");
  EXPECT_EQ(jsonBool(p["customFields"][1], "isObscured"), true);

  ImportFieldLabels labels;
  EXPECT_EQ(labels.of(ImportFieldLabel::honorific), "Title");
  // Without a built-in text the label falls back to its own name; a text supplied by the caller,
  // as set below, takes precedence over that.
  EXPECT_EQ(labels.of(ImportFieldLabel::validFrom), "validFrom");
  labels.labels.insert(ImportFieldLabel::validFrom, "Gültig ab");
  EXPECT_EQ(labels.of(ImportFieldLabel::validFrom), "Gültig ab");
}

TEST(ImportPayloadTest, ReplacedPayloadsMergeIntoTheStoredItem) {
  struct Case {
    const char* name;
    Json stored;
    QString password;
    QString url;
    // Each case has its own check because the interesting keys differ, and often the point is that
    // a key is absent.
    std::function<void(const Json&)> check;
  };
  Json history = Json::array();
  // Ten entries, h0 as the newest to h9 as the oldest, which is as many as the history holds.
  for (int i = 0; i < 10; ++i) history.push_back(Json{{"password", "h" + std::to_string(i)}, {"changedAt", i}});
  const QList<Case> cases = {
      {"empty stored password", Json{{"password", ""}}, "new", "",
       [](const Json& w) {
         EXPECT_EQ(jsonString(w, "password"), "new");
         // An empty password isn't worth remembering, so replacing it starts no history.
         EXPECT_FALSE(w.contains("passwordHistory"));
       }},
      {"one secret under two keys", Json{{"field_password", "old"}, {"password", "old"}}, "new", "",
       [](const Json& w) {
         EXPECT_EQ(jsonString(w, "password"), "new");
         // Both keys held the same secret and both must change; otherwise the old password would
         // still be found under the alias. It goes into the history once, not once per key.
         EXPECT_EQ(jsonString(w, "field_password"), "new");
         EXPECT_EQ(w["passwordHistory"].size(), 1u);
       }},
      {"full history", Json{{"password", "old"}, {"passwordHistory", history}}, "new", "",
       [](const Json& w) {
         // The old password goes in front and h0 to h8 move back by one. That would make eleven,
         // so h9 drops out and h8 is last.
         ASSERT_EQ(w["passwordHistory"].size(), 10u);
         EXPECT_EQ(jsonString(w["passwordHistory"][0], "password"), "old");
         EXPECT_EQ(jsonString(w["passwordHistory"][9], "password"), "h8");
       }},
      {"same password", Json{{"password", "same"}}, "same", "",
       [](const Json& w) { EXPECT_FALSE(w.contains("passwordHistory")); }},
      {"empty import keeps the stored password", Json{{"password", "keep"}}, "", "https://x.example",
       [](const Json& w) {
         // An import without a password must not erase the stored one, while the address, which
         // the item lacked, is still filled in.
         EXPECT_EQ(jsonString(w, "password"), "keep");
         EXPECT_EQ(jsonString(w, "url"), "https://x.example");
       }},
      {"stored website stays", Json{{"website", "https://stored.example"}, {"trashed_at", 4}}, "", "https://x.example",
       [](const Json& w) {
         // The stored website already counts as the address, so no second one is added under url.
         // The trash mark goes away, because a replaced item is live again.
         EXPECT_FALSE(w.contains("url"));
         EXPECT_FALSE(w.contains("trashed_at"));
       }},
      {"stored spaces are a password", Json{{"password", "  "}}, "new", "",
       [](const Json& w) { EXPECT_EQ(jsonString(w["passwordHistory"][0], "password"), "  "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportCandidate candidate;
    candidate.password = c.password;
    candidate.url = c.url;
    // A copy for comparison after the call: the merge has to work on its own copy and leave the
    // stored payload as it was.
    const Json before = c.stored;
    const Json written = ImportService::replacedPayload(c.stored, candidate, ImportFieldLabels{}, 99);
    EXPECT_EQ(c.stored, before);
    c.check(written);
  }
}

TEST(ImportPayloadTest, ACardReplaceKeepsStoredValuesAndCustomFieldsAreNotRepeated) {
  ImportCandidate card;
  card.kind = ImportItemKind::card;
  card.setField("cardNumber", "4111111111111111");
  ImportCustomField pin;
  pin.name = "Branch";
  pin.value = "North";
  // The same field twice in one import, which must be written once.
  card.customFields = {pin, pin};
  // The stored card has a cvv that the import lacks and a custom field of its own; the merge has
  // to keep both.
  Json stored = Json{{"cvv", "987"}, {"customFields", Json::array({Json{{"label", "Other"}, {"value", "x"}}})}};
  Json written = ImportService::replacedPayload(stored, card, ImportFieldLabels{}, 1);
  EXPECT_EQ(jsonString(written, "cvv"), "987");
  EXPECT_EQ(jsonString(written, "cardNumber"), "4111111111111111");
  // Other from the stored item plus one Branch, the second copy of which was dropped.
  EXPECT_EQ(written["customFields"].size(), 2u);
  // Importing the same card again into the merged result must add nothing, so repeating an import
  // doesn't make the item grow.
  written = ImportService::replacedPayload(written, card, ImportFieldLabels{}, 1);
  EXPECT_EQ(written["customFields"].size(), 2u);
}

}  // namespace
}  // namespace kv::test
