/*
 * Reads the licence files of the assets folder into one process-wide registry and draws the
 * settings section and the pages that show them. showOpenSourceLicenses() fills the registry first
 * and then pushes the list page, which builds its rows from the registry once, in its constructor;
 * a click on a row pushes a page with that entry's text. The order matters, since a list page
 * built before the registry is filled stays empty. The section itself holds the version, the
 * update check switch where that is supported, and the rows that lead to the licences and the
 * legal pages.
 */
#include "app/features/settings/about_section.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/state/appearance_settings.h"
#include "app/ui/theme/app_fonts.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/legal_links.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/auth/app_version.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/update_check_service.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"

namespace kv {

namespace {

// The program's libraries, each with the licence file installed under assets/licenses/.
constexpr std::pair<const char*, const char*> kLibraries[] = {
    {"Qt", "Qt.txt"},
    {"OpenSSL", "OpenSSL.txt"},
    {"SQLCipher", "SQLCipher.txt"},
    {"QCoro", "QCoro.txt"},
    {"QtKeychain", "QtKeychain.txt"},
    {"nlohmann-json", "nlohmann-json.txt"},
    {"simdjson", "simdjson.txt"},
    {"ICU", "ICU.txt"},
    {"zlib", "zlib.txt"},
    {"rlottie", "rlottie.txt"},
    {"Material Icons", "Material-Icons.txt"},
    {"Simple Icons", "Simple-Icons.txt"},
};

// No value means that the file could not be opened. A file that opens but is empty gives an empty
// string, so its caller still makes an entry, one without paragraphs.
std::optional<QString> load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(file.readAll());
}

// What addAssetLicenses() has gathered, kept for the life of the process. It has no lock, so the
// functions that touch it belong on one thread.
struct Registry {
  // Set once loading was tried, even if not one file could be read.
  bool added = false;
  // Empty stands for the program's own assets folder.
  QString folder;
  std::vector<LicenseEntry> entries;
};

// The static local is built at the first call, so its use does not depend on the order in which
// other statics start.
Registry& registry() {
  static Registry r;
  return r;
}

// The page's column, starting with a bar of a back button and the title.
QVBoxLayout* pageWithBackBar(QWidget* page, const QString& backKey, const QString& titleText) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(page);
  // Passing the page installs the layout on it, so the page must not have a layout yet. The caller
  // adds its own content to the returned column, below the bar.
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 4, 16, 4);
  auto* back = new QToolButton(page);
  back->setObjectName(backKey);
  back->setFixedSize(44, 44);
  back->setIcon(MaterialIcons::icon(u"arrow_back", 20, kv.textPrimary()));
  AppTheme::setIconButton(back);
  // The button shows an icon and no text, so a screen reader needs this name.
  back->setAccessibleName(catalogueOrEnglish(page).cancel());
  QObject::connect(back, &QToolButton::clicked, page, [page] {
    // The navigator is looked up at the click, because the pages here are constructed before they
    // are pushed and have no parent at that time.
    if (ui::Navigator* navigator = ui::Navigator::of(page)) navigator->popPage(page);
  });
  bar->addWidget(back);
  auto* title = new QLabel(titleText, page);
  // By default a label guesses whether its text is rich text; this shows the title exactly as
  // written.
  title->setTextFormat(Qt::PlainText);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  bar->addWidget(title, 1);
  column->addLayout(bar);
  return column;
}

// Shows one entry in full. The text is copied into the editor during construction, so the entry
// need not outlive the constructor.
class LicenseTextPage final : public QWidget {
 public:
  LicenseTextPage(const LicenseEntry& entry, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("license_text_page"));
    QVBoxLayout* column = pageWithBackBar(this, QStringLiteral("license_text_back"),
                                          entry.packages.join(QStringLiteral(", ")));
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("license_text"));
    text->setReadOnly(true);
    // The stored paragraphs carry no separators, so a blank line goes back between them: "A" and
    // "B" become "A\n\nB".
    text->setPlainText(entry.paragraphs.join(QStringLiteral("\n\n")));
    column->addWidget(text, 1);
  }
};

