/*
 * Shows the archives as a list drawn from stored values: the entries, the overview counts and the
 * index being worked on. _reload fetches entries and counts from the archive service, and _rebuild
 * draws the whole column anew from what is stored, so no row is ever updated in place. A
 * bring-back or a delete asks its questions first, then marks its entry as working, calls the
 * service and ends in _reload, which also clears the mark. These flows are coroutines that may
 * outlast the screen, so after a wait they test a shared flag before they touch a member again.
 */
#include "app/features/settings/vault_archive_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/features/editor/add_item_history.h"
#include "app/features/settings/master_password_gate.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_rows.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_errors.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/notice_parts.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// A dialog of a title, a text and its buttons; the result is the pressed button's index (none when dismissed).
// The last button is the one that acts; with `danger` it is drawn in the danger colour.
QCoro::Task<std::optional<int>> showChoice(QWidget* context, const QString& key, const QString& title,
                                           const QString& text, const QStringList& labels, const QStringList& keys,
                                           bool danger) {
  // The theme is read from the context on the next line, so a null one ends here, with the same
  // answer as a dismissed dialog.
  if (context == nullptr) co_return std::nullopt;
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(key);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(8);
  column->addWidget(settingsDialogTitle(title, content));
  QLabel* body = settingsPlainLabel(text, content);
  // HexArgb keeps the alpha of a translucent text colour; the default form of QColor::name would
  // drop it.
  body->setStyleSheet(QStringLiteral("color: %1;").arg(kv.textSecondary().name(QColor::HexArgb)));
  column->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new QPushButton(labels[i], content);
    // QStringList::value gives an empty string past the end, so a label without a matching key
    // yields an unnamed button instead of an out-of-range read.
    button->setObjectName(keys.value(i));
    const bool last = i == labels.size() - 1;
    AppTheme::setButtonKind(button, last ? (danger ? KvButtonKind::destructive : KvButtonKind::filled)
                                         : KvButtonKind::text);
    // The index travels as the route's result. With the labels cancel and delete, cancel closes
    // with 0 and delete with 1, and the callers compare the answer with 1; reordering their labels
    // would change what they accept.
    QObject::connect(button, &QPushButton::clicked, content, [content, i] { ui::ModalRoute::closeRouteOf(content, i); });
    buttons->addWidget(button);
  }
  column->addLayout(buttons);
  ui::DialogOptions options;
  options.style.background = kv.surface();
  auto asking = ui::DialogHost::showForResult(context, content, options);
  const QVariant answer = co_await std::move(asking);
  // An invalid variant means that no button was pressed. It has to be told apart before toInt,
  // which would turn it into 0, the index of the first button.
  if (!answer.isValid()) co_return std::nullopt;
  co_return answer.toInt();
}

void notice(const QPointer<ui::SnackBarHost>& messenger, const QString& text, KvStatus status) {
  // Callers take the host before long waits and hold it through a QPointer; when it has been
  // destroyed meanwhile, the text is dropped.
  if (messenger) messenger->show(kvStatusSnackBar(text, status));
}

QString reasonText(const AppLocalizations& l10n, const QString& reason) {
  // The key service records an interrupted renewal under either spelling.
  return l10n.vaultArchiveReason(reason == u"blocked-rotation" ? QStringLiteral("blocked_rotation") : reason);
}

// The screen's question, asked only while the screen is still there (a coroutine of its own, so nothing it
// uses lives in the caller's closure).
QCoro::Task<bool> askReplacing(QPointer<VaultArchiveScreen> screen, VaultArchiveRestoreResult preview) {
  // A screen that has gone answers no, so a restore gets no consent to overwrite from a question
  // nobody saw.
  if (!screen) co_return false;
  auto asking = screen->_confirmReplacing(preview);
  const bool yes = co_await std::move(asking);
  co_return yes;
}

}  // namespace

