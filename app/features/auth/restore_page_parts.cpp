/*
 * Builds the widgets, questions and notices that the recovery pages have in common, leaving each
 * page to fill in its own texts and controls. The builders return plain pointers to widgets owned
 * by their Qt parents, so the pointers last no longer than the page. Some parts come unfinished on
 * purpose: title and description have no text, a hidden field's eye has no glyph or click handler
 * until the page supplies them, and error lines start hidden.
 */
#include "app/features/auth/restore_page_parts.h"

#include "app/features/auth/auth_dialogs.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/centred_row.h"
#include "app/ui/parts/field_frame.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/announce.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

// A name without a codepoint gives an empty string, so the label or button stays blank instead of
// showing a wrong glyph.
QString materialGlyph(const char* name) {
  const std::optional<char32_t> point = MaterialIcons::codepoint(QString::fromLatin1(name));
  return point ? MaterialIcons::text(*point) : QString();
}

// Falls back to English when no localizations are found for the widget, so callers can use the
// result without a null check.
const AppLocalizations& restoreL10n(const QWidget* widget) {
  const AppLocalizations* l10n = AppLocalizations::of(widget);
  return l10n != nullptr ? *l10n : englishAppLocalizations();
}

// Installs a layout on `page`, which therefore must not have one yet. Callers append their own
// rows to the returned column, below the logo, title and description.
RestorePageLayout buildRestorePage(QWidget* page, int maxWidth) {
  RestorePageLayout layout;
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 0);
  layout.back = new QToolButton(page);
  layout.back->setObjectName(QStringLiteral("restorePageBack"));
  layout.back->setFont(MaterialIcons::font(22));
  layout.back->setText(materialGlyph("arrow_back"));
  // Named by its tip, as the pages' other icon buttons are; each page renews it with its language.
  layout.back->setToolTip(restoreL10n(page).cancel());
  AppTheme::setIconButton(layout.back);
  QObject::connect(layout.back, &QToolButton::clicked, page, [page] {
    // Looked up at the click and not while building, since the page may not be on a navigator yet
    // when its frame is made.
    if (ui::Navigator* navigator = ui::Navigator::of(page)) navigator->popPage(page);
  });
  bar->addWidget(layout.back);
  bar->addStretch();
  outer->addLayout(bar);

  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No Tab stop of its own, where it would show no focus: Tab into a control below the fold scrolls to it.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(24, 12, 24, 24);
  auto* content = new QWidget(body);
  content->setMaximumWidth(maxWidth);
  layout.column = new QVBoxLayout(content);
  layout.column->setContentsMargins(0, 0, 0, 0);
  layout.column->setSpacing(12);
  layout.column->addWidget(new AppLogo(56, std::nullopt, true, content), 0, Qt::AlignHCenter);
  layout.title = new QLabel(content);
  layout.title->setObjectName(QStringLiteral("restorePageTitle"));
  layout.title->setAlignment(Qt::AlignCenter);
  layout.title->setWordWrap(true);
  QFont titleFont = layout.title->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(22);
  layout.title->setFont(titleFont);
  AppTheme::setTextRole(layout.title, KvTextRole::primary);
  layout.description = new QLabel(content);
  layout.description->setAlignment(Qt::AlignCenter);
  layout.description->setWordWrap(true);
  layout.description->setTextFormat(Qt::PlainText);
  AppTheme::setTextRole(layout.description, KvTextRole::secondary);
  layout.column->addWidget(layout.title);
  layout.column->addWidget(layout.description);
  layout.column->addSpacing(8);
  // The stretches above and below centre the content vertically while it is shorter than the
  // window; taller content uses up their space and the body scrolls.
  bodyLayout->addStretch();
  addCentred(bodyLayout, content);
  bodyLayout->addStretch();
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  return layout;
}

