/*
 * Offers to bring passwords over from another place, with wording and buttons that depend on the
 * ImportSuggestionKind. The free functions map a kind to its title, body and import source; the
 * sheet lays these texts out above two buttons. showImportSuggestionSheet() opens it and waits for
 * the answer that a button passes to the modal route. That answer always means "go on to a file
 * import", whichever button gave it, so callers need not know how the buttons are arranged.
 */
#include "app/features/vault/import_suggestion_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/help/help_widgets.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

namespace kv {

namespace {

// Falls back to English for a null widget or one without a catalogue, so the sheet can be built
// without a parent.
const AppLocalizations& catalogueOf(const QWidget* w) {
  const AppLocalizations* l10n = w ? AppLocalizations::of(w) : nullptr;
  return l10n ? *l10n : englishAppLocalizations();
}

}  // namespace

// The three Apple kinds share one title and differ only in their body. otherApp leaves the switch
// for the final return, which also gives a value outside the enum a text.
QString title(ImportSuggestionKind kind, const AppLocalizations& catalogue) {
  switch (kind) {
    case ImportSuggestionKind::appleTransferIos:
    case ImportSuggestionKind::appleTransferMac:
    case ImportSuggestionKind::appleFile:
      return catalogue.importSuggestionAppleTitle();
    case ImportSuggestionKind::browser:
      return catalogue.importSuggestionBrowserTitle();
    case ImportSuggestionKind::otherApp:
      break;
  }
  return catalogue.importSuggestionOtherAppTitle();
}

// Unlike the title, each kind has a body of its own here; a new kind falls to the other-app text
// until it gets a case.
QString body(ImportSuggestionKind kind, const AppLocalizations& catalogue) {
  switch (kind) {
    case ImportSuggestionKind::appleTransferIos:
      return catalogue.importSuggestionAppleTransferIosBody();
    case ImportSuggestionKind::appleTransferMac:
      return catalogue.importSuggestionAppleTransferMacBody();
    case ImportSuggestionKind::appleFile:
      return catalogue.importSuggestionAppleFileBody();
    case ImportSuggestionKind::browser:
      return catalogue.importSuggestionBrowserBody();
    case ImportSuggestionKind::otherApp:
      break;
  }
  return catalogue.importSuggestionOtherAppBody();
}

// The direct transfer kinds name a source as well, because their second button leads to the file
// import.
std::optional<QString> fileSource(ImportSuggestionKind kind) {
  switch (kind) {
    case ImportSuggestionKind::appleTransferIos:
    case ImportSuggestionKind::appleTransferMac:
    case ImportSuggestionKind::appleFile:
      return QStringLiteral("applePasswords");
    case ImportSuggestionKind::browser:
    case ImportSuggestionKind::otherApp:
      break;
  }
  return std::nullopt;
}

bool isDirectTransfer(ImportSuggestionKind kind) {
  return kind == ImportSuggestionKind::appleTransferIos || kind == ImportSuggestionKind::appleTransferMac;
}

ImportSuggestionSheet::ImportSuggestionSheet(ImportSuggestionKind kind, QWidget* parent)
    : QWidget(parent), _kind(kind) {
  setObjectName(QStringLiteral("import_suggestion_sheet"));
  // Texts and colours come from the parent, and are read once: a later change of language or theme
  // does not reach an open sheet through this code.
  const AppLocalizations& l10n = catalogueOf(parent);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 8, 20, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new HelpTopicBadge(HelpTopic::importOtherApp, this), 0, Qt::AlignTop);
  auto* heading = new QLabel(title(kind, l10n), this);
  heading->setObjectName(QStringLiteral("import_suggestion_title"));
  heading->setWordWrap(true);
  // The labels show their text literally, so characters that look like markup are not interpreted.
  heading->setTextFormat(Qt::PlainText);
  ui::markHeading(heading);
  styleLabel(heading, KvTypography::headline(), kv.textPrimary());
  header->addWidget(heading, 1);
  column->addLayout(header);

  KvTextStyle bodyStyle = KvTypography::body(kv.textPrimary());
  bodyStyle.height = 1.4;
  auto* text = new QLabel(body(kind, l10n), this);
  text->setObjectName(QStringLiteral("import_suggestion_body"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  styleLabel(text, bodyStyle, kv.textPrimary());
  column->addWidget(text);

  auto* hint = new QLabel(l10n.importSuggestionLaterHint(), this);
  hint->setObjectName(QStringLiteral("import_suggestion_hint"));
  hint->setWordWrap(true);
  hint->setTextFormat(Qt::PlainText);
  styleLabel(hint, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
  column->addWidget(hint);

  // For a direct transfer the filled button only acknowledges the instructions and the text button
  // offers the file instead. For the other kinds the filled button starts the import and the text
  // button puts it off.
  const bool direct = isDirectTransfer(kind);
  _primary = new QPushButton(direct ? l10n.importSuggestionGotIt() : l10n.importSuggestionImport(), this);
  _primary->setObjectName(QStringLiteral("import_suggestion_primary"));
  _primary->setMinimumHeight(48);
  _primary->setCursor(Qt::PointingHandCursor);
  AppTheme::setButtonKind(_primary, KvButtonKind::filled);
  column->addWidget(_primary);

  _secondary = new QPushButton(direct ? l10n.importSuggestionUseFile() : l10n.importSuggestionNotNow(), this);
  _secondary->setObjectName(QStringLiteral("import_suggestion_secondary"));
  _secondary->setMinimumHeight(44);
  _secondary->setCursor(Qt::PointingHandCursor);
  AppTheme::setButtonKind(_secondary, KvButtonKind::text);
  column->addWidget(_secondary);

  // The two buttons always give opposite answers. For appleTransferMac the primary gives false and
  // the secondary true; for browser it is the other way round.
  const bool primaryGives = primaryAnswer();
  connect(_primary, &QPushButton::clicked, this,
          [this, primaryGives] { ui::ModalRoute::closeRouteOf(this, QVariant(primaryGives)); });
  connect(_secondary, &QPushButton::clicked, this,
          [this, primaryGives] { ui::ModalRoute::closeRouteOf(this, QVariant(!primaryGives)); });
}

// The three outcomes must stay apart: a dismissed sheet is not the same as a declined one.
QCoro::Task<std::optional<bool>> showImportSuggestionSheet(QWidget* context, ImportSuggestionKind kind) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme(), true);
  // A hairline edge in the separator colour.
  options.style.borderColor = KvSemanticColors(dark).separator();
  options.style.borderWidth = 0.5;
  options.style.topRadius = 14;
  options.showGrabHandle = true;
  // As wide as the help sheet that comes before it on a new vault's first visit.
  options.maxWidth = 650;
  const QVariant answer =
      co_await ui::SheetHost::showForResult(context, new ImportSuggestionSheet(kind, context), options);
  // Has to be checked before toBool(), which turns an invalid value into false and would make a
  // dismissal look like a refusal.
  if (!answer.isValid() || answer.isNull()) co_return std::nullopt;
  co_return answer.toBool();
}

// Supplies the base class, whose supported() answers false. The method is virtual, so a subclass
// can answer otherwise.
const Provider<ImportSuggestionTransferSupport> importSuggestionTransferSupportedProvider(
    "importSuggestionTransferSupported",
    [](ProviderScope&) { return std::make_shared<ImportSuggestionTransferSupport>(); });

}  // namespace kv