VaultArchiveScreen::VaultArchiveScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("vault_archive_screen"));
  ui::Navigator::closeOnEscape(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 8, 8, 8);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("vault_archive_back"));
  back->setIcon(MaterialIcons::icon(u"arrow_back", 20, KvThemeBuildContext::kv(this).textPrimary()));
  AppTheme::setIconButton(back);
  back->setAccessibleName(catalogueOrEnglish(this).cancel());
  connect(back, &QToolButton::clicked, this, [this] {
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
  });
  barRow->addWidget(back);
  auto* title = settingsPlainLabel(catalogueOrEnglish(this).vaultArchiveTitle(), bar);
  title->setObjectName(QStringLiteral("vault_archive_title"));
  title->setAlignment(Qt::AlignCenter);
  ui::markHeading(title);
  styleLabel(title, KvTypography::headline(KvThemeBuildContext::kv(this).textPrimary()),
             KvThemeBuildContext::kv(this).textPrimary());
  barRow->addWidget(title, 1);
  // Empty space on the right offsets the back button on the left, which keeps the centred title
  // closer to the middle of the bar.
  barRow->addSpacing(44);
  outer->addWidget(bar);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("vault_archive_list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _body = new QWidget(scroll);
  _column = new QVBoxLayout(_body);
  _column->setContentsMargins(16, 16, 16, 16);
  _column->setSpacing(0);
  scroll->setWidget(_body);
  outer->addWidget(scroll, 1);
  // Needs _column, so it comes after the scroll area is filled. _archivesDone is still false here,
  // so this first pass draws the waiting mark, which stays until _reload has its answers.
  _rebuild();
  // The task is not awaited, as a constructor cannot wait; a QCoro task starts at once and runs on
  // by itself, and the flag in _alive covers a screen closed before it ends.
  _reload();
}

// Running coroutines hold their own reference to this flag, so it outlives the screen and tells
// them that their this pointer is no longer valid.
VaultArchiveScreen::~VaultArchiveScreen() { *_alive = false; }

void VaultArchiveScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The bar is built once in the constructor and _rebuild does not touch it, so its title has to
    // be translated here.
    if (auto* title = findChild<QLabel*>(QStringLiteral("vault_archive_title"))) {
      title->setText(catalogueOrEnglish(this).vaultArchiveTitle());
    }
    // Draws the stored entries again in the new language, without another call to the service.
    _rebuild();
  }
}

QCoro::Task<> VaultArchiveScreen::_reload() {
  // Copied before the first wait. Afterwards the screen may be destroyed, and reading the member
  // _alive would itself be an access to a dead object.
  const std::shared_ptr<bool> alive = _alive;
  // Shared ownership keeps the service in existence through both waits, whatever happens to the
  // screen.
  std::shared_ptr<VaultArchiveService> service = rootScope().readShared(vaultArchiveServiceProvider);
  std::optional<QList<VaultArchiveEntry>> archives;
  try {
    auto listing = service->archives();
    // Assigned only when the listing succeeds; after an exception the optional stays empty, which
    // _rebuild can tell from a list still loading by _archivesDone.
    archives = co_await std::move(listing);
  } catch (...) {
    log::print(QStringLiteral("VaultArchiveScreen: archives unavailable (%1)").arg(currentErrorTypeName()));
  }
  std::optional<VaultArchiveOverview> overview;
  // A try block of its own, so that a failed listing does not cost the overview and a failed
  // overview does not cost the list.
  try {
    auto counting = service->overview();
    overview = co_await std::move(counting);
  } catch (...) {
    log::print(QStringLiteral("VaultArchiveScreen: overview unavailable (%1)").arg(currentErrorTypeName()));
  }
  // Up to here only locals were written. From here on members are used, which needs the screen to
  // exist.
  if (!*alive) co_return;
  _archives = std::move(archives);
  _overview = overview;
  _archivesDone = true;
  // This is where the busy state of a bring-back or a delete ends. Both reach it after a failure
  // too; otherwise the buttons of the whole list would stay disabled.
  _working.reset();
  _rebuild();
}