// Lists the registered entries, one row each, below the trademark notice. The rows are made once,
// so entries registered later do not appear on a page that is already open.
class LicensePage final : public QWidget {
 public:
  explicit LicensePage(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("open_source_licenses_page"));
    ui::Navigator::closeOnEscape(this);
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QVBoxLayout* column =
        pageWithBackBar(this, QStringLiteral("open_source_licenses_back"), l10n.settingsOpenSourceLicenses());
    auto* scroll = new QScrollArea(this);
    // Lets the body follow the width of the view, which the word-wrapped notice needs to break its
    // lines there.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(16, 8, 16, 24);
    auto* legal = new QLabel(l10n.settingsTrademarkNotice(), body);
    legal->setObjectName(QStringLiteral("open_source_licenses_legalese"));
    legal->setTextFormat(Qt::PlainText);
    legal->setWordWrap(true);
    styleLabel(legal, KvTypography::caption(std::nullopt), kv.textSecondary());
    list->addWidget(legal);
    list->addSpacing(12);
    QVBoxLayout* rows = nullptr;
    // The card hands back its inner layout through rows, which must be set before the loop below
    // adds to it.
    list->addWidget(settingsCard(QStringLiteral("open_source_licenses_list"), body, &rows));
    int index = 0;
    for (const LicenseEntry& entry : registeredLicenses()) {
      // A divider goes before each row but the first. The index is raised inside the row's key,
      // after this test: entry 0 gets no divider and the key open_source_license_0, entry 1 gets a
      // divider and open_source_license_1.
      if (index > 0) rows->addWidget(settingsDivider(16, body));
      auto* row = new SettingsRow(QStringLiteral("open_source_license_%1").arg(index++), nullptr,
                                  entry.packages.join(QStringLiteral(", ")), QString(), SettingsRowEnd::chevron, body);
      // The entry is captured by value, so a click still works if the registry has been reset or
      // has grown since the page was built.
      connect(row, &SettingsRow::activated, this, [this, entry] {
        if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new LicenseTextPage(entry));
      });
      rows->addWidget(row);
    }
    // Takes up the spare height, so that a short list stays at the top.
    list->addStretch(1);
    // The scroll area takes ownership of the body here; its layout is already in place, as
    // QScrollArea requires.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
  }
};

}  // namespace

// Line breaks inside a paragraph are kept, while the white space around it is dropped. For example
// "A\r\n\r\nB\nC" gives "A" and "B\nC". Text that is empty or all white space gives an empty list.
QStringList standardLicenseParagraphs(const QString& text) {
  QStringList out;
  static const QRegularExpression blank(QStringLiteral("\\n[ \\t]*\\n"));
  QString normal = text;
  // The pattern knows bare line feeds only; with the carriage returns left in, a blank line of a
  // CRLF file would not match.
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QString& part : normal.split(blank)) {
    const QString paragraph = part.trimmed();
    // Three line feeds in a row match once and leave one at the start of the next part, which the
    // trimming removes. Blank text at either end of the file yields an empty part, skipped here.
    if (!paragraph.isEmpty()) out << paragraph;
  }
  return out;
}

