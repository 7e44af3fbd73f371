/*
 * Builds the body of the appearance pane: one card with a row each for language, theme and list
 * density. Every control takes its value from a provider's state when build runs and writes a
 * user's choice back through that provider's setter, so the pane keeps no copy of a setting. The
 * three providers are watched from the constructor. The language list is shared:
 * settingsLanguageChoices filters a fixed table by the catalogues present, and the drop-down is
 * filled from its result.
 */
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_style.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/settings_rows.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/state/appearance_settings.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/ui/accessibility.h"
#include "platform/state/provider.h"

namespace kv {

namespace {

// The code must be spelled exactly as AppLocale's canonical code, because the two are compared as
// strings. The name is UTF-8 text and has to be decoded as such.
struct Language {
  const char* code;
  const char* name;
};
// The interface languages in the order offered, each by its own name.
constexpr Language kLanguages[] = {{"en", "English"},   {"tr", "Türkçe"},   {"es", "Español"}, {"fr", "Français"},
                                   {"de", "Deutsch"},   {"zh", "中文"},      {"ja", "日本語"},   {"ru", "Русский"},
                                   {"hi", "हिन्दी"},      {"pt", "Português"}, {"ar", "العربية"}, {"bn", "বাংলা"},
                                   {"ur", "اردو"}};

// A row of the group: the title with its subtitle, then the control at the row's end.
QWidget* deskRow(const QString& key, const QString& title, const QString& subtitle, QWidget* control,
                 bool keepWidth, QWidget* parent) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* row = new QWidget(parent);
  row->setObjectName(key);
  // SettingsDesktopLayout::rowRect climbs from a title label to the nearest widget with this
  // property. Without it a search hit would outline the title alone and not the whole row.
  row->setProperty("deskRow", true);
  row->setMinimumHeight(52);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 8, 16, 8);
  line->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title, row);
  titleLabel->setTextFormat(Qt::PlainText);
  styleLabel(titleLabel, KvTypography::body(kv.textPrimary()), kv.textPrimary());
  texts->addWidget(titleLabel);
  // An empty subtitle gets no label at all, so the row does not keep a blank second line.
  if (!subtitle.isEmpty()) {
    auto* sub = new QLabel(subtitle, row);
    sub->setTextFormat(Qt::PlainText);
    sub->setWordWrap(true);
    styleLabel(sub, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
    texts->addWidget(sub);
  }
  line->addLayout(texts, 1);
  // The controls are created under the pane's content; from here the row owns its control and
  // takes it along when it is deleted.
  control->setParent(row);
  // A segmented control keeps its own width and the texts take the rest. Otherwise texts and
  // control side share the row with equal stretch, which lets the language box shrink and grow
  // between its limits.
  if (keepWidth) {
    line->addWidget(control, 0, Qt::AlignVCenter);
  } else {
    // In the remaining space, at the row's end.
    auto* end = new QHBoxLayout;
    end->addStretch(1);
    end->addWidget(control, 1, Qt::AlignVCenter);
    line->addLayout(end, 1);
  }
  return row;
}