void VaultArchiveScreen::_rebuild() {
  // takeAt hands the layout item to the caller, who must delete it, and deleting the item does not
  // delete its widget. The widget goes through deleteLater, so one whose signal is still being
  // handled is not destroyed under it. Spacings and the stretch have no widget and lose just their
  // item.
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  _column->addWidget(settingsCaption(QStringLiteral("vault_archive_intro"), l10n.vaultArchiveIntro(), kv.textSecondary(),
                                     _body));
  // The card appears when at least one count is above zero, and each count adds its sentence only
  // then: 2 unreadable rows and 0 files give one sentence, 2 and 1 give two, joined by a space.
  if (_overview && (_overview->unreadableRows > 0 || _overview->setAsideFiles > 0)) {
    QStringList parts;
    if (_overview->unreadableRows > 0) parts << l10n.vaultArchiveSetAsideRows(_overview->unreadableRows);
    if (_overview->setAsideFiles > 0) parts << l10n.vaultArchiveSetAsideFiles(_overview->setAsideFiles);
    KvNoticeCardContent content;
    content.tone = KvNoticeTone::info;
    content.message = parts.join(u' ');
    auto* card = new KvNoticeCard(std::move(content), _body);
    card->setObjectName(QStringLiteral("vault_archive_overview"));
    _column->addWidget(card);
  }
  _column->addSpacing(16);
  // Three states, tested in this order: nothing fetched yet, no entries to show (a listing that
  // failed or an empty one), and the card with its rows. The first test has to lead, since before
  // the first fetch _archives is empty too.
  if (!_archivesDone) {
    auto* waiting = settingsPlainLabel(QStringLiteral("…"), _body);
    waiting->setObjectName(QStringLiteral("vault_archive_loading"));
    waiting->setAlignment(Qt::AlignCenter);
    _column->addWidget(waiting);
  } else if (!_archives || _archives->isEmpty()) {
    auto* empty = new QWidget(_body);
    empty->setObjectName(QStringLiteral("vault_archive_empty"));
    auto* column = new QVBoxLayout(empty);
    auto* icon = new QLabel(empty);
    icon->setPixmap(MaterialIcons::icon(u"inventory_2", 40, kv.textTertiary()).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(12);
    QLabel* text = settingsPlainLabel(l10n.vaultArchiveEmpty(), empty);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    _column->addWidget(empty);
  } else {
    // settingsCard returns the card and hands its inner layout back through this pointer; the rows
    // go into that layout, not into _column.
    QVBoxLayout* rows = nullptr;
    _column->addWidget(settingsCard(QStringLiteral("vault_archive_card"), _body, &rows));
    bool first = true;
    for (const VaultArchiveEntry& entry : *_archives) {
      // A divider stands before each row but the first, so 3 entries get 2. The 50 matches the
      // place where a tile's texts begin: left margin 14, icon 22 and spacing 14.
      if (!first) rows->addWidget(settingsDivider(50, _body));
      first = false;
      rows->addWidget(_entryTile(entry, _body));
    }
  }
  _column->addStretch(1);
}

QWidget* VaultArchiveScreen::_entryTile(const VaultArchiveEntry& entry, QWidget* parent) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* tile = new QWidget(parent);
  tile->setObjectName(QStringLiteral("vault_archive_entry_%1").arg(entry.index));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(14);
  auto* icon = new QLabel(tile);
  icon->setPixmap(MaterialIcons::icon(u"inventory_2", 22, kv.textSecondary()).pixmap(22, 22));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  // Written as the program's other dates are, in ASCII digits in Arabic too.
  const QString date = formatItemTimestamp(entry.archivedAt.toMSecsSinceEpoch(), l10n.localeName);
  QLabel* title = settingsPlainLabel(l10n.vaultArchiveEntryTitle(date), tile);
  texts->addWidget(title);
  // The reason comes first and the remarks follow when they apply. An entry restored earlier whose
  // key is missing reads as reason, restored before and no key, separated by dots.
  QStringList parts{reasonText(l10n, entry.reason)};
  if (entry.restored) parts << l10n.vaultArchiveRestoredBefore();
  if (!entry.restorable) parts << l10n.vaultArchiveNoKey();
  QLabel* subtitle = settingsPlainLabel(parts.join(QStringLiteral(" · ")), tile);
  subtitle->setObjectName(QStringLiteral("vault_archive_subtitle_%1").arg(entry.index));
  styleLabel(subtitle, KvTypography::caption(std::nullopt), kv.textSecondary());
  texts->addWidget(subtitle);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  // An empty optional equals no index, so with nothing in progress every tile shows its buttons.
  // With _working at 3, tile 3 shows the waiting mark and the other tiles show disabled buttons,
  // as one action runs at a time.
  if (_working == entry.index) {
    auto* busy = settingsPlainLabel(QStringLiteral("…"), tile);
    busy->setObjectName(QStringLiteral("vault_archive_working"));
    busy->setMinimumHeight(44);
    actions->addWidget(busy);
  } else {
    auto* bringBack = new QPushButton(MaterialIcons::icon(u"undo", 18, kv.accent()), l10n.vaultArchiveBringBack(), tile);
    bringBack->setObjectName(QStringLiteral("vault_archive_bring_back_%1").arg(entry.index));
    bringBack->setMinimumSize(44, 44);
    AppTheme::setButtonKind(bringBack, KvButtonKind::text);
    bringBack->setEnabled(entry.restorable && !_working);
    // The entry is captured by value because _reload replaces the list it came from, while the
    // flow it starts goes on using it.
    connect(bringBack, &QPushButton::clicked, this, [this, entry] { _bringBack(entry); });
    actions->addWidget(bringBack);
    auto* remove = new QPushButton(MaterialIcons::icon(u"delete", 18, kv.dangerText()), l10n.delete_(), tile);
    remove->setObjectName(QStringLiteral("vault_archive_delete_%1").arg(entry.index));
    remove->setMinimumSize(44, 44);
    AppTheme::setButtonKind(remove, KvButtonKind::destructive);
    // Deleting does not ask for restorable, so an archive that can no longer be opened can still
    // be removed.
    remove->setEnabled(!_working);
    connect(remove, &QPushButton::clicked, this, [this, entry] { _delete(entry); });
    actions->addWidget(remove);
  }
  actions->addStretch(1);
  texts->addLayout(actions);
  row->addLayout(texts, 1);
  return tile;
}

