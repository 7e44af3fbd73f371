/*
 * Shows the shortcut settings as a card and records a new shortcut in a dialog. The card is built
 * from the state of quickAccessSettingProvider, which it watches, so the switch, the shortcut in
 * force and the last error are read from there on each build. The dialog keeps its own state,
 * shared by its handlers: a key press sets the candidate, refresh() redraws the widgets from it,
 * and Save or the default button sends a request to the provider and marks the dialog busy. The
 * answer comes back through finish(), which closes the dialog on success or shows the error and
 * lets the user try again.
 */
#include "app/features/settings/quick_access_card.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/dialog_actions.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/l10n/app_localizations.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"

namespace kv {

// Only the space key gets a translated name here. The map's key must match the name
// recordedKeyName() gives that key.
QString quickAccessHotkeyLabel(const QuickAccessHotkey& hotkey, const AppLocalizations& l10n) {
  return hotkey.label({{QStringLiteral("space"), l10n.quickAccessKeySpace()}});
}

// No default branch, so a compiler with switch warnings can point out a new enumerator. An invalid
// shortcut is answered with the recorder's own hint, since that tells the user what to press.
QString quickAccessErrorText(QuickAccessHotkeyError error, const AppLocalizations& l10n) {
  switch (error) {
    case QuickAccessHotkeyError::systemShortcut: return l10n.quickAccessShortcutErrorSystem();
    case QuickAccessHotkeyError::inUse: return l10n.quickAccessShortcutErrorInUse();
    case QuickAccessHotkeyError::invalid: return l10n.quickAccessShortcutRecordHintLinux();
    // Both leave the switch and share the general failure text below it.
    case QuickAccessHotkeyError::failed:
    case QuickAccessHotkeyError::unsupported: break;
  }
  return l10n.quickAccessShortcutErrorFailed();
}

// The first build runs here and not in the base constructor, where a virtual call would not yet
// reach this class's build().
QuickAccessShortcutCard::QuickAccessShortcutCard(QWidget* parent)
    : SettingsSectionWidget(QStringLiteral("settings_quick_access_section"), parent) {
  watch(&rootScope().read(quickAccessSettingProvider));
  rebuildNow();
}

void QuickAccessShortcutCard::build(QWidget* content, QVBoxLayout* column) {
  const QuickAccessSetting& s = rootScope().read(quickAccessSettingProvider).state();
  // Leaves before anything is added to the column, the trailing spacing included, so an
  // unsupported host gets no empty gap.
  if (!s.supported) return;
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_quick_access_card"), content, &rows));
  auto* switchRow = new SettingsRow(QStringLiteral("settings_quick_access_switch"), nullptr,
                                    l10n.quickAccessShortcutTitle(), l10n.quickAccessShortcutSubtitle(),
                                    SettingsRowEnd::none, content);
  // The switch gets its value in the constructor, before toggled is connected, so building the
  // card does not write the setting back.
  auto* toggle = new SettingsSwitch(QStringLiteral("settings_quick_access_toggle"), s.enabled, content);
  connect(toggle, &QCheckBox::toggled, this, [](bool on) {
    // The result is not waited for: a shortcut or an error that follows from the change reaches
    // the card through the watched state.
    auto setting = rootScope().read(quickAccessSettingProvider).setEnabled(on);
    Q_UNUSED(setting);
  });
  switchRow->addTrailing(toggle);
  rows->addWidget(switchRow);
  rows->addWidget(settingsDivider(0, content));
  auto* change = new SettingsRow(QStringLiteral("settings_quick_access_change"), nullptr,
                                 l10n.quickAccessShortcutChange(),
                                 s.error ? quickAccessErrorText(*s.error, l10n) : QString(), SettingsRowEnd::chevron,
                                 content);
  if (s.error) change->setSubtitleColor(kv.dangerText());
  // Three cases: switched off shows the word for off, switched on with a registered shortcut shows
  // its label, and switched on without one shows a dash, with any error in the subtitle.
  const QString shown = !s.enabled ? l10n.quickAccessShortcutOff()
                        : s.active ? quickAccessHotkeyLabel(*s.active, l10n)
                                   : QStringLiteral("—");
  auto* label = new QLabel(shown, content);
  label->setObjectName(QStringLiteral("settings_quick_access_label"));
  label->setTextFormat(Qt::PlainText);
  styleLabel(label, KvTypography::body(std::nullopt), kv.textSecondary());
  change->addTrailing(label);
  change->setActivatable(s.enabled);
  change->setEnabled(s.enabled);
  QPointer<QuickAccessShortcutCard> self(this);
  connect(change, &SettingsRow::activated, this, [self] {
    if (self) showQuickAccessRecorder(self);
  });
  rows->addWidget(change);
  column->addSpacing(18);
}

namespace {

// The capture area: key-down events become the candidate; Escape goes on to the dialog.
class RecorderArea final : public QLabel {
 public:
  // May be empty; key presses are then swallowed without effect.
  std::function<void(QKeyEvent*)> onKey;