class DeskAppearancePane final : public SettingsSectionWidget {
 public:
  // The first build is started here because a virtual call made while the base class is
  // constructed would not reach this class's build.
  explicit DeskAppearancePane(QWidget* parent)
      : SettingsSectionWidget(QStringLiteral("settings_desk_appearance"), parent) {
    watch(&rootScope().read(localeProvider));
    watch(&rootScope().read(themeProvider));
    watch(&rootScope().read(listDensityProvider));
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override {
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    // Filled in by settingsCard with the layout inside the card; the rows and dividers below go
    // there, not into column.
    QVBoxLayout* rows = nullptr;
    column->addWidget(settingsCard(QStringLiteral("settings_desk_appearance_group"), content, &rows));

    auto* box = new SettingsChoiceBox(content);
    box->setObjectName(QStringLiteral("settings_desk_language_box"));
    // Named by what it sets; the language chosen is its value.
    ui::nameChoice(box, l10n.language());
    box->setFixedHeight(34);
    // 240 wide, or what the row leaves.
    box->setMinimumWidth(120);
    box->setMaximumWidth(240);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QString current = rootScope().read(localeProvider).state().canonicalLanguageCode();
    // Index 0 is English whenever its catalogue is present, since the table starts with it and the
    // choices keep the table's order.
    int currentIndex = 0;
    for (const SettingsLanguageChoice& language : settingsLanguageChoices()) {
      // Before the item is added, count is the index it is about to get: for the third language it
      // is 2.
      if (language.code == current) currentIndex = box->count();
      box->addItem(language.name, language.code);
    }
    // A language outside the thirteen shows English.
    box->setCurrentIndex(currentIndex);
    // All languages fit in the popup without scrolling; the lower bound of 1 covers an empty list.
    // The combobox-popup: 0 rule below matters here, because Qt ignores this limit for menu-like
    // popups.
    box->setMaxVisibleItems(std::max(box->count(), 1));
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; font-size: 13px; min-height: 30px;"
                                      " padding: 0 8px; }"));
    deskStyleDropDown(box);
    // The activated signal comes only from a user's choice, so setCurrentIndex above does not
    // write the setting back.
    connect(box, &QComboBox::activated, this, [box](int index) {
      const QString code = box->itemData(index).toString();
      if (code.isEmpty()) return;
      auto setting = rootScope().read(localeProvider).setLocale(AppLocale::fromTag(code));
      Q_UNUSED(setting);
    });
    rows->addWidget(deskRow(QStringLiteral("settings_desk_language"), l10n.language(), QString(), box, false, content));
    rows->addWidget(settingsDivider(0, content));

    // The enum values travel through the control as ints and are cast back in onChanged, so both
    // places must use the same enum.
    auto* theme = new DeskSegmented({{int(ThemeMode::system), QStringLiteral("theme_system"), {}, l10n.themeSystem()},
                                     {int(ThemeMode::light), QStringLiteral("theme_light"), {}, l10n.themeLight()},
                                     {int(ThemeMode::dark), QStringLiteral("theme_dark"), {}, l10n.themeDark()}},
                                    false, content);
    // Set before onChanged is assigned, so showing the stored value cannot store it again.
    theme->setValue(int(rootScope().read(themeProvider).state()));
    theme->onChanged = [](const QVariant& value) {
      auto setting = rootScope().read(themeProvider).setTheme(ThemeMode(value.toInt()));
      Q_UNUSED(setting);
    };
    rows->addWidget(deskRow(QStringLiteral("settings_desk_theme"), l10n.themeTitle(), QString(), theme, true, content));
    rows->addWidget(settingsDivider(0, content));

    auto* density = new DeskSegmented(
        {{int(ListDensity::comfortable), QStringLiteral("density_comfortable"), {}, l10n.densityComfortable()},
         {int(ListDensity::compact), QStringLiteral("density_compact"), {}, l10n.densityCompact()}},
        false, content);
    density->setValue(int(rootScope().read(listDensityProvider).state()));
    density->onChanged = [](const QVariant& value) {
      auto setting = rootScope().read(listDensityProvider).setDensity(ListDensity(value.toInt()));
      Q_UNUSED(setting);
    };
    rows->addWidget(deskRow(QStringLiteral("settings_desk_density"), l10n.densityTitle(), l10n.densitySubtitle(),
                            density, true, content));
    column->addSpacing(18);
  }
};

}  // namespace

// Keeps the order of kLanguages, whatever order the catalogues come in: with catalogues for tr and
// en the result is en, tr. A catalogue whose code is not in the table is not offered.
QList<SettingsLanguageChoice> settingsLanguageChoices() {
  QStringList spoken;
  for (const AppLocale& locale : supportedAppLocales()) spoken << locale.canonicalLanguageCode();
  QList<SettingsLanguageChoice> out;
  for (const Language& language : kLanguages) {
    const QString code = QString::fromLatin1(language.code);
    // Only the languages whose catalogue is in this build.
    if (spoken.contains(code)) out.append({code, QString::fromUtf8(language.name)});
  }
  return out;
}

QWidget* buildDeskAppearancePane(QWidget* parent) { return new DeskAppearancePane(parent); }

}  // namespace kv