// For a hidden field the caller still has to connect the eye's click and call setSecretShown once,
// which gives the eye its first glyph and tooltip.
SecretField buildSecretField(QWidget* parent, const QString& key, const char* iconName, bool hidden) {
  SecretField field;
  auto* frame = new KvFieldFrame(parent);
  frame->setMinimumHeight(52);
  field.frame = frame;
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 4, 4, 4);
  auto* leading = new QLabel(materialGlyph(iconName), frame);
  leading->setFont(MaterialIcons::font(20));
  row->addWidget(leading);
  field.input = new QLineEdit(frame);
  field.input->setObjectName(key);
  // Passwords and recovery keys keep their left-to-right order even when the interface language
  // runs right to left.
  field.input->setLayoutDirection(Qt::LeftToRight);
  // Asks the input method not to predict, store or capitalise what is typed. A field shown in
  // clear prefers capitals; a hidden one asks for hidden text instead.
  field.input->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                   (hidden ? Qt::ImhHiddenText : Qt::ImhPreferUppercase));
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(17);
  styleFieldFont(field.input, mono);
  field.input->setFrame(false);
  // Shown or hidden, every field here holds a password or a recovery key.
  keepOutOfPrimarySelection(field.input);
  installSecretClipboard(field.input);
  row->addWidget(field.input, 1);
  frame->setField(field.input);
  if (hidden) {
    field.input->setEchoMode(QLineEdit::Password);
    ui::setPlaceholderForEyeOnly(field.input, QString(12, QChar(0x2022)));
    field.eye = new QToolButton(frame);
    field.eye->setObjectName(key + QStringLiteral("Visibility"));
    // Clicking the eye leaves the focus in the input, so the user can go on typing after a change
    // of visibility.
    field.eye->setFocusPolicy(Qt::NoFocus);
    field.eye->setFont(MaterialIcons::font(20));
    field.eye->setAutoRaise(true);
    row->addWidget(field.eye);
  }
  return field;
}

// Does nothing for a field built in clear, which has no eye. The glyph and tooltip name what the
// next click does: while the text is shown they offer to hide it.
void setSecretShown(const SecretField& field, bool shown, const AppLocalizations& l10n) {
  if (field.eye == nullptr) return;
  field.input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  field.eye->setText(materialGlyph(shown ? "visibility_off" : "visibility"));
  field.eye->setToolTip(shown ? l10n.uiHidePassword() : l10n.uiShowPassword());
}

QLabel* restoreErrorLine(QWidget* parent, const QString& key) {
  auto* line = new QLabel(parent);
  line->setObjectName(key);
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  ui::makeAnnouncedLine(line);
  AppTheme::setTextRole(line, KvTextRole::danger);
  // Hidden until the page has an error to report; the caller sets the text and shows the line.
  line->hide();
  return line;
}

QLabel* warningErrorLine(QWidget* parent, const QString& rowKey, const QString& iconKey, const QString& lineKey) {
  auto* row = new QWidget(parent);
  row->setObjectName(rowKey);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* glyph = new QLabel(materialGlyph("warning"), row);
  glyph->setObjectName(iconKey);
  glyph->setFont(MaterialIcons::font(18));
  glyph->setAlignment(Qt::AlignTop);
  AppTheme::setTextRole(glyph, KvTextRole::dangerGlyph);
  QLabel* line = restoreErrorLine(row, lineKey);
  // Undoes the hide() in restoreErrorLine: Qt keeps an explicitly hidden child hidden when its
  // parent is shown, so without this the row would appear with its triangle but no text.
  line->show();
  layout->addWidget(glyph, 0, Qt::AlignTop);
  layout->addWidget(line, 1);
  // From here on only the row's visibility changes; showing or hiding the returned line alone
  // would leave the triangle as it was.
  row->hide();
  return line;
}

// The texts are all fetched before the wait, so the reference `t` is not used after the coroutine
// resumes.
QCoro::Task<bool> confirmReplaceLocalVault(QWidget* context) {
  const AppLocalizations& t = restoreL10n(context);
  YesNoQuestion question{t.cloudBackupForeignTitle(), t.foreignVaultRestoreMessage(), t.cancel(),
                         t.foreignVaultRestoreConfirm(), QStringLiteral("foreignVaultRestoreCancel"),
                         QStringLiteral("foreignVaultRestoreConfirm")};
  auto asking = askYesNo(context, std::move(question));
  const bool agreed = co_await std::move(asking);
  co_return agreed;
}

// With nothing set aside a plain success notice is enough. With, say, 12 restored and 2 set aside,
// the bar is a warning with two lines, the success text for 12 and the notice for 2, and its
// duration is set to 10 seconds to leave time to read both.
void showRestoreSuccess(QWidget* context, int count, int setAside) {
  const AppLocalizations& t = restoreL10n(context);
  const QString success = t.forgotPasswordRestoreSuccess(count);
  if (setAside <= 0) {
    ui::SnackBarHost::of(context).show(kvStatusSnackBar(success, KvStatus::success));
    return;
  }
  KvStatusSnackBarOptions options;
  options.durationMs = 10'000;
  ui::SnackBarHost::of(context).show(
      kvStatusSnackBar(success + QLatin1Char('\n') + t.restoreSetAsideNotice(setAside), KvStatus::warning, options));
}

}  // namespace kv