  explicit RecorderArea(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("quick_access_recorder_value"));
    setTextFormat(Qt::PlainText);
    // A plain label takes no keyboard focus, and without focus no key press would arrive here.
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignCenter);
    setFixedHeight(56);
  }

 protected:
  // An ignored event travels on to the parent widget, which is how Escape reaches the dialog.
  // Other keys that arrive here are accepted even when they name no usable key, so they do not act
  // on the dialog. Tab still moves the focus, because QWidget handles it before this method.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->ignore();
      return;
    }
    if (onKey) onKey(event);
    event->accept();
  }
};

// Turns a Qt key code into the name a hotkey stores, by its distance from the first key of its
// range: Key_C is 2 past Key_A and gives "c", Key_F5 gives 5 - 1 + 1 = 5 and so "f5". A modifier
// pressed alone falls in no range and gives no name.
std::optional<QString> recordedKeyName(const QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space) return QStringLiteral("space");
  QString name;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) name = QChar(u'a' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) name = QChar(u'0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) name = QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
  if (!name.isEmpty() && QuickAccessHotkey::validKeys().contains(name)) return name;
  return std::nullopt;
}

// Takes both arguments by value so that they live in the coroutine's frame during the wait. An
// empty error means the request succeeded.
QCoro::Task<> runRecorderAction(QCoro::Task<std::optional<QuickAccessHotkeyError>> action,
                                std::function<void(std::optional<QuickAccessHotkeyError>)> finish) {
  const std::optional<QuickAccessHotkeyError> error = co_await std::move(action);
  finish(error);
}

}  // namespace

