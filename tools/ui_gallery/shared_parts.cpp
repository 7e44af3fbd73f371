// The shared screen parts: toast, status snack bar, notice cards, redaction band, avatars, logos, badges,
// field issues, pickers, legal links and the one-time-code card.
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/legal_links_row.h"
#include "app/ui/parts/notice_parts.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/totp_code_widget.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/timer.h"
#include "platform/ui/snack_bar_host.h"
#include "tools/ui_gallery/gallery_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace kv;

// Builds one left-aligned row for a gallery page. Callers create the widgets with page as parent,
// and addWidget moves them under the row, so they are then deleted with the row. The row itself is
// not placed anywhere here: the caller must add it to the page layout.
QWidget* rowOf(QWidget* page, std::initializer_list<QWidget*> widgets) {
  auto* row = new QWidget(page);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // Centring vertically lets widgets of unequal height share a row at their own size, such as the
  // 48, 38 and 32 avatars in item_avatars.
  for (QWidget* w : widgets) layout->addWidget(w, 0, Qt::AlignVCenter);
  // The trailing stretch takes the spare width; without it the items would spread across the page.
  layout->addStretch(1);
  return row;
}

// The colour is looked up through page and written into a fixed style sheet string, so page must
// already have its theme when this is called, and the label does not follow a later theme change
// by itself.
QLabel* caption(const QString& text, QWidget* page) {
  auto* label = new QLabel(text, page);
  label->setStyleSheet(KvTypography::caption(KvThemeBuildContext::kv(page).textSecondary()).toStyleSheet());
  return label;
}

}  // namespace

KV_GALLERY_PART(toast, 480, 200) {
  // The card's fields are filled by position, so a new or reordered field in its data type affects
  // each such initialiser here.
  page->layout()->addWidget(new KvNoticeCard({KvNoticeTone::info, std::nullopt,
                                              QStringLiteral("Content under the toast stays readable."), {}, {},
                                              std::nullopt, false, std::nullopt},
                                             page));
  // QLayout has no addStretch, hence the cast. It is unchecked, so the page must really have a
  // QVBoxLayout.
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
  TovikToastOptions options;
  options.countdownSeconds = 60;
  TovikToast::show(page, englishAppLocalizations().addItemFieldCopied(QStringLiteral("Username")), options);
}

KV_GALLERY_PART(toast_error, 480, 140) {
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
  TovikToastOptions options;
  options.isError = true;
  TovikToast::show(page, englishAppLocalizations().vaultItemOpenFailed(), options);
}

KV_GALLERY_PART(status_snack_bar, 460, 200) {
  // Static because the host lives on with the page after this function returns; a local factory
  // would be destroyed while the host still existed.
  static QtTimerFactory timers;
  auto* host = new ui::SnackBarHost(page, timers);
  host->setStyle(themedSnackBarStyle(dark ? AppTheme::darkTheme() : AppTheme::lightTheme()));
  KvStatusSnackBarOptions options;
  options.durationMs = 0;
  host->show(kvStatusSnackBar(QStringLiteral("The vault was restored from the backup."), KvStatus::success, options));
}

KV_GALLERY_PART(notice_cards, 460, 420) {
  // Created without a parent, so its ownership rests with the card that receives it in the actions
  // list.
  auto* action = new QPushButton(QStringLiteral("Renew now"));
  AppTheme::setButtonKind(action, KvButtonKind::text);
  // The empty lambda is a real callback that does nothing, so this card has a dismiss handler to
  // go with its label. The caution card below passes neither.
  page->layout()->addWidget(new KvNoticeCard(
      {KvNoticeTone::info, QStringLiteral("Sync is paused"),
       QStringLiteral("Changes stay on this device until you sign in again."), {action}, [] {},
       QStringLiteral("Dismiss"), false, std::nullopt},
      page));
  page->layout()->addWidget(new KvNoticeCard({KvNoticeTone::caution, std::nullopt,
                                              QStringLiteral("Caps Lock is on."), {}, {}, std::nullopt, true,
                                              std::nullopt},
                                             page));
  page->layout()->addWidget(new KvNoticeCard(
      {KvNoticeTone::danger, QStringLiteral("Wrong password"),
       QStringLiteral("Try again in 30 seconds. Repeated failures wait longer each time."), {}, [] {},
       QStringLiteral("Dismiss"), true, std::nullopt},
      page));
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
}

KV_GALLERY_PART(redact_band, 360, 120) {
  page->layout()->addWidget(rowOf(page, {caption(QStringLiteral("Value"), page), new KvRedactBand(17, 120, page)}));
  page->layout()->addWidget(rowOf(page, {caption(QStringLiteral("Sample"), page), new KvRedactBand(13, 56, page)}));
}