QCoro::Task<bool> VaultArchiveScreen::_confirmReplacing(VaultArchiveRestoreResult preview) {
  if (!*_alive) co_return false;
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  auto asking = showChoice(this, QStringLiteral("vault_archive_replace_preview"), l10n.vaultArchiveReplaceTitle(),
                           l10n.vaultArchiveReplaceMessage(preview.replaced),
                           {l10n.cancel(), l10n.vaultArchiveReplaceConfirm()},
                           {QStringLiteral("vault_archive_replace_cancel"), QStringLiteral("vault_archive_replace_confirm")},
                           true);
  const std::optional<int> answer = co_await std::move(asking);
  // Only index 1, the confirm button, is a yes. Cancel gives 0 and a dismissed dialog gives an
  // empty optional, and both compare unequal.
  co_return answer == 1;
}

// Asks for the archive's secret, restores with it and reports the outcome after the list is fresh.
// The service may ask back through askReplacing while the restore is under way, and the restore's
// outcome then depends on that answer.
QCoro::Task<> VaultArchiveScreen::_bringBack(VaultArchiveEntry entry) {
  if (_working) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  // Host and navigator are looked up while the screen surely exists; after a wait they could no
  // longer be found through it.
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  const QPointer<ui::Navigator> navigator(ui::Navigator::of(this));
  if (!navigator) co_return;
  auto pushing = navigator->pushForResult(
      new PasswordInputPage(l10n.vaultArchiveBringBack(), l10n.vaultArchiveSecretMessage()));
  QVariant typed = co_await std::move(pushing);
  QString secret = typed.toString().trimmed();
  // Emptied at once, so that the variant does not keep its own copy of the secret during the
  // restore.
  typed = QVariant();
  // A closed page and an entry of only spaces both arrive as an empty secret and end the flow
  // before anything is marked as working.
  if (secret.isEmpty() || !*alive) {
    wipe(secret);
    co_return;
  }
  // Set only once there is a secret to try, so leaving the password page changes nothing in the
  // list. The rebuild then disables the other tiles.
  _working = entry.index;
  _rebuild();
  std::shared_ptr<VaultArchiveService> service = rootScope().readShared(vaultArchiveServiceProvider);
  std::optional<VaultArchiveRestoreResult> result;
  // Two optionals describe three outcomes: a result, a text for a failure, or neither when the
  // user refused the replacement, which ends without a notice.
  std::optional<QString> failure;
  KvStatus failureKind = KvStatus::danger;
  try {
    QPointer<VaultArchiveScreen> self(this);
    auto restoring = service->restore(entry, secret, [self](VaultArchiveRestoreResult preview) {
      return askReplacing(self, preview);
    });
    result = co_await std::move(restoring);
  } catch (const ArchiveRestoreCancelledException&) {
  } catch (const WrongArchiveSecretException&) {
    failure = l10n.vaultArchiveWrongSecret();
  } catch (const ArchiveRestoreThrottledException& e) {
    failure = l10n.plainExportTryAgainIn(e.seconds);
  } catch (const StateError&) {
    failure = l10n.vaultArchiveUnavailable();
    failureKind = KvStatus::warning;
  } catch (...) {
    // Logs the type of the error and not its message; the user gets the general text.
    log::print(QStringLiteral("VaultArchiveScreen: bringing back failed (%1)").arg(currentErrorTypeName()));
    failure = l10n.unexpectedError();
  }
  // Stands after the try block, where success, refusal and failure all pass, so the secret is
  // wiped in each case.
  wipe(secret);
  // Comes before the test of the flag: the vault has changed even if the screen was closed
  // meanwhile, and whoever follows this provider has to hear of it.
  if (result) rootScope().read(vaultRefreshProvider).bump();
  if (!*alive) co_return;
  auto reloading = _reload();
  co_await std::move(reloading);
  // Reloading was another wait, so the flag is tested again before the screen serves as the
  // dialog's context.
  if (!*alive) co_return;
  if (failure) {
    notice(messenger, *failure, failureKind);
    co_return;
  }
  if (!result) co_return;
  QStringList lines{l10n.vaultArchiveResult(result->broughtBack)};
  if (result->replaced > 0) lines << l10n.vaultArchiveResultReplaced(result->replaced);
  // Items kept for either reason are told as one number: 2 newer ones and 1 unreadable one read as
  // 3 kept.
  const int kept = result->keptNewer + result->keptUnreadable;
  if (kept > 0) lines << l10n.vaultArchiveResultKept(kept);
  if (result->unreadable > 0) lines << l10n.vaultArchiveResultUnreadable(result->unreadable);
  if (result->unopenedFiles > 0) lines << l10n.vaultArchiveResultUnopenedFiles(result->unopenedFiles);
  auto showing = showChoice(this, QStringLiteral("vault_archive_result"), l10n.vaultArchiveTitle(),
                            lines.join(QStringLiteral("\n\n")), {l10n.ok()}, {QStringLiteral("vault_archive_result_ok")},
                            false);
  co_await std::move(showing);
}