QCoro::Task<> showQuickAccessRecorder(QWidget* context) {
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("quick_access_recorder"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(10);
  auto* title = new QLabel(l10n.quickAccessShortcutRecordTitle(), content);
  title->setTextFormat(Qt::PlainText);
  // Russian and Japanese titles are wider than the dialog.
  title->setWordWrap(true);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  column->addWidget(title);
  auto* area = new RecorderArea(content);
  area->setText(QStringLiteral("…"));
  area->setStyleSheet(QStringLiteral("QLabel { border: 1.5px solid %1; border-radius: 10px; }")
                          .arg(kv.accent().name(QColor::HexRgb)));
  QFont mono(QString::fromLatin1(KvTypography::kMonoFamily));
  mono.setPixelSize(17);
  area->setFont(mono);
  column->addWidget(area);
  auto* hint = new QLabel(l10n.quickAccessShortcutRecordHintLinux(), content);
  hint->setObjectName(QStringLiteral("quick_access_recorder_hint"));
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  column->addWidget(hint);
  // One row while the labels fit side by side, else one a line (long labels in some languages).
  auto* buttons = new KvDialogActions(content);
  auto* useDefault = new QPushButton(l10n.quickAccessShortcutReset(), content);
  useDefault->setObjectName(QStringLiteral("quick_access_recorder_default"));
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("quick_access_recorder_cancel"));
  auto* save = new QPushButton(l10n.ok(), content);
  save->setObjectName(QStringLiteral("quick_access_recorder_save"));
  save->setEnabled(false);
  for (QPushButton* b : {useDefault, cancel, save}) {
    b->setFlat(true);
    b->setMinimumHeight(44);
  }
  buttons->addLeading(useDefault);
  buttons->addTrailing(cancel);
  buttons->addTrailing(save);
  column->addWidget(buttons);

  struct State {
    std::optional<QuickAccessHotkey> candidate;
    std::optional<QuickAccessHotkeyError> error;
    bool busy = false;
  };
  // Held by shared_ptr because a pending request can outlast the dialog and its handlers.
  auto state = std::make_shared<State>();
  QPointer<QWidget> dialog(content);
  // Redraws the dialog from the state. It uses plain pointers to the dialog's widgets, so it may
  // run only while the dialog exists; finish() checks that first.
  auto refresh = [state, area, hint, save, useDefault, &l10n, kv] {
    area->setText(state->candidate ? quickAccessHotkeyLabel(*state->candidate, l10n) : QStringLiteral("…"));
    hint->setText(state->error ? quickAccessErrorText(*state->error, l10n) : l10n.quickAccessShortcutRecordHintLinux());
    styleLabel(hint, KvTypography::caption(std::nullopt), state->error ? kv.dangerText() : kv.textSecondary());
    save->setEnabled(!state->busy && state->candidate && state->candidate->isValid());
    useDefault->setEnabled(!state->busy);
  };
  refresh();
  area->onKey = [state, refresh](QKeyEvent* event) {
    const std::optional<QString> name = recordedKeyName(event);
    // A key without a name, such as a modifier on its own, leaves the earlier candidate in place.
    if (!name) return;
    QuickAccessHotkey hotkey;
    hotkey.key = *name;
    const Qt::KeyboardModifiers mods = event->modifiers();
    hotkey.ctrl = mods.testFlag(Qt::ControlModifier);
    hotkey.alt = mods.testFlag(Qt::AltModifier);
    hotkey.shift = mods.testFlag(Qt::ShiftModifier);
    hotkey.meta = mods.testFlag(Qt::MetaModifier);
    // An invalid combination is stored and shown too, together with its error, so the user sees
    // what was pressed; refresh() keeps Save disabled for it.
    state->candidate = hotkey;
    state->error = hotkey.isValid() ? std::nullopt : std::optional(QuickAccessHotkeyError::invalid);
    refresh();
  };
  // Both actions wait for the host; the dialog closes only when it took the shortcut.
  auto finish = [state, dialog, refresh](std::optional<QuickAccessHotkeyError> error) {
    // The dialog can be closed while the request runs; refresh() would then touch deleted widgets.
    if (!dialog) return;
    if (!error) {
      ui::ModalRoute::closeRouteOf(dialog, true);
      return;
    }
    // The candidate is kept, so the same shortcut can be saved again without pressing it anew.
    state->busy = false;
    state->error = error;
    refresh();
  };
  // The handlers copy what they need into their frames: the dialog (and the lambda) may be gone after the wait.
  QObject::connect(save, &QPushButton::clicked, content, [state, refresh, finish] {
    if (state->busy || !state->candidate || !state->candidate->isValid()) return;
    // Set before refresh(), which disables both action buttons from it until finish() clears it.
    state->busy = true;
    refresh();
    runRecorderAction(rootScope().read(quickAccessSettingProvider).choose(*state->candidate), finish);
  });
  // Needs no candidate, so it works before any key was pressed.
  QObject::connect(useDefault, &QPushButton::clicked, content, [state, refresh, finish] {
    if (state->busy) return;
    state->busy = true;
    refresh();
    runRecorderAction(rootScope().read(quickAccessSettingProvider).useDefault(), finish);
  });
  // Stays usable while a request runs; finish() then finds the dialog gone and does nothing.
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content); });
  ui::DialogOptions options;
  options.style.background = kv.surface();
  // Starting the dialog and waiting for it are separate steps so that the capture area can take
  // the focus in between. Awaited in one step, setFocus() would run only after the dialog had
  // closed.
  QCoro::Task<QVariant> showing = ui::DialogHost::showForResult(context, content, options);
  area->setFocus(Qt::OtherFocusReason);
  co_await std::move(showing);
}

}  // namespace kv