KV_GALLERY_PART(item_avatars, 520, 260) {
  // Turns a null icon into an empty optional. Without that test the optional would hold a null
  // QString and still count as set. Colours are alpha first: 0xFF000000 is opaque black.
  auto avatar = [page](const char* title, std::optional<std::uint32_t> color, const char* icon, ItemGlyph glyph,
                       double size) {
    return new ItemAvatar({QString::fromUtf8(title), color,
                           icon ? std::optional<QString>(QString::fromLatin1(icon)) : std::nullopt, std::nullopt,
                           glyph, size},
                          page);
  };
  page->layout()->addWidget(rowOf(page, {avatar("Spotify", std::nullopt, "brand:spotify.svg", ItemGlyph::key, 56),
                                         avatar("GitHub", 0xFF000000, "brand:github.svg", ItemGlyph::key, 56),
                                         avatar("Agoda", 0xFF5C2D91, "brand:agoda.png", ItemGlyph::key, 56),
                                         avatar("Zoom", std::nullopt, "brand:zoom.svg", ItemGlyph::key, 56),
                                         avatar("White", 0xFFFFFFFF, "brand:apple.svg", ItemGlyph::key, 56)}));
  // The last two avatars pass no icon, so these are the cases where the glyph argument, document
  // or card, differs from key.
  page->layout()->addWidget(rowOf(page, {avatar("Bank", std::nullopt, "sym:bank", ItemGlyph::key, 48),
                                         avatar("Wallet", 0xFF34C759, "sym:wallet", ItemGlyph::key, 48),
                                         avatar("Black", 0xFF000000, "sym:key", ItemGlyph::key, 48),
                                         avatar("White", 0xFFFFFFFF, "sym:wifi", ItemGlyph::key, 48),
                                         avatar("Note", std::nullopt, nullptr, ItemGlyph::document, 38),
                                         avatar("Card", 0xFFFFCC00, nullptr, ItemGlyph::card, 32)}));
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
}

KV_GALLERY_PART(app_logo_and_badges, 520, 220) {
  page->layout()->addWidget(rowOf(page, {new AppLogo(40, std::nullopt, true, page),
                                         new AppLogo(40, std::nullopt, false, page)}));
  page->layout()->addWidget(rowOf(page, {new CardBrandBadge(CardBrand::visa, page),
                                         new CardBrandBadge(CardBrand::mastercard, page),
                                         new CardBrandBadge(CardBrand::amex, page),
                                         new CardBrandBadge(CardBrand::dinersClub, page),
                                         new CardBrandBadge(CardBrand::unknown, page)}));
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
}

// Both issues are set by hand and no validator runs on the text. The first number has 16 digits,
// inside the 13 to 19 passed with its issue, so editing a field's text will not change the line
// below it.
KV_GALLERY_PART(field_issue_lines, 420, 220) {
  auto* field = new QLineEdit(QStringLiteral("4111 1111 1111 1112"), page);
  page->layout()->addWidget(field);
  auto* error = new FieldIssueLine(page);
  error->setIssue(FieldIssue{FieldIssueCode::lengthOutOfRange, true, 13, 19});
  page->layout()->addWidget(error);
  auto* other = new QLineEdit(QStringLiteral("DE89 3704 0044 0532 0130 01"), page);
  page->layout()->addWidget(other);
  auto* warning = new FieldIssueLine(page);
  // The sample text does fail the IBAN check: the mod 97 remainder is 28, where a valid number
  // gives 1. The false flag makes this the warning counterpart of the error above.
  warning->setIssue(FieldIssue{FieldIssueCode::ibanChecksum, false, std::nullopt, std::nullopt});
  page->layout()->addWidget(warning);
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
}

KV_GALLERY_PART(country_picker, 420, 640) {
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
  const CountryRecord* current = Countries::recognize(u"DE");
  // The returned task is held only until the function ends and its result is not read, so a picked
  // country goes nowhere. The recognised record is passed on without a null check.
  [[maybe_unused]] auto task = showCountryPickerSheet(page, current);
}

KV_GALLERY_PART(date_picker, 460, 460) {
  static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
  // The picker is handed 1 June 1850 as its date, and as with the country sheet the chosen value
  // is dropped.
  [[maybe_unused]] auto task = showFieldDatePicker(page, QDate(1850, 6, 1));
}

KV_GALLERY_PART(legal_links, 420, 120) {
  // Labels come from the English strings directly, so this part looks the same whatever the system
  // language.
  const AppLocalizations& l10n = englishAppLocalizations();
  page->layout()->addWidget(new LegalLinksRow({l10n.legalPrivacyPolicy(), l10n.legalTermsOfService(), {}, {},
                                               QStringLiteral("privacyLink"), QStringLiteral("termsLink")},
                                              page));
}

KV_GALLERY_PART(totp_card, 420, 170) {
  // TOTP digits depend on the secret and the current time, so the fixed secret alone does not pin
  // the code shown.
  page->layout()->addWidget(new TotpCodeWidget(QStringLiteral("JBSWY3DPEHPK3PXP"), QStringLiteral("One-time code"),
                                               {}, page));
}