// Two consents come before the deletion: the warning dialog, then the current master password.
// Leaving either one ends the flow with the list untouched.
QCoro::Task<> VaultArchiveScreen::_delete(VaultArchiveEntry entry) {
  if (_working) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  const QPointer<ui::Navigator> navigator(ui::Navigator::of(this));
  auto asking = showChoice(this, QStringLiteral("vault_archive_delete_warning"), l10n.vaultArchiveDeleteTitle(),
                           l10n.vaultArchiveDeleteMessage(), {l10n.cancel(), l10n.delete_()},
                           {QStringLiteral("vault_archive_delete_cancel"), QStringLiteral("vault_archive_delete_confirm")},
                           true);
  const std::optional<int> answer = co_await std::move(asking);
  // Only index 1, the delete button, goes on; the flag is tested because the dialog may have stood
  // open while the screen was closed.
  if (answer != 1 || !*alive) co_return;
  auto confirming = confirmMasterPassword(navigator, messenger, l10n, l10n.vaultArchiveDeletePasswordMessage(),
                                          l10n.vaultArchiveDeleteTitle());
  const bool confirmed = co_await std::move(confirming);
  if (!confirmed || !*alive) co_return;
  // Marked after both consents, so the list stays usable while the questions are open.
  _working = entry.index;
  _rebuild();
  std::shared_ptr<VaultArchiveService> service = rootScope().readShared(vaultArchiveServiceProvider);
  try {
    auto deleting = service->delete_(entry);
    // False is an answer, not an error: it is reported as a warning that the archive is
    // unavailable, with the same text as a StateError.
    const bool deleted = co_await std::move(deleting);
    if (*alive) {
      notice(messenger, deleted ? l10n.vaultArchiveDeleted() : l10n.vaultArchiveUnavailable(),
             deleted ? KvStatus::success : KvStatus::warning);
    }
  } catch (const StateError&) {
    if (*alive) notice(messenger, l10n.vaultArchiveUnavailable(), KvStatus::warning);
  } catch (...) {
    log::print(QStringLiteral("VaultArchiveScreen: deleting failed (%1)").arg(currentErrorTypeName()));
    if (*alive) notice(messenger, l10n.unexpectedError(), KvStatus::danger);
  }
  if (!*alive) co_return;
  // Runs after a failure as well, to show what is really left and to clear _working.
  auto reloading = _reload();
  co_await std::move(reloading);
}

}  // namespace kv
