/*
 * Builds the settings page and runs the longer actions started from it. A section reads its
 * setting from a provider when it builds its rows, a control writes the choice back to the
 * provider, and the provider's change makes the section build its rows again, so controls are not
 * updated by hand. Hardware unlock follows the same circle through the screen: its state sits in
 * _hw, _setHw publishes it, and the security section redraws. The screen arranges the sections as
 * one scrolling column or hands them out as desktop panes. Its actions are coroutines that can
 * outlive the screen, so they hold a QPointer to it and test that after waiting, before touching
 * members.
 */
#include "app/features/settings/settings_screen.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/state/appearance_settings.h"
#include "app/state/lock_settings.h"
#include "app/state/error_type_name.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/auth/lock_fallback.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/biometric_unlock_labels.h"
#include "app/features/auth/vault_key_access.h"
#include "app/features/help/help_widgets.h"
#include "app/features/settings/about_section.h"
#include "app/features/settings/background_card.h"
#include "app/features/settings/bridge_section.h"
#include "app/features/settings/master_password_gate.h"
#include "app/features/settings/quick_access_card.h"
#include "app/features/settings/settings_cloud.h"
#include "app/features/settings/settings_backup_section.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/vault_export_flow.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/tags/manage_tags_screen.h"
#include "app/features/trash/trash_screen.h"
#include "app/l10n/localization_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_errors.h"
#include "platform/ui/focus_return.h"
#include "platform/ui/accessibility.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

// Points to the screen made last, or to null: the constructor enters the screen here and the
// destructor takes it out, so whoever reads it must expect null.
SettingsScreenKey settingsScreenKey;