// For example "a\r\n\r\n b " gives "a" and "b": the empty line between them is dropped, and no
// line is joined to the next.
QStringList lineLicenseParagraphs(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\\r?\\n")))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

// The subfolders logos, fonts and licenses are appended with their own slash, so the folder is
// passed without one at its end. Nothing is cached here: each call reads the files again.
std::vector<LicenseEntry> assetLicenseEntries(const QString& folder) {
  std::vector<LicenseEntry> out;
  if (const std::optional<QString> text = load(folder + QStringLiteral("/logos/ATTRIBUTION.txt"))) {
    // The attribution is split by line, unlike the licence texts below, which are split at blank
    // lines.
    out.push_back({{QStringLiteral("Simple Icons (brand logos)")}, lineLicenseParagraphs(*text)});
  }
  const std::pair<const char*, const char*> fonts[] = {{"Onest", "OFL-Onest.txt"},
                                                       {"JetBrains Mono", "OFL-JetBrainsMono.txt"}};
  for (const auto& [name, file] : fonts) {
    if (const std::optional<QString> text = load(folder + QStringLiteral("/fonts/") + QString::fromLatin1(file))) {
      out.push_back({{QString::fromLatin1(name)}, standardLicenseParagraphs(*text)});
    }
  }
  for (const auto& [name, file] : kLibraries) {
    if (const std::optional<QString> text = load(folder + QStringLiteral("/licenses/") + QString::fromLatin1(file))) {
      out.push_back({{QString::fromLatin1(name)}, standardLicenseParagraphs(*text)});
    }
  }
  return out;
}

// Refers to the live vector, not to a copy. References to single entries do not survive a reset or
// a first load, so copy an entry that has to be kept.
const std::vector<LicenseEntry>& registeredLicenses() { return registry().entries; }

void addAssetLicenses() {
  Registry& r = registry();
  if (r.added) return;
  // Set before the files are read, so a folder without readable files is not tried again until the
  // registry is reset.
  r.added = true;
  const std::vector<LicenseEntry> entries = assetLicenseEntries(r.folder.isEmpty() ? appAssetsFolder() : r.folder);
  r.entries.insert(r.entries.end(), entries.begin(), entries.end());
}

void resetLicenseRegistryForTesting(const QString& folder) {
  // Replaces all three fields at once. With added back at false, the next addAssetLicenses() reads
  // from the given folder.
  registry() = Registry{false, folder, {}};
}

void showOpenSourceLicenses(QWidget* context) {
  // Must come before the page is constructed, which reads the registry there. Without a navigator
  // above the context no page opens, yet the entries stay registered.
  addAssetLicenses();
  if (ui::Navigator* navigator = ui::Navigator::of(context)) navigator->push(new LicensePage);
}

AboutSection::AboutSection(QWidget* parent, bool header) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_about_section"));
  // Texts and colours are taken from the parent once, here; this class does not refresh them
  // itself.
  const AppLocalizations& l10n = catalogueOrEnglish(parent);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (header) column->addWidget(settingsSectionHeader(l10n.aboutSection(), this));
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_about_card"), this, &rows));
  const QColor grey = QColor::fromRgb(0x8E, 0x8E, 0x93);
  auto* version = new SettingsRow(QStringLiteral("settings_version_tile"),
                                  buildSettingsLeadingIcon(u"info", grey, this), l10n.kestravinVersion(), QString(),
                                  SettingsRowEnd::none, this);
  KvMonoArgs mono;
  mono.fontSize = 15;
  mono.fontWeight = 500;
  auto* versionText = new AppVersionText(KvTypography::mono(kv.textSecondary(), mono), this);
  versionText->setObjectName(QStringLiteral("settings_version_text"));
  version->addTrailing(versionText);
  rows->addWidget(version);
  // Where the update check is not supported, the row and its divider are both left out, so no two
  // dividers meet.
  if (rootScope().read(updateCheckServiceProvider).supported()) {
    rows->addWidget(settingsDivider(60, this));
    UpdateCheckEnabledNotifier& setting = rootScope().read(updateCheckEnabledProvider);
    auto* update = new SettingsRow(QStringLiteral("settings_update_check_tile"),
                                   buildSettingsLeadingIcon(u"arrow_circle_down", grey, this), l10n.updateCheckTitle(),
                                   l10n.updateCheckSubtitle(), SettingsRowEnd::none, this);
    // On while the stored value is not read yet.
    auto* toggle = new SettingsSwitch(QStringLiteral("settings_update_check_switch"), setting.state().value_or(true), this);
    // Connected after the switch got its first value, so building the section does not store
    // anything.
    connect(toggle, &QCheckBox::toggled, this, [](bool on) { rootScope().read(updateCheckEnabledProvider).setEnabled(on); });
    setting.listen(toggle, [toggle](const std::optional<bool>& on) {
      // Without the blocker, setChecked() would emit toggled and send the value straight back to
      // setEnabled(). For example, a stored false that arrives while the switch shows true would
      // be written a second time, and a missing value would be stored as true.
      const QSignalBlocker quiet(toggle);
      toggle->setChecked(on.value_or(true));
    });
    update->addTrailing(toggle);
    rows->addWidget(update);
  }
  rows->addWidget(settingsDivider(60, this));
  auto* licences = new SettingsRow(QStringLiteral("settings_open_source_licenses"),
                                   buildSettingsLeadingIcon(u"description", grey, this),
                                   l10n.settingsOpenSourceLicenses(), QString(), SettingsRowEnd::chevron, this);
  connect(licences, &SettingsRow::activated, this, [this] { showOpenSourceLicenses(this); });
  rows->addWidget(licences);
  const std::pair<LegalPage, QString> pages[] = {{LegalPage::privacy, QStringLiteral("settings_privacy_policy")},
                                                 {LegalPage::terms, QStringLiteral("settings_terms_of_use")}};
  // The key becomes the name of the row. The page is captured by value below, since the array ends
  // with the constructor.
  for (const auto& [page, key] : pages) {
    rows->addWidget(settingsDivider(60, this));
    const bool privacy = page == LegalPage::privacy;
    auto* row = new SettingsRow(key, buildSettingsLeadingIcon(privacy ? u"touch_app" : u"notes", grey, this),
                                privacy ? l10n.legalPrivacyPolicy() : l10n.legalTermsOfService(), QString(),
                                SettingsRowEnd::external, this);
    connect(row, &SettingsRow::activated, this, [page] {
      // The language is read at the click, so the page opens in the one in use then. The result of
      // the launch is not looked at.
      auto opening = launchLegalPage(rootScope(), page, rootScope().read(localeProvider).state().canonicalLanguageCode());
      Q_UNUSED(opening);
    });
    rows->addWidget(row);
  }
  QLabel* notice = settingsCaption(QStringLiteral("settings_trademark_notice"), l10n.settingsTrademarkNotice(),
                                   kv.textSecondary(), this);
  column->addWidget(notice);
}

}  // namespace kv