namespace {

// Upper limit of the narrow list's width. On a page 1000 pixels wide the side margins of 16 leave
// 968, and the list still stops at 650.
constexpr int kMaxListWidth = 650;
constexpr int kCardGap = 18;
// Only fills the number into the hardware unlock row's subtitle. Changing it changes the words
// shown and enforces nothing.
constexpr int kHardwareUnlockReentryDays = 14;

// Minutes, in the order the dialog lists them. 0 stands for never, and autoLockLabel gives it a
// text of its own; 15 goes through the text that takes a number.
constexpr int kAutoLockChoices[] = {1, 5, 15, 30, 0};

QString autoLockLabel(const AppLocalizations& l10n, int minutes) {
  return minutes == 0 ? l10n.autoLockNever() : l10n.autoLockAfterMinutes(minutes);
}

void gap(QVBoxLayout* column, int height = kCardGap) { column->addSpacing(height); }

// --- Appearance ---

class LanguageSection final : public SettingsSectionWidget {
 public:
  explicit LanguageSection(QWidget* parent) : SettingsSectionWidget(QStringLiteral("settings_language_section"), parent) {
    watch(&rootScope().read(localeProvider));
    // Called here and not in the base constructor, because build() is virtual: while the base is
    // being constructed this class's build() cannot be reached yet. The other sections in these
    // files that build at once do the same.
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override {
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    column->addWidget(settingsSectionHeader(l10n.language(), content));
    QVBoxLayout* rows = nullptr;
    column->addWidget(settingsCard(QStringLiteral("settings_language_card"), content, &rows));
    auto* box = new SettingsChoiceBox(content);
    box->setObjectName(QStringLiteral("settings_language"));
    ui::nameChoice(box, l10n.language());
    box->setMinimumHeight(44);
    const QString current = rootScope().read(localeProvider).state().canonicalLanguageCode();
    int currentIndex = 0;
    // The count is read before the item is added, so it equals the index the item is about to get:
    // if the third language matches, two items are in the box and the index is 2. With no match it
    // stays 0, so the order of the choices decides what an unknown language shows.
    for (const SettingsLanguageChoice& language : settingsLanguageChoices()) {
      if (language.code == current) currentIndex = box->count();
      box->addItem(language.code.toUpper() + QStringLiteral("  ") + language.name, language.code);
    }
    // A language outside the offered ones shows English.
    box->setCurrentIndex(currentIndex);
    // The drop-down shows every language whole: drawn as a menu over the box, the popup keeps room for scroll
    // arrows out of the list's height and cuts the last row.
    box->setMaxVisibleItems(std::max(box->count(), 1));
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // QComboBox emits activated for a choice the user makes, not for setCurrentIndex, so filling
    // the box never writes a language back. The code is read from the item's data; the visible
    // text is for the eye only.
    connect(box, &QComboBox::activated, this, [box](int index) {
      const QString code = box->itemData(index).toString();
      auto setting = rootScope().read(localeProvider).setLocale(AppLocale::fromTag(code));
      Q_UNUSED(setting);
    });
    auto* holder = new QWidget(content);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(12, 8, 12, 8);
    line->addWidget(box);
    rows->addWidget(holder);
    gap(column);
  }
};

// One theme choice: a child label, with the preview, the frame and the mark painted around it. The
// vertical numbers belong together. At the minimum height of 130 the frame spans 1 to 71, the
// label ends at 100 (30 are kept free below it) and the mark fills 106 to 126; changing one means
// changing the others.
class ThemeCard final : public QWidget {
 public:
  ThemeCard(ThemeMode mode, const QString& label, bool selected, QWidget* parent)
      : QWidget(parent), _mode(mode), _selected(selected) {
    // Drops the first ten characters of the mode's name, as many as "ThemeMode." has. The result
    // must stay the same from one build to the next and differ between cards: rebuildNow finds the
    // card that had the keyboard focus by this name.
    setObjectName(QStringLiteral("settings_theme_") + themeModeName(mode).mid(10));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(130);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
    styleLabel(text, KvTypography::label(selected ? kv.accent() : kv.textSecondary(), 13),
               selected ? kv.accent() : kv.textSecondary());
    column->addWidget(text);
    column->addSpacing(30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    // Inset by one pixel because the selected card's border is drawn with a pen 2 wide, which
    // reaches one pixel outside the path; without the inset its outer half would be cut off at the
    // widget's edge.
    const QRectF frame(1, 1, width() - 2, height() - 60);
    // Paints a small sample of a theme inside the frame. Only the background uses the given
    // rectangle; the bars are placed from the frame, so two samples painted over each other line
    // up exactly.
    auto preview = [&](const QRectF& r, QRgb line, QRgb background) {
      p.save();
      QPainterPath clip;
      clip.addRoundedRect(frame.adjusted(2, 2, -2, -2), 14, 14);
      // Intersects with the clip already set rather than replacing it. The system card depends on
      // this: it limits the dark sample to the right half before calling, and a replaced clip
      // would let dark cover the whole card.
      p.setClipPath(clip, Qt::IntersectClip);
      p.fillRect(r, QColor::fromRgb(background));
      const double cy = frame.center().y();
      p.setPen(Qt::NoPen);
      p.setBrush(kv.accent());
      p.drawRoundedRect(QRectF(frame.left() + 12, cy - 14, 34, 8), 4, 4);
      p.setBrush(QColor::fromRgb(line));
      p.drawRoundedRect(QRectF(frame.left() + 12, cy + 3, frame.width() - 24, 6), 3, 3);
      p.drawRoundedRect(QRectF(frame.left() + 12, cy + 15, (frame.width() - 24) * 0.72, 6), 3, 3);
      p.restore();
    };
    if (_mode == ThemeMode::dark) {
      preview(frame, 0xFF2E3340, 0xFF1A1D24);
    } else {
      preview(frame, 0xFFD5D8E0, 0xFFF2F3F7);
      // The system theme shows both: the light sample is already painted across the frame, and the
      // dark one goes over the right half. With a card 202 wide the frame runs from 1 to 201, so
      // dark begins at 101.
      if (_mode == ThemeMode::system) {
        QRectF right = frame;
        right.setLeft(frame.center().x());
        p.save();
        p.setClipRect(right);
        preview(frame, 0xFF272C37, 0xFF13161D);
        p.restore();
      }
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(_selected ? kv.accent() : QColor(0x8E, 0x8E, 0x93, 0x80), _selected ? 2 : 1));
    p.drawRoundedRect(frame, 16, 16);
    const QRectF mark(width() / 2.0 - 10, height() - 24, 20, 20);
    if (_selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(kv.accent());
      p.drawEllipse(mark);
      MaterialIcons::icon(u"check", 14, Qt::white).paint(&p, mark.adjusted(3, 3, -3, -3).toRect());
    } else {
      p.setPen(QPen(kv.textTertiary(), 1.5));
      p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release has to fall inside the card, so a press that is dragged off before letting go
    // chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      choose();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  // Only the provider is told. The section watching it builds new cards on a later turn of the
  // event loop, so this card is not deleted while its own mouse or key event is still running.
  void choose() {
    auto setting = rootScope().read(themeProvider).setTheme(_mode);
    Q_UNUSED(setting);
  }

  ThemeMode _mode;
  bool _selected;
};

class ThemeSection final : public SettingsSectionWidget {
 public:
  explicit ThemeSection(QWidget* parent) : SettingsSectionWidget(QStringLiteral("settings_theme_section"), parent) {
    watch(&rootScope().read(themeProvider));
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override {
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    column->addWidget(settingsSectionHeader(l10n.themeTitle(), content));
    QVBoxLayout* rows = nullptr;
    column->addWidget(settingsCard(QStringLiteral("settings_theme_card"), content, &rows));
    auto* holder = new QWidget(content);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    const ThemeMode current = rootScope().read(themeProvider).state();
    const std::pair<ThemeMode, QString> modes[] = {{ThemeMode::light, l10n.themeLight()},
                                                   {ThemeMode::dark, l10n.themeDark()},
                                                   {ThemeMode::system, l10n.themeSystem()}};
    // The selected flag is fixed when a card is made; a new choice shows through new cards, not
    // through a change to these. The equal stretch gives the three cards the same width.
    for (const auto& [mode, label] : modes) line->addWidget(new ThemeCard(mode, label, mode == current, holder), 1);
    rows->addWidget(holder);
    gap(column);
  }
};

// Two buttons that act as one choice. Which one is filled is decided at build time from the
// provider, so the icon colour and the style sheet are worked out once per build.
class DensitySection final : public SettingsSectionWidget {
 public:
  explicit DensitySection(QWidget* parent)
      : SettingsSectionWidget(QStringLiteral("settings_density_section"), parent) {
    watch(&rootScope().read(listDensityProvider));
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override {
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    column->addWidget(settingsSectionHeader(l10n.densityTitle(), content));
    QVBoxLayout* rows = nullptr;
    column->addWidget(settingsCard(QStringLiteral("settings_density"), content, &rows));
    auto* holder = new QWidget(content);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(6, 6, 6, 6);
    line->setSpacing(6);
    const ListDensity current = rootScope().read(listDensityProvider).state();
    const std::tuple<ListDensity, QString, const char16_t*> choices[] = {
        {ListDensity::comfortable, l10n.densityComfortable(), u"view_list"},
        {ListDensity::compact, l10n.densityCompact(), u"menu"}};
    for (const auto& [density, label, glyph] : choices) {
      const bool selected = density == current;
      auto* button = new QPushButton(label, holder);
      button->setObjectName(QStringLiteral("settings_density_") + listDensityName(density));
      button->setCheckable(true);
      button->setChecked(selected);
      button->setAutoExclusive(false);
      button->setMinimumHeight(44);
      button->setIcon(MaterialIcons::icon(glyph, 18, selected ? QColor(Qt::white) : kv.textPrimary()));
      button->setAccessibleName(label);
      // The arg() call belongs to the second string alone; the selected style has no placeholder
      // to fill. The text colour is baked into the sheet, so a palette change needs the rebuild
      // that the base class schedules.
      button->setStyleSheet(
          selected ? QStringLiteral("QPushButton { background: #0062CC; color: white; font-weight: 600;"
                                    " border: none; border-radius: 8px; }")
                   : QStringLiteral("QPushButton { background: transparent; color: %1; font-weight: 500;"
                                    " border: none; border-radius: 8px; }")
                         .arg(kv.textPrimary().name(QColor::HexRgb)));
      // A click on a checkable button flips it, so clicking the density already chosen would leave
      // it unchecked. It is checked again here and does not rely on a rebuild to put it right. The
      // handler listens to clicked, which setChecked does not emit, so it does not call itself.
      connect(button, &QPushButton::clicked, this, [button, density] {
        button->setChecked(true);
        auto setting = rootScope().read(listDensityProvider).setDensity(density);
        Q_UNUSED(setting);
      });
      line->addWidget(button, 1);
    }
    rows->addWidget(holder);
    column->addWidget(settingsCaption(QStringLiteral("settings_density_subtitle"), l10n.densitySubtitle(),
                                      kv.textSecondary(), content));
    gap(column);
  }
};

// --- Security ---

QCoro::Task<std::optional<int>> showAutoLockDialog(QWidget* context) {
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  // The setting is read once, when the dialog opens. A stored value that is not among the choices,
  // such as 10, leaves every option unchecked with the hollow icon.
  const int current = rootScope().read(autoLockMinutesProvider).state();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settings_auto_lock_dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 18, 20, 12);
  auto* title = new QLabel(l10n.autoLockTitle(), content);
  title->setTextFormat(Qt::PlainText);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  column->addWidget(title);
  for (const int minutes : kAutoLockChoices) {
    auto* option = new QPushButton(autoLockLabel(l10n, minutes), content);
    option->setObjectName(QStringLiteral("settings_auto_lock_option_%1").arg(minutes));
    option->setFlat(true);
    option->setMinimumHeight(44);
    // One of many: a reader hears radio buttons, and the arrow keys move among them.
    option->setCheckable(true);
    option->setAutoExclusive(true);
    option->setChecked(minutes == current);
    option->setIcon(minutes == current ? MaterialIcons::icon(u"check_circle", 20, kv.accent())
                                       : MaterialIcons::icon(u"radio_button_unchecked", 20, kv.textTertiary()));
    AppTheme::trackKeyboardFocus(option);
    // The transparent border of 2 pixels holds the room for the focus ring, so the text does not
    // shift when the ring appears. The ring shows only while the kvKeyboardFocus property is true
    // and the option has the focus.
    option->setStyleSheet(QStringLiteral("QPushButton { text-align: left; font-size: 17px; font-weight: 400;"
                                         " border: 2px solid transparent; border-radius: 8px; background: transparent;"
                                         " color: %1; }"
                                         " QPushButton[kvKeyboardFocus=\"true\"]:focus { border-color: %2; }")
                              .arg(kv.textPrimary().name(QColor::HexRgb), kv.accent().name(QColor::HexRgb)));
    // The minutes handed over on closing become the result that showForResult delivers to the
    // coroutine below.
    QObject::connect(option, &QPushButton::clicked, content,
                     [content, minutes] { ui::ModalRoute::closeRouteOf(content, minutes); });
    column->addWidget(option);
  }
  ui::DialogOptions options;
  options.style.background = kv.surface();
  QCoro::Task<QVariant> asking = ui::DialogHost::showForResult(context, content, options);
  const QVariant chosen = co_await std::move(asking);
  // This has to come before toInt(): a dialog closed without a choice gives an empty variant, and
  // toInt() would turn that into 0, which means never lock. Nothing of the context is used after
  // the wait, so it may be gone by now.
  if (!chosen.isValid() || chosen.isNull()) co_return std::nullopt;
  co_return chosen.toInt();
}

// The lock settings and the hardware unlock rows. The former come from providers, the latter from
// the screen, which holds that state and runs the enabling and disabling. The header flag is off
// where the section is shown as a desktop pane.
class SecuritySection final : public SettingsSectionWidget {
 public:
  SecuritySection(SettingsScreen* screen, bool header, QWidget* parent)
      : SettingsSectionWidget(QStringLiteral("settings_security_section"), parent), _screen(screen), _header(header) {
    watch(&rootScope().read(autoLockMinutesProvider));
    watch(&rootScope().read(lockOnMinimizeProvider));
    // Guarded by the same test as the row in build(), so the provider is read only where the
    // setting is offered. Keep the two tests alike.
    if (screenCaptureSettingShownOn()) watch(&rootScope().read(screenCaptureAllowedProvider));
    // The rebuild is scheduled, not run at once. Flipping the hardware unlock switch emits this
    // signal from inside the switch's own toggled signal, and an immediate rebuild would delete
    // the switch while it is still emitting.
    connect(screen, &SettingsScreen::hardwareUnlockChanged, this, &SettingsSectionWidget::scheduleRebuild);
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override {
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    if (_header) column->addWidget(settingsSectionHeader(l10n.settingsPaneSecurity(), content));
    QVBoxLayout* rows = nullptr;
    column->addWidget(settingsCard(QStringLiteral("settings_security_card"), content, &rows));

    auto* lockNow = new SettingsRow(QStringLiteral("settings_lock_now_tile"),
                                    buildSettingsLeadingIcon(u"lock", kv.danger(), content),
                                    l10n.lockVaultImmediately(), l10n.masterPasswordRequired(),
                                    SettingsRowEnd::chevron, content);
    connect(lockNow, &SettingsRow::activated, this, [] {
      lockVaultFromScreen(rootScope().read(authProvider));
    });
    rows->addWidget(lockNow);
    // 60 is where a row's text begins: the left margin of 16, the icon tile of 30 and the spacing
    // of 14. The line therefore starts under the title and not under the icon.
    rows->addWidget(settingsDivider(60, content));

    const int minutes = rootScope().read(autoLockMinutesProvider).state();
    auto* autoLock = new SettingsRow(QStringLiteral("settings_auto_lock_tile"),
                                     buildSettingsLeadingIcon(u"timer", kv.warning(), content), l10n.autoLockTitle(),
                                     autoLockLabel(l10n, minutes), SettingsRowEnd::chevron, content);
    QPointer<SecuritySection> self(this);
    connect(autoLock, &SettingsRow::activated, this, [self] {
      // The task is not awaited. A QCoro task starts running when it is called and carries on
      // after its handle is dropped, so the dialog stays open once this handler returns.
      if (self) self->_chooseAutoLock();
    });
    rows->addWidget(autoLock);
    rows->addWidget(settingsDivider(60, content));

    auto* minimize = new SettingsRow(QStringLiteral("settings_lock_on_minimize_tile"),
                                     buildSettingsLeadingIcon(u"minimize", kv.warning(), content),
                                     l10n.lockOnMinimizeTitle(), l10n.lockOnMinimizeSubtitle(), SettingsRowEnd::none,
                                     content);
    auto* minimizeSwitch = new SettingsSwitch(QStringLiteral("settings_lock_on_minimize_switch"),
                                              rootScope().read(lockOnMinimizeProvider).state(), content);
    // Connected after the constructor has set the initial state, so building the row does not
    // write the setting back; toggled would also fire for a change made by code.
    connect(minimizeSwitch, &QCheckBox::toggled, this,
            [](bool on) { rootScope().read(lockOnMinimizeProvider).setEnabled(on); });
    minimize->addTrailing(minimizeSwitch);
    rows->addWidget(minimize);

    // Offered only where the platform can keep the window out of captures.
    if (screenCaptureSettingShownOn()) {
      rows->addWidget(settingsDivider(60, content));
      auto* capture = new SettingsRow(QStringLiteral("settings_screen_capture_tile"),
                                      buildSettingsLeadingIcon(u"photo_camera", kv.accent(), content),
                                      l10n.screenCaptureAllowedTitle(), l10n.screenCaptureAllowedSubtitle(),
                                      SettingsRowEnd::none, content);
      // The setting may hold no value. The switch then shows the platform's default, and nothing
      // is stored until the user flips it.
      const std::optional<bool> allowed = rootScope().read(screenCaptureAllowedProvider).state();
      auto* captureSwitch =
          new SettingsSwitch(QStringLiteral("settings_screen_capture_switch"),
                             allowed.value_or(rootScope().read(screenPrivacyProvider).defaultAllowed()), content);
      connect(captureSwitch, &QCheckBox::toggled, this,
              [](bool on) { rootScope().read(screenCaptureAllowedProvider).setAllowed(on); });
      capture->addTrailing(captureSwitch);
      rows->addWidget(capture);
    }
    _buildHardwareUnlockRows(content, rows, l10n, kv);
    gap(column);
  }

 private:
  // Opens the dialog and stores the answer. The section can be destroyed while the dialog is open,
  // hence the test of self before going on.
  QCoro::Task<> _chooseAutoLock() {
    QPointer<SecuritySection> self(this);
    auto asking = showAutoLockDialog(this);
    const std::optional<int> minutes = co_await std::move(asking);
    // Tests whether there is an answer, not whether it is zero: a choice of never arrives as 0 and
    // must pass, while a dismissed dialog arrives as an empty optional and leaves the setting as
    // it was.
    if (!self || !minutes) co_return;
    rootScope().read(autoLockMinutesProvider).setMinutes(*minutes);
  }

  // Adds one of three outcomes. With the hardware available it adds a working switch, and a
  // renewal row if one is needed; with a known reason against it, a greyed row with that reason
  // and perhaps a retry button; otherwise nothing. The state is read only at build time, so a
  // change to it shows once hardwareUnlockChanged is emitted.
  void _buildHardwareUnlockRows(QWidget* content, QVBoxLayout* rows, const AppLocalizations& l10n,
                                const KvSemanticColors& kv) {
    const DesktopHardwareUnlockState& hw = _screen->hardwareUnlock();
    const QPointer<SettingsScreen> screen(_screen);
    const QString label = biometricUnlockLabel(l10n);
    if (hw.capabilities && hw.capabilities->available) {
      rows->addWidget(settingsDivider(60, content));
      auto* row = new SettingsRow(
          QStringLiteral("settings_desktop_hw_unlock_tile"), buildSettingsLeadingIcon(u"verified", kv.success(), content),
          label, l10n.windowsHelloSubtitle() + u'\n' + l10n.masterPasswordPeriodic(kHardwareUnlockReentryDays),
          SettingsRowEnd::none, content);
      auto* toggle = new SettingsSwitch(QStringLiteral("settings_desktop_hw_unlock_switch"), hw.enabled, content);
      // Locked while an enable or disable is under way. The screen's toggle also returns at once
      // when busy, so a signal that still gets through starts no second run.
      toggle->setEnabled(!hw.busy);
      // The switch has already moved when this runs, before the outcome is known. The toggle ends
      // by reading the real state again, and the rebuild that follows puts the switch where it
      // belongs: back to off, for instance, when the password prompt was cancelled.
      connect(toggle, &QCheckBox::toggled, this, [screen](bool on) {
        if (screen) screen->toggleDesktopHardwareUnlock(on);
      });
      row->addTrailing(toggle);
      rows->addWidget(row);
      if (hw.unavailable && !hw.enabled) {
        rows->addWidget(settingsDivider(60, content));
        rows->addWidget(settingsCaption(QStringLiteral("settings_desktop_hw_unlock_info"),
                                        l10n.windowsHelloUnavailableSoftwareKey(), kv.textSecondary(), content));
      }
      if (hw.needsReenroll) {
        rows->addWidget(settingsDivider(60, content));
        auto* again = new SettingsRow(QStringLiteral("settings_windows_hello_reenroll_tile"),
                                      buildSettingsLeadingIcon(u"warning", kv.warning(), content),
                                      l10n.windowsHelloReenroll(), QString(), SettingsRowEnd::none, content);
        auto* action = new QPushButton(l10n.windowsHelloReenrollAction(), content);
        action->setObjectName(QStringLiteral("settings_windows_hello_reenroll_action"));
        action->setFlat(true);
        action->setMinimumSize(44, 44);
        action->setEnabled(!hw.busy);
        // Takes the same path as switching on, so the master password is asked for again even
        // though the unlock may still count as enabled.
        connect(action, &QPushButton::clicked, this, [screen] {
          if (screen) screen->toggleDesktopHardwareUnlock(true);
        });
        again->addTrailing(action);
        rows->addWidget(again);
      }
      return;
    }
    const std::optional<HardwareUnlockReasonInfo> info = desktopHardwareUnavailableInfo(l10n, hw.capabilities);
    // Not known yet, or a reason with nothing to tell: no rows at all.
    if (!info) return;
    rows->addWidget(settingsDivider(60, content));
    auto* row = new SettingsRow(QStringLiteral("settings_desktop_hw_unlock_tile"),
                                buildSettingsLeadingIcon(u"verified", kv.textSecondary(), content), label, QString(),
                                SettingsRowEnd::none, content);
    // HexArgb keeps the alpha of the colour; the shorter HexRgb form would turn a translucent
    // secondary colour into an opaque one.
    row->titleLabel()->setStyleSheet(QStringLiteral("color: %1;").arg(kv.textSecondary().name(QColor::HexArgb)));
    // An unlock that became unavailable can still be turned off here, never on.
    auto* toggle = new SettingsSwitch(QStringLiteral("settings_desktop_hw_unlock_switch"), hw.enabled, content);
    toggle->setEnabled(hw.enabled && !hw.busy);
    connect(toggle, &QCheckBox::toggled, this, [screen](bool on) {
      if (screen) screen->toggleDesktopHardwareUnlock(on);
    });
    row->addTrailing(toggle);
    rows->addWidget(row);
    rows->addWidget(settingsCaption(QStringLiteral("settings_desktop_hw_unlock_info"), info->message,
                                    kv.textSecondary(), content));
    if (info->tryAgain) {
      auto* strip = new QWidget(content);
      strip->setObjectName(QStringLiteral("settings_windows_hello_unavailable_actions"));
      auto* line = new QHBoxLayout(strip);
      // The same 60 as the dividers, which places the button under the row's text.
      line->setContentsMargins(60, 0, 16, 8);
      auto* retry = new QPushButton(l10n.windowsHelloTryAgain(), strip);
      retry->setObjectName(QStringLiteral("settings_windows_hello_try_again"));
      retry->setFlat(true);
      retry->setMinimumSize(44, 44);
      retry->setEnabled(!hw.busy);
      connect(retry, &QPushButton::clicked, this, [screen] {
        if (screen) screen->retryHardwareUnlockCheck();
      });
      line->addWidget(retry);
      line->addStretch(1);
      rows->addWidget(strip);
    }
  }

  SettingsScreen* _screen;
  bool _header;
};

// --- Vault ---

// A section whose rows are built again, in the new language, when the language or the palette changes.
class BuiltSection final : public SettingsSectionWidget {
 public:
  BuiltSection(const QString& key, std::function<void(QWidget*, QVBoxLayout*)> rows, QWidget* parent)
      : SettingsSectionWidget(key, parent), _rows(std::move(rows)) {
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* column) override { _rows(content, column); }

 private:
  // Kept and called again on each rebuild, not just once, so whatever it captures by pointer has
  // to live as long as the section.
  std::function<void(QWidget*, QVBoxLayout*)> _rows;
};

// The help pane: its heading and the topics, re-translated in place (the topics are most of the pane's text, and
// shaping them again in a new widget for every language is what a switch waited on).
class HelpPaneSection final : public SettingsSectionWidget {
 public:
  explicit HelpPaneSection(QWidget* parent) : SettingsSectionWidget(QStringLiteral("settings_desk_help"), parent) {
    // Set before the first build and covering the language only: a palette change still replaces
    // the heading and the topics.
    keepRowsOnLanguageChange();
    rebuildNow();
  }

 protected:
  void build(QWidget* content, QVBoxLayout* rows) override {
    _heading = settingsSectionHeader(catalogueOrEnglish(content).helpTitle(), content);
    _heading->setContentsMargins(0, 0, 0, 8);
    rows->addWidget(_heading);
    rows->addWidget(new HelpTopicsPanel(content));
  }
  void changeEvent(QEvent* event) override {
    SettingsSectionWidget::changeEvent(event);
    // The rows stay in place on a language change, so the heading gets its text here, upper-cased
    // again as settingsSectionHeader did when it was built. The pointer follows the newest
    // heading, since build() sets it anew after a palette change.
    if (event->type() == QEvent::LanguageChange && _heading) {
      _heading->setText(screenUpperCase(catalogueOrEnglish(this).helpTitle(), this));
    }
  }

 private:
  QPointer<QLabel> _heading;
};

// The anchor is passed as a pointer to the screen's own slot and not as a returned widget, because
// each rebuild makes a new tags row and has to enter it there. The slot must therefore outlive the
// section; between the old row and the new one its QPointer reads null.
SettingsSectionWidget* vaultSection(QWidget* parent, QPointer<QWidget>* tagsAnchor, bool withHeader = true) {
  return new BuiltSection(
      QStringLiteral("settings_vault"),
      [tagsAnchor, withHeader](QWidget* content, QVBoxLayout* column) {
        const AppLocalizations& l10n = catalogueOrEnglish(content);
        if (withHeader) {
          QLabel* header = settingsSectionHeader(l10n.settingsPaneVault(), content);
          header->setObjectName(QStringLiteral("settings_vault_section"));
          column->addWidget(header);
        }
        QVBoxLayout* rows = nullptr;
        column->addWidget(settingsCard(QStringLiteral("settings_vault_card"), content, &rows));
        auto* tags = new ManageTagsSettingsTile(content);
        // The tags anchor is the row itself, so showing the tags lands on it rather than on the header.
        tags->setProperty("settingsAnchor", settingsSectionName(SettingsSection::tags));
        *tagsAnchor = tags;
        rows->addWidget(tags);
        rows->addWidget(settingsDivider(60, content));
        rows->addWidget(new TrashSettingsTile(content));
        column->addSpacing(kCardGap);
      },
      parent);
}

// A marker of no height placed just before a section. It is not part of the section's rows, so it
// survives their rebuilds and showSection can still scroll to it.
QWidget* anchorRow(SettingsSection section, QWidget* parent) {
  auto* anchor = new QWidget(parent);
  // Cuts the 16 characters of "SettingsSection." from the name, so the backup section's marker is
  // called settings_section_backup. The prefix in settingsSectionName and this number have to
  // change together.
  anchor->setObjectName(QStringLiteral("settings_section_") + settingsSectionName(section).mid(16));
  anchor->setFixedHeight(0);
  return anchor;
}

}  // namespace

QString settingsSectionName(SettingsSection section) {
  // Indexed by the enumerator's value, so the order has to match the enum, and a new section needs
  // its name in the same position.
  static const char* const names[] = {"security", "backup", "tags", "cloud", "devices"};
  return QStringLiteral("SettingsSection.") + QString::fromLatin1(names[int(section)]);
}

SettingsScreen::SettingsScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_screen"));
  settingsScreenKey._state = this;

  // The layout is made before the content, since _buildNarrowList adds its widget to layout() and
  // would find null without it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _applyWidth();

  // The title follows the language; the sections rebuild themselves.
  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, [this] {
    if (_title) _title->setText(catalogueOrEnglish(this).settingsTitle());
  });
  // Back in the foreground: the hardware unlock may have changed in the system's settings meanwhile.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) checkDesktopHardwareUnlock();
  });
  // Runs on after the constructor returns. Until its answers arrive the capabilities are empty and
  // the security section shows no hardware unlock rows.
  checkDesktopHardwareUnlock();
}

// Builds the single scrolling column. It also fills the pointers that other methods work from:
// _scroll and _column for keeping and restoring the scroll place, _anchors for jumping to a
// section, and _title for following language and theme.
void SettingsScreen::_buildNarrowList() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  _narrow = new QWidget(this);
  _narrow->setObjectName(QStringLiteral("settings_narrow"));
  auto* outer = new QVBoxLayout(_narrow.data());
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* title = new QLabel(l10n.settingsTitle(), _narrow);
  _title = title;
  title->setObjectName(QStringLiteral("settings_title"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setContentsMargins(20, 14, 20, 10);
  ui::markHeading(title);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  outer->addWidget(title);

  _scroll = new QScrollArea(_narrow);
  _scroll->setObjectName(QStringLiteral("settings_list"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(_scroll);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(16, 8, 16, 0);
  auto* list = new QWidget(page);
  _column = list;
  list->setMaximumWidth(kMaxListWidth);
  centring->addWidget(list, 1);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addWidget(new LanguageSection(list));
  column->addWidget(new ThemeSection(list));
  column->addWidget(new DensitySection(list));
  QWidget* security = anchorRow(SettingsSection::security, list);
  // The slot is the enumerator's value, the same index that sectionAnchor and the tags row use.
  _anchors[int(SettingsSection::security)] = security;
  column->addWidget(security);
  column->addWidget(new SecuritySection(this, true, list));
  column->addWidget(vaultSection(list, &_anchors[int(SettingsSection::tags)]));
  QWidget* backup = anchorRow(SettingsSection::backup, list);
  _anchors[int(SettingsSection::backup)] = backup;
  column->addWidget(backup);
  column->addWidget(new BackupSection(this, true, list));
  QWidget* cloud = anchorRow(SettingsSection::cloud, list);
  _anchors[int(SettingsSection::cloud)] = cloud;
  column->addWidget(cloud);
  column->addWidget(new CloudSyncSection(CloudSectionServices::fromScope(rootScope()), true, list));
  QWidget* devices = anchorRow(SettingsSection::devices, list);
  _anchors[int(SettingsSection::devices)] = devices;
  column->addWidget(devices);
  column->addWidget(new QuickAccessShortcutCard(list));
  column->addWidget(new RunInBackgroundCard(true, list));
  column->addWidget(new BrowserBridgeSection(list));
  // The wrapper has nothing to watch; it is there so that the help rows are made anew after a
  // language or palette change. The about rows below are wrapped for the same reason.
  column->addWidget(new BuiltSection(
      QStringLiteral("settings_help_section"),
      [](QWidget* content, QVBoxLayout* rows) { rows->addWidget(new HelpSettingsSection(content)); }, list));
  column->addSpacing(kCardGap);
  column->addWidget(new BuiltSection(
      QStringLiteral("settings_about_section"),
      [](QWidget* content, QVBoxLayout* rows) { rows->addWidget(new AboutSection(content)); }, list));
  column->addSpacing(110);
  column->addStretch(1);
  _scroll->setWidget(page);
  outer->addWidget(_scroll, 1);

  layout()->addWidget(_narrow);
}

SettingsScreen::~SettingsScreen() {
  // Cleared only if it still points here. When a new screen is made before the old one is
  // destroyed, the key already belongs to the new one and must not be emptied.
  if (settingsScreenKey._state == this) settingsScreenKey._state = nullptr;
}

// Null when the section's widget has not been built or has been deleted since, so callers have to
// test it.
QWidget* SettingsScreen::sectionAnchor(SettingsSection section) const { return _anchors[int(section)]; }

void SettingsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange && event->type() != QEvent::PaletteChange) return;
  // The title takes the new theme's colour; the sections rebuild themselves.
  if (_title && event->type() == QEvent::PaletteChange) {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    styleLabel(_title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  }
  // Must run now, while the old rows still stand: the sections only schedule their rebuild, and
  // the place has to be measured before the heights change.
  _holdPlaceWhileRebuilding();
}

void SettingsScreen::_holdPlaceWhileRebuilding() {
  // The first test keeps a second change, such as a palette change right after a language change,
  // from measuring while the first is still pending. The second leaves when the scrolling column
  // has not been built.
  if (_placeHeld || _column == nullptr) return;
  QWidget* page = _scroll->widget();
  const int top = _scroll->verticalScrollBar()->value();
  if (top <= 0) return;
  // The section the view is in: the last anchor, or else the last block, that starts at or above its top.
  QPointer<QWidget> held;
  // Starts below zero so that a widget at the very top, at 0, still counts.
  int heldAt = -1;
  // Keeps the candidate that starts closest above the view's top. With the view at 900 and
  // candidates at 620, 880 and 1100, the one at 880 is held, 20 pixels into it. On equal positions
  // the first one considered stays, and the anchors are considered before the blocks.
  auto consider = [&](QWidget* w) {
    if (w == nullptr || !w->isVisibleTo(page)) return;
    const int y = w->mapTo(page, QPoint(0, 0)).y();
    if (y <= top && y > heldAt) {
      held = w;
      heldAt = y;
    }
  };
  for (const QPointer<QWidget>& anchor : _anchors) consider(anchor);
  for (QWidget* child : _column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->height() > 0) consider(child);
  }
  if (!held) return;
  const int into = top - heldAt;
  _placeHeld = true;
  // The sections rebuild on the next turn of the event loop (they hear the change after this screen); the place
  // comes back on the turn after, once their new rows are laid out.
  QTimer::singleShot(0, this, [this, held, into] {
    // Both timers are tied to the screen, so neither fires once it has been destroyed.
    QTimer::singleShot(0, this, [this, held, into] {
      // Released before the return below; otherwise a held widget that went away would leave the
      // flag set, and no later change would keep its place.
      _placeHeld = false;
      if (!held || !_scroll) return;
      // Every layout between the new rows and the page settles first, so the page has its new height.
      for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      _scroll->widget()->layout()->activate();
      const int y = held->mapTo(_scroll->widget(), QPoint(0, 0)).y();
      // In the example above, if the held block now starts at 940, the view goes to 960. The
      // scroll bar limits the value to its range, so a page that became shorter simply ends at its
      // bottom.
      _scroll->verticalScrollBar()->setValue(y + into);
    });
  });
}

void SettingsScreen::showSection(SettingsSection section) {
  if (_desk) {
    // Panes take the place of scrolling on the desktop layout. The set of panes is passed along
    // because it decides which pane a section is found in.
    _desk->showPane(deskPaneOfSection(section, _deskPanes()));
    return;
  }
  QWidget* anchor = sectionAnchor(section);
  if (!anchor) return;
  // Measured against the scrolled page, so the result does not depend on where the view stands
  // now. A section near the end may not reach the top of the view, as the scroll bar stops at its
  // maximum.
  const int y = anchor->mapTo(_scroll->widget(), QPoint(0, 0)).y();
  // Jumps: the list has no scroll animation of its own, which is also what reduced motion asks for.
  _scroll->verticalScrollBar()->setValue(y);
}

// Makes the content of one desktop pane out of the same sections the narrow list uses; the false
// arguments leave out the header or ask for the pane's variant. The switch has no default, so that
// a compiler with that warning on can point out a pane without a case. Such a pane would return
// null.
QWidget* SettingsScreen::_deskPaneBody(SettingsPane pane, QWidget* parent) {
  switch (pane) {
    case SettingsPane::appearance: return buildDeskAppearancePane(parent);
    case SettingsPane::security: return new SecuritySection(this, false, parent);
    case SettingsPane::quickAccess: return new QuickAccessShortcutCard(parent);
    case SettingsPane::background: return new RunInBackgroundCard(false, parent);
    case SettingsPane::autofill: return new BrowserBridgeSection(parent);
    case SettingsPane::vault: return vaultSection(parent, &_anchors[int(SettingsSection::tags)], false);
    case SettingsPane::cloud: return new CloudSyncSection(CloudSectionServices::fromScope(rootScope()), false, parent);
    case SettingsPane::backup: return new BackupSection(this, false, parent);
    case SettingsPane::help: return new HelpPaneSection(parent);
    case SettingsPane::about:
      return new BuiltSection(
          QStringLiteral("settings_about_section"),
          [](QWidget* content, QVBoxLayout* rows) { rows->addWidget(new AboutSection(content, false)); }, parent);
  }
  return nullptr;
}

QCoro::Task<> SettingsScreen::startExport() {
  // One export at a time. The flag is set before the first wait, and flowsChanged tells listeners
  // both when it goes up and when it comes down.
  if (_exportRunning) co_return;
  QPointer<SettingsScreen> self(this);
  // The keyboard goes back to the row that started the export however it ends, once its pages and dialogs are
  // gone and the row takes the focus again.
  const ui::FocusReturn focusBack(this);
  _exportRunning = true;
  emit flowsChanged();
  try {
    // The callback points into this coroutine's frame. That holds because the frame stays alive
    // until the awaited export has ended; the callback must not be kept beyond that.
    const ui::FocusReturn* back = &focusBack;
    auto exporting = runVaultExport(this, [back] { back->giveBackNow(); });
    co_await std::move(exporting);
  } catch (...) {
    log::print(QStringLiteral("Export error (%1)").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  _exportRunning = false;
  emit flowsChanged();
}

// Applies a change and announces it, even if nothing differs. Code that writes to _hw directly
// stays invisible until the next call of this method.
void SettingsScreen::_setHw(const std::function<void(DesktopHardwareUnlockState&)>& change) {
  change(_hw);
  emit hardwareUnlockChanged();
}

// Reads four answers one after another into locals and publishes them together, so the rows never
// show a mix of old and new. One test of self after the last wait is enough, as nothing of the
// screen is touched in between, and the shared pointer keeps the service alive meanwhile.
QCoro::Task<> SettingsScreen::checkDesktopHardwareUnlock() {
  QPointer<SettingsScreen> self(this);
  std::shared_ptr<DesktopHardwareUnlockAccess> access = rootScope().readShared(desktopHardwareUnlockProvider);
  auto readingCaps = access->capabilities();
  const DesktopHwCapabilities caps = co_await std::move(readingCaps);
  auto readingEnabled = access->isEnabled();
  const bool enabled = co_await std::move(readingEnabled);
  auto readingMode = access->mode();
  const DesktopUnlockMode mode = co_await std::move(readingMode);
  auto readingReenroll = access->needsReenroll();
  const bool reenroll = co_await std::move(readingReenroll);
  if (!self) co_return;
  const bool unavailable = desktopHardwareUnavailableInfo(catalogueOrEnglish(this), caps).has_value();
  // Leaves busy alone on purpose: this also runs whenever the application becomes active, and must
  // not unlock the switch in the middle of a toggle.
  _setHw([&](DesktopHardwareUnlockState& hw) {
    hw.capabilities = caps;
    hw.enabled = enabled;
    hw.mode = mode;
    hw.needsReenroll = reenroll;
    hw.unavailable = unavailable;
  });
}

// Returns true only when enabling succeeded. On false the user has already been told why, except
// when they cancelled or chose the password themselves, which needs no message.
QCoro::Task<bool> SettingsScreen::_enrollDesktopHardwareUnlock(DesktopUnlockMode mode) {
  QPointer<SettingsScreen> self(this);
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  std::shared_ptr<DesktopHardwareUnlockAccess> access = rootScope().readShared(desktopHardwareUnlockProvider);
  // Collects the text instead of showing it in the handlers, because C++ does not allow co_await
  // inside a catch block and the capabilities are read again before anything is shown.
  std::optional<QString> message;
  try {
    auto enabling = access->enable(mode, BiometricPromptTexts::of(l10n));
    co_await std::move(enabling);
    co_return true;
  } catch (const DesktopHwEnrollException& e) {
    log::print(QStringLiteral("Desktop unlock enrol failed"));
    // The order matters: a missing TPM is told first, then a lockout, then the general failure.
    // Cancelling and choosing the password match none of these, leave the message empty and so end
    // quietly.
    if (e.noTpm()) {
      message = l10n.windowsHelloUnavailableSoftwareKey();
      if (self) _hw.unavailable = true;
    } else if (e.result() == BiometricUnlockResult::lockout) {
      message = l10n.biometricLockedOut();
    } else if (e.result() != BiometricUnlockResult::cancelled && e.result() != BiometricUnlockResult::usePassword) {
      message = l10n.ui2BiometricEnableFailed();
    }
  } catch (const KeyServiceStepUnavailableException&) {
    message = l10n.biometricsNotSupported();
  } catch (...) {
    log::print(QStringLiteral("Desktop unlock enrol error"));
    message = l10n.ui2BiometricEnableFailed();
  }
  if (message) {
    // A reason the system reports now is more precise than the text chosen above, so it replaces
    // it. For example, the general failure text gives way to the stated reason if the hardware
    // turns out to be unavailable.
    auto reading = access->capabilities();
    const DesktopHwCapabilities caps = co_await std::move(reading);
    if (self) {
      if (const std::optional<HardwareUnlockReasonInfo> info = desktopHardwareUnavailableInfo(l10n, caps)) {
        message = info->message;
      }
    }
    if (messenger) messenger->show(kvStatusSnackBar(*message, KvStatus::danger));
  }
  co_return false;
}

QCoro::Task<> SettingsScreen::toggleDesktopHardwareUnlock(bool enable) {
  if (_hw.busy) co_return;
  QPointer<SettingsScreen> self(this);
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  QPointer<ui::Navigator> navigator(ui::Navigator::of(this));
  std::shared_ptr<DesktopHardwareUnlockAccess> access = rootScope().readShared(desktopHardwareUnlockProvider);
  // Set before the first wait, so a second press during the prompts finds busy set and returns;
  // the rebuild it triggers also disables the controls.
  _setHw([](DesktopHardwareUnlockState& hw) { hw.busy = true; });
  if (enable) {
    // Asked afresh, since the rows may show an older answer. If the hardware has gone meanwhile,
    // the user gets the reason before any password is asked for.
    auto reading = access->capabilities();
    const DesktopHwCapabilities caps = co_await std::move(reading);
    if (self && !caps.available) {
      _hw.capabilities = caps;
      const std::optional<HardwareUnlockReasonInfo> info = desktopHardwareUnavailableInfo(l10n, caps);
      if (messenger) messenger->show(kvStatusSnackBar(info ? info->message : l10n.biometricsNotSupported(),
                                                      KvStatus::warning));
    } else if (self) {
      // The master password comes before enrolment, and nothing is enrolled without it. The prompt
      // can outlast the screen, so self is tested again together with the answer.
      auto confirming = confirmMasterPassword(navigator, messenger, l10n, l10n.masterPasswordRequired(),
                                              biometricUnlockLabel(l10n));
      const bool confirmed = co_await std::move(confirming);
      if (confirmed && self) {
        auto enrolling = _enrollDesktopHardwareUnlock(_hw.mode);
        const bool enrolled = co_await std::move(enrolling);
        if (enrolled && messenger) messenger->show(kvStatusSnackBar(l10n.ui2BiometricEnabled(), KvStatus::success));
      }
    }
  } else {
    try {
      auto disabling = access->disable();
      co_await std::move(disabling);
    } catch (...) {
      log::print(QStringLiteral("Desktop unlock disable error"));
    }
    if (messenger) messenger->show(kvStatusSnackBar(l10n.ui2BiometricDisabled(), KvStatus::warning));
  }
  if (!self) co_return;
  // The success, refusal and disable branches all meet here. Busy is cleared explicitly because
  // the check that follows does not touch it; that check then reads what is really enabled.
  _setHw([](DesktopHardwareUnlockState& hw) { hw.busy = false; });
  auto checking = checkDesktopHardwareUnlock();
  co_await std::move(checking);
}

// Clears the remembered key check, reads the state again and, if the hardware now works, goes
// straight on to enabling, so one press is enough.
QCoro::Task<> SettingsScreen::retryHardwareUnlockCheck() {
  if (_hw.busy) co_return;
  QPointer<SettingsScreen> self(this);
  std::shared_ptr<DesktopHardwareUnlockAccess> access = rootScope().readShared(desktopHardwareUnlockProvider);
  try {
    auto resetting = access->resetKeyCheck();
    co_await std::move(resetting);
  } catch (...) {
    // A failed reset is only logged; the check below still runs and shows whatever the system
    // answers.
    log::print(QStringLiteral("Windows Hello key check reset failed"));
  }
  if (!self) co_return;
  auto checking = checkDesktopHardwareUnlock();
  co_await std::move(checking);
  // The screen is tested first, since _hw belongs to it and the check above waited. The toggle has
  // its own busy test and does nothing if another run began in the meantime.
  if (self && _hw.capabilities && _hw.capabilities->available) {
    auto toggling = toggleDesktopHardwareUnlock(true);
    co_await std::move(toggling);
  }
}

// Joins the notice for the count with directions to the place. The path is put together from the
// page and section titles of the same catalogue, so it reads as those titles do in the user's
// language.
QString restoreSetAsideText(const AppLocalizations& l10n, int count) {
  const QString where = l10n.settingsTitle() + QStringLiteral(" > ") + l10n.backupAndRestoreSection() +
                        QStringLiteral(" > ") + l10n.vaultArchiveTitle();
  return l10n.restoreSetAsideNotice(count) + u' ' + l10n.restoreSetAsideWhere(where);
}

}  // namespace kv
