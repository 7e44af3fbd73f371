// The wizard's last steps: the preview of the groups, the rows of one group with their choices, and the result
// with the reminder to delete the export.

#include "app/features/import/import_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/features/import/import_screen_parts.h"
#include "app/features/trash/trash_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/notice_parts.h"
#include "app/ui/parts/toast.h"
#include "app/ui/texts/import_text.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

using namespace import_parts;

namespace {

// Tiles built at a time as the group's list scrolls: an export can hold thousands of rows.
constexpr int kRowsPerBatch = 50;

// Null entries are passed over, so a caller can list an optional part without testing it first.
// The stretch at the end keeps the parts together at the top when the page is taller than they
// are; an empty list gives a blank page.
QWidget* column(const QList<QWidget*>& parts, int spacing = 12) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* part : parts) {
    if (part) layout->addWidget(part);
  }
  layout->addStretch();
  return holder;
}

// Set live for a message that appears in answer to what the user does, so that it is announced;
// fixed hints leave it off.
QWidget* infoNotice(KvNoticeTone tone, const QString& message, const QString& key, bool live = false) {
  KvNoticeCardContent content;
  content.tone = tone;
  content.message = message;
  content.liveRegion = live;
  auto* card = new KvNoticeCard(std::move(content));
  card->setObjectName(key);
  return card;
}

// Puts a divider before each row except the first, so three rows give five widgets and an empty
// list stays empty.
QList<QWidget*> separated(const QList<QWidget*>& rows, int indent = 16) {
  QList<QWidget*> out;
  for (QWidget* row : rows) {
    if (!out.isEmpty()) out.append(divider(indent));
    out.append(row);
  }
  return out;
}

// The selection is indexed by the row's position in the whole review, not by its place in the list
// given here. Add and replace both count as selected; only skip does not.
int selectedIn(const QList<ImportReviewRow>& rows, const ImportReviewSelection& selection) {
  int count = 0;
  for (const ImportReviewRow& row : rows) {
    if (selection[row.position].action != ImportRowAction::skip) ++count;
  }
  return count;
}

bool anySelectable(const ImportReview& review) {
  return std::any_of(review.rows.begin(), review.rows.end(), [](const ImportReviewRow& row) { return row.selectable(); });
}

}  // namespace

// Stays silent when no row can be selected at all, because the preview then says that there is
// nothing to add, and a complaint about the selection would make no sense beside it.
std::optional<QString> ImportScreen::_problem(const AppLocalizations& t, const ImportSelectionCheck& check) const {
  if (!_preview || !anySelectable(_preview->review)) return std::nullopt;
  return ImportText::reviewProblem(t, check);
}

// The number on the button is what the import will write: with 5 added, 2 added separately and 1
// replaced it says 8. While the screen is busy the button shows the reading text and is disabled,
// which keeps a second click from starting _apply() again.
QPushButton* ImportScreen::_importButton(const AppLocalizations& t, const ImportSelectionCheck& check) {
  auto* button = new QPushButton(_busy ? t.importReading()
                                       : t.importConfirmButton(check.added + check.addedSeparately + check.replaced));
  button->setObjectName(QStringLiteral("importConfirm"));
  AppTheme::setButtonKind(button, KvButtonKind::filled);
  button->setMinimumHeight(44);
  button->setEnabled(!_busy && check.canImport());
  connect(button, &QPushButton::clicked, this, [this] { _apply(); });
  return button;
}

// Builds the page from two sources: the review gives the groups and the problem text, the parse
// result gives the losses and the counts by kind. The selection is checked once, and the problem
// notice and the button both use that result, so they agree. Without a preview or a selection the
// page is blank.
QWidget* ImportScreen::_previewStep(const AppLocalizations& t) {
  if (!_preview || !_selection) return column({});
  const ImportReview& review = _preview->review;
  const ImportParseResult& result = _preview->result;
  const ImportSelectionCheck check = review.check(*_selection);
  QList<QWidget*> parts{_errorCard()};

  QList<QWidget*> entries;
  for (ImportReviewGroup group : {ImportReviewGroup::newItem, ImportReviewGroup::changedPassword,
                                  ImportReviewGroup::otherAccount, ImportReviewGroup::alreadyInVault}) {
    const QList<ImportReviewRow> rows = review.inGroup(group);
    if (rows.isEmpty()) continue;
    // Rows already in the vault get a plain total; the other groups show how many of their rows
    // are selected.
    const QString subtitle = group == ImportReviewGroup::alreadyInVault
                                 ? QString::number(rows.size())
                                 : t.importReviewSelectedCount(selectedIn(rows, *_selection), rows.size());
    static const QHash<ImportReviewGroup, QString> names = {
        {ImportReviewGroup::newItem, "newItem"},
        {ImportReviewGroup::changedPassword, "changedPassword"},
        {ImportReviewGroup::otherAccount, "otherAccount"},
        {ImportReviewGroup::alreadyInVault, "alreadyInVault"}};
    static const QHash<ImportReviewGroup, QString> icons = {{ImportReviewGroup::newItem, "add_circle_outline"},
                                                            {ImportReviewGroup::changedPassword, "sync"},
                                                            {ImportReviewGroup::otherAccount, "people"},
                                                            {ImportReviewGroup::alreadyInVault, "check_circle"}};
    auto* icon = new QLabel;
    const QColor tone = group == ImportReviewGroup::alreadyInVault ? KvThemeBuildContext::kv(this).textTertiary()
                                                                    : KvThemeBuildContext::kv(this).accent();
    icon->setPixmap(MaterialIcons::icon(icons.value(group), 22, tone).pixmap(22, 22));
    // The group is captured by value because the loop variable is gone by the time the tile is
    // clicked.
    entries.append(tile(QStringLiteral("importGroup-") + names.value(group), icon, ImportText::reviewGroup(t, group),
                        subtitle, false, [this, group] { _openList(group); }));
  }
  if (!review.skipped.isEmpty()) {
    auto* icon = new QLabel;
    icon->setPixmap(
        MaterialIcons::icon(u"block", 22, KvThemeBuildContext::kv(this).textTertiary()).pixmap(22, 22));
    // Opening the list with no group is the sign for the skipped rows, which belong to no review
    // group; _groupStep() tests _openGroup for this.
    entries.append(tile(QStringLiteral("importGroup-notImported"), icon, t.importReviewGroupNotImported(),
                        QString::number(review.skipped.size()), false, [this] { _openList(std::nullopt); }));
  }
  // While an import is being read or applied, no list may be opened. This runs before the dividers
  // are mixed in, so it touches just the tiles.
  for (QWidget* entry : entries) entry->setEnabled(!_busy);
  if (!entries.isEmpty()) {
    parts.append(sectionLabel(t.importReviewOverviewHint()));
    parts.append(card(separated(entries, 56), QStringLiteral("importGroups")));
  }

  QList<QWidget*> counts;
  // Each of these lines appears only when there is something to report. Lost one-time codes and
  // passkeys use the caution role, since the user may have to set them up again by hand; the rest
  // are muted.
  if (result.totpDropped() > 0) counts.append(countRow(t.importPreviewTotpDropped(result.totpDropped()), KvTextRole::caution));
  if (result.passkeysSkipped > 0) {
    counts.append(countRow(t.importPreviewPasskeysSkipped(result.passkeysSkipped), KvTextRole::caution));
  }
  if (result.unsupportedCredentials > 0) {
    counts.append(countRow(t.importPreviewUnsupportedCredentials(result.unsupportedCredentials), KvTextRole::secondary));
  }
  if (!result.ignoredColumns.isEmpty()) {
    counts.append(
        countRow(t.importPreviewIgnoredColumns(_ignoredColumns(result.ignoredColumns, t)), KvTextRole::secondary));
  }
  if (!counts.isEmpty()) parts.append(card(separated(counts)));

  const QList<std::pair<ImportItemKind, int>> kinds = result.kindCounts();
  if (!kinds.isEmpty()) {
    parts.append(sectionLabel(t.importPreviewByKind()));
    QList<QWidget*> rows;
    // The fixed list decides the order on screen, whatever order kindCounts() returns. A kind
    // missing from the pairs keeps the count 0 and gets no row.
    for (ImportItemKind kind : {ImportItemKind::login, ImportItemKind::card, ImportItemKind::identity,
                                ImportItemKind::note, ImportItemKind::bankAccount, ImportItemKind::wifi}) {
      int count = 0;
      for (const auto& [k, n] : kinds) {
        if (k == kind) count = n;
      }
      if (count == 0) continue;
      auto* row = new QWidget;
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(16, 8, 16, 8);
      layout->addWidget(text(ImportText::kindLabel(t, kind), KvTextRole::primary, 15), 1);
      QLabel* number = text(QString::number(count), KvTextRole::primary, 17, 600);
      // Keeps the number on one line at its natural width, while the label beside it takes the
      // remaining space and may wrap.
      number->setWordWrap(false);
      layout->addWidget(number);
      row->setMinimumHeight(44);
      row->setAccessibleName(ImportText::kindLabel(t, kind) + QStringLiteral(": ") + QString::number(count));
      rows.append(row);
    }
    parts.append(card(separated(rows), QStringLiteral("importKindBreakdown")));
  }

  const ImportSource* source = _source.get();
  // The source may be missing; an empty list then stands in for what its format leaves out, and
  // the result is still asked for its own part.
  const QList<ImportNotCarried> notCarried = result.notCarriedWith(source ? source->notCarried() : QList<ImportNotCarried>{});
  if (!notCarried.isEmpty()) {
    parts.append(sectionLabel(t.importNotCarriedTitle()));
    auto* bullets = new QWidget;
    auto* list = new QVBoxLayout(bullets);
    list->setContentsMargins(16, 10, 16, 10);
    for (ImportNotCarried what : notCarried) {
      list->addWidget(text(QStringLiteral("•  ") + ImportText::notCarried(t, what), KvTextRole::secondary, 14));
    }
    parts.append(card({bullets}, QStringLiteral("importNotCarried")));
  }

  // The two notices exclude each other: either the file offers nothing to choose, or the present
  // choice has a problem. The second one is live, as it can come and go with the selection.
  if (!anySelectable(review)) {
    parts.append(infoNotice(KvNoticeTone::info, t.importNothingToAdd(), QStringLiteral("importNothingToAdd")));
  } else if (const std::optional<QString> problem = _problem(t, check)) {
    parts.append(infoNotice(KvNoticeTone::caution, *problem, QStringLiteral("importReviewProblem"), true));
  }
  parts.append(_importButton(t, check));
  auto* cancel = new QPushButton(t.cancel());
  cancel->setObjectName(QStringLiteral("importCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  cancel->setEnabled(!_busy);
  connect(cancel, &QPushButton::clicked, this, [this] { _leave(); });
  parts.append(cancel);
  return column(parts);
}

// Stacks a scrolling list above a fixed bar. The widgets that change later are kept in members,
// which _buildMoreRows() and _refreshChoices() then work on. _tiles has to be empty when a new
// list is built, because its size tells _buildMoreRows() which row comes next.
QWidget* ImportScreen::_groupStep(const AppLocalizations& t) {
  auto* step = new QWidget;
  auto* outer = new QVBoxLayout(step);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (!_preview || !_selection) return step;
  const ImportReview& review = _preview->review;
  const ImportSelectionCheck check = review.check(*_selection);

  auto* content = new QWidget;
  content->setMaximumWidth(720);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  // No open group means the skipped rows. They are plain text lines without choices, so they are
  // built at once and the list of shown rows is emptied.
  if (!_openGroup) {
    QList<QWidget*> lines;
    for (const ImportSkippedRow& row : review.skipped) lines.append(countRow(ImportText::skippedRow(t, row), KvTextRole::secondary));
    list->addWidget(card(separated(lines), QStringLiteral("importSkippedRows")));
    _shownRows.clear();
  } else {
    const QList<ImportReviewRow> rows = review.inGroup(*_openGroup);
    // The hint about replacing is worth its space only if at least one row of the group offers
    // that action.
    const bool replaceable = std::any_of(rows.begin(), rows.end(), [](const ImportReviewRow& row) {
      return row.actions().contains(ImportRowAction::replace);
    });
    if (*_openGroup == ImportReviewGroup::alreadyInVault) {
      list->addWidget(infoNotice(KvNoticeTone::info, t.importReviewAlreadyInVaultHint(), QStringLiteral("importGroupHint")));
    } else if (replaceable) {
      list->addWidget(infoNotice(KvNoticeTone::info, t.importReviewReplaceHint(), QStringLiteral("importGroupHint")));
    }
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("importReviewSearch"));
    _search->setPlaceholderText(t.importReviewSearchHint());
    _search->setAccessibleName(t.importReviewSearchHint());
    _search->setClearButtonEnabled(true);
    ui::nameClearButton(_search, t.fieldUiClearValue());
    // The field is made anew on each rebuild, so the search text lives in _searchText. setText()
    // does not send textEdited, so restoring it here does not start another rebuild.
    _search->setText(_searchText);
    _search->setEnabled(!_busy);
    connect(_search, &QLineEdit::textEdited, this, [this](const QString& value) {
      _searchText = value;
      // A search can take the revealed row out of the list, so the password is hidden before the
      // rows change.
      _hideRevealed();
      // The rebuild replaces the very field that is sending this signal, so it waits until the
      // signal has been handled. The new field is then given the focus so that typing can go on.
      // It is looked up again through _search, as the old one is not to be used after the rebuild.
      QMetaObject::invokeMethod(this, [this] {
        _rebuild();
        if (_search) _search->setFocus();
      }, Qt::QueuedConnection);
    });
    list->addWidget(_search);
    _shownRows.clear();
    for (const ImportReviewRow& row : rows) {
      // A search of nothing but blanks shows the whole group. The match runs on the prepared view
      // of the row, found by its position, not on the review row itself.
      if (_searchText.trimmed().isEmpty() || _rowViews.value(row.position).matches(_searchText)) _shownRows.append(row);
    }
    if (std::any_of(rows.begin(), rows.end(), [](const ImportReviewRow& row) { return row.selectable(); })) {
      auto* line = new QWidget;
      auto* layout = new QHBoxLayout(line);
      layout->setContentsMargins(4, 0, 4, 0);
      // The count covers the whole group even while a search narrows the list. In a group of 40
      // rows with 3 shown, it still speaks of 40.
      _countLabel = text(t.importReviewSelectedCount(selectedIn(rows, *_selection), rows.size()), KvTextRole::secondary,
                         13, 400, QStringLiteral("importGroupCount"));
      layout->addWidget(_countLabel, 1);
      auto* all = new QPushButton(t.importReviewSelectAll());
      all->setObjectName(QStringLiteral("importSelectAll"));
      auto* none = new QPushButton(t.importReviewSelectNone());
      none->setObjectName(QStringLiteral("importSelectNone"));
      for (QPushButton* button : {all, none}) {
        AppTheme::setButtonKind(button, KvButtonKind::text);
        // With no row shown there is nothing for the two buttons to act on.
        button->setEnabled(!_busy && !_shownRows.isEmpty());
        layout->addWidget(button);
      }
      // Both buttons hand over _shownRows as it is at the moment of the click, so during a search
      // the rows that are filtered out are not passed on.
      connect(all, &QPushButton::clicked, this, [this] { _chooseAll(_shownRows, ImportRowAction::add); });
      connect(none, &QPushButton::clicked, this, [this] { _chooseAll(_shownRows, ImportRowAction::skip); });
      list->addWidget(line);
    }
    if (_shownRows.isEmpty()) {
      QLabel* nothing = text(t.importReviewNoMatches(), KvTextRole::secondary, 14, 400, QStringLiteral("importNoMatches"));
      nothing->setAlignment(Qt::AlignCenter);
      list->addWidget(nothing);
    } else {
      // The card starts out empty and is filled in batches. The cast relies on card() giving its
      // box a QVBoxLayout; a different layout there would break it without a compile error.
      auto* rowsCard = card({}, QStringLiteral("importRows"));
      _rowsColumn = static_cast<QVBoxLayout*>(rowsCard->layout());
      list->addWidget(rowsCard);
    }
  }
  list->addStretch();
  _scroll = centredScroll(content, QStringLiteral("importGroupScroll"));
  // Asks for the next batch before the end is reached. With a maximum of 2000, any value above
  // 1600 does so. New rows raise the maximum, so the limit moves down with them.
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (_scroll && value > _scroll->verticalScrollBar()->maximum() - 400) _buildMoreRows();
  });
  outer->addWidget(_scroll, 1);
  // The first batch cannot wait for the scroll bar, which sends nothing until its value changes.
  // Row list, column and scroll area have to be in place before this call.
  _buildMoreRows();

  auto* bottom = new QWidget;
  bottom->setObjectName(QStringLiteral("importGroupBar"));
  auto* barRow = new QHBoxLayout(bottom);
  barRow->setContentsMargins(16, 8, 16, 12);
  auto* barColumn = new QWidget;
  // The same maximum width and stretches as the list above keep the bar's content in line with it
  // on a wide window.
  barColumn->setMaximumWidth(720);
  auto* bar = new QVBoxLayout(barColumn);
  bar->setContentsMargins(0, 0, 0, 0);
  barRow->addStretch(1);
  barRow->addWidget(barColumn, 100);
  barRow->addStretch(1);
  // Made even when there is no problem, and hidden then, so that _refreshChoices() can show a
  // message later without rebuilding the page.
  _problemLabel = text(_problem(t, check).value_or(QString()), KvTextRole::caution, 13, 400,
                       QStringLiteral("importReviewProblem"));
  _problemLabel->setVisible(!_problemLabel->text().isEmpty());
  bar->addWidget(_problemLabel);
  _confirm = _importButton(t, check);
  bar->addWidget(_confirm);
  outer->addWidget(divider(0));
  outer->addWidget(bottom);
  return step;
}

// Continues where the last call stopped, taking the number of tiles as its place in _shownRows.
// With 120 rows the calls build 0 to 49, 50 to 99 and 100 to 119, and further calls add nothing.
// For the skipped rows there is no tile to build.
void ImportScreen::_buildMoreRows() {
  if (!_rowsColumn || !_preview || !_selection) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const int from = static_cast<int>(_tiles.size());
  const int to = std::min<int>(from + kRowsPerBatch, static_cast<int>(_shownRows.size()));
  for (int i = from; i < to; ++i) {
    const ImportReviewRow& row = _shownRows[i];
    ImportRowTile::Content content;
    content.view = _rowViews.value(row.position);
    content.actions = row.actions();
    for (const ImportReviewTarget& target : row.replaceTargets()) {
      // The fields are given by order, not by name, so a change to the order in ImportTargetView
      // has to be followed here.
      content.replaceTargets.append({target.id, target.title, target.username, target.host, target.sameMainDomainOnly});
    }
    content.choice = (*_selection)[row.position];
    // The earlier row is looked up by its position among the row views, with the bounds tested
    // first; if it is not found, the tile leaves the remark out.
    if (row.earlierPosition && *row.earlierPosition < _rowViews.size()) {
      const ImportRowView& earlier = _rowViews[*row.earlierPosition];
      content.earlierPosition = ImportText::position(t, earlier.rowNumber, earlier.unit, earlier.part);
    }
    // Lets a revealed password outlast a rebuild of the tiles. It is withheld while _retranslating
    // is set, so tiles built during that time show the mask.
    if (_revealedRow == row.position && row.candidate.kind == ImportItemKind::login && !_retranslating) {
      content.revealedPassword = row.candidate.password;
    }
    content.enabled = !_busy;
    // The callbacks outlive this loop and the row it refers to, since _shownRows is refilled on
    // each rebuild. They therefore keep the number, not the row.
    const int position = row.position;
    auto* tileWidget = new ImportRowTile(
        t, std::move(content),
        [this, position](ImportRowAction action, std::optional<QString> target) { _choose(position, action, target); },
        [this, position] { _toggleReveal(position); });
    // Tests the tiles built so far, not the loop index, so the first tile of a later batch is also
    // divided from the one before it.
    if (!_tiles.isEmpty()) _rowsColumn->addWidget(divider(56));
    _rowsColumn->addWidget(tileWidget);
    _tiles.append(tileWidget);
  }
}

// Applies a changed choice, reveal or busy state to the widgets already on screen, which keeps the
// scroll position and the focus in a long list. Any other step is rebuilt in full. Rows without a
// tile yet need nothing here, as _buildMoreRows() reads the current selection when it makes them.
void ImportScreen::_refreshChoices() {
  if (_step != Step::group || !_preview || !_selection) {
    _rebuild();
    return;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  for (ImportRowTile* tileWidget : _tiles) {
    const int position = tileWidget->position();
    std::optional<QString> revealed;
    // The position is used as an index into the review's rows, hence the bounds test. All tiles
    // but the revealed one get no value, which puts them back to the mask.
    if (_revealedRow == position && position < _preview->review.rows.size() &&
        _preview->review.rows[position].candidate.kind == ImportItemKind::login) {
      revealed = _preview->review.rows[position].candidate.password;
    }
    tileWidget->update((*_selection)[position], revealed, !_busy);
  }
  // The check covers the whole review, not only the open group, so the button's number includes
  // choices made in other groups.
  const ImportSelectionCheck check = _preview->review.check(*_selection);
  if (_countLabel && _openGroup) {
    const QList<ImportReviewRow> rows = _preview->review.inGroup(*_openGroup);
    _countLabel->setText(t.importReviewSelectedCount(selectedIn(rows, *_selection), rows.size()));
  }
  if (_problemLabel) {
    _problemLabel->setText(_problem(t, check).value_or(QString()));
    _problemLabel->setVisible(!_problemLabel->text().isEmpty());
  }
  if (_confirm) {
    _confirm->setText(t.importConfirmButton(check.added + check.addedSeparately + check.replaced));
    _confirm->setEnabled(!_busy && check.canImport());
  }
}

// The added line is shown even when it is 0, so the card is never empty; the other counts appear
// only above 0.
QWidget* ImportScreen::_resultStep(const AppLocalizations& t) {
  if (!_applyResult) return column({});
  const ImportApplyResult& r = *_applyResult;
  QList<QWidget*> counts{countRow(t.importResultAdded(r.added), KvTextRole::success)};
  if (r.addedSeparately > 0) counts.append(countRow(t.importResultAddedSeparately(r.addedSeparately)));
  if (r.replaced > 0) counts.append(countRow(t.importResultReplaced(r.replaced)));
  if (r.skipped > 0) counts.append(countRow(t.importResultSkipped(r.skipped), KvTextRole::secondary));
  if (r.alreadyInVault > 0) counts.append(countRow(t.importPreviewDuplicates(r.alreadyInVault), KvTextRole::secondary));
  if (r.skippedRows > 0) counts.append(countRow(t.importPreviewSkippedRows(r.skippedRows), KvTextRole::secondary));
  if (r.totpDropped > 0) counts.append(countRow(t.importPreviewTotpDropped(r.totpDropped), KvTextRole::caution));
  QList<QWidget*> parts{card(separated(counts), QStringLiteral("importResultCounts"))};
  // Replaced items can be found in the trash, so the way there is offered only if something was
  // replaced.
  if (r.replaced > 0) {
    auto* open = new QPushButton(t.importResultOpenTrash());
    open->setObjectName(QStringLiteral("importOpenTrash"));
    AppTheme::setButtonKind(open, KvButtonKind::outlined);
    connect(open, &QPushButton::clicked, this, [this] { openTrashScreen(this); });
    KvNoticeCardContent content;
    content.tone = KvNoticeTone::info;
    content.message = t.importResultReplacedInTrash();
    content.actions = {open};
    auto* notice = new KvNoticeCard(std::move(content));
    notice->setObjectName(QStringLiteral("importReplacedInTrash"));
    parts.append(notice);
  }
  parts.append(_deleteReminderCard(t));
  if (_exportPath) {
    // After the file has been deleted the button stays in place, disabled and with another text,
    // and so serves as the confirmation.
    auto* remove = new QPushButton(_exportDeleted ? t.importOriginalDeleted() : t.importDeleteOriginalButton());
    remove->setObjectName(QStringLiteral("importDeleteOriginal"));
    AppTheme::setButtonKind(remove, KvButtonKind::outlined);
    remove->setIcon(MaterialIcons::icon(u"delete", 18,
                                        _exportDeleted ? KvThemeBuildContext::kv(this).textTertiary()
                                                       : KvThemeBuildContext::kv(this).danger()));
    remove->setEnabled(!_exportDeleted);
    connect(remove, &QPushButton::clicked, this, [this] { _deleteOriginal(); });
    parts.append(remove);
  }
  auto* done = new QPushButton(t.ok());
  done->setObjectName(QStringLiteral("importDone"));
  AppTheme::setButtonKind(done, KvButtonKind::filled);
  done->setMinimumHeight(44);
  connect(done, &QPushButton::clicked, this, [this] { _close(true); });
  parts.append(done);
  return column(parts);
}

// Asks first, then deletes, and waits twice on the way. The screen can be closed during either
// wait, so after each one the guarded pointer is tested before any member is touched.
QCoro::Task<> ImportScreen::_deleteOriginal() {
  const QPointer<ImportScreen> self(this);
  if (!_exportPath) co_return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  // Both messages are copied before the first wait, because the catalogue behind the reference may
  // have been replaced by a language switch when they are needed.
  const QString deleted = t.importOriginalDeleted();
  const QString failed = t.importOriginalDeleteFailed();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("importDeleteOriginalDialog"));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 20, 20, 12);
  layout->addWidget(text(t.importDeleteOriginalButton(), KvTextRole::primary, 17, 600));
  layout->addWidget(text(t.importDeleteOriginalConfirm(), KvTextRole::secondary, 14));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* no = new QPushButton(t.cancel(), content);
  no->setObjectName(QStringLiteral("importDeleteOriginalCancel"));
  AppTheme::setButtonKind(no, KvButtonKind::text);
  auto* yes = new QPushButton(t.delete_(), content);
  yes->setObjectName(QStringLiteral("importDeleteOriginalConfirm"));
  AppTheme::setButtonKind(yes, KvButtonKind::destructive);
  row->addWidget(no);
  row->addWidget(yes);
  layout->addLayout(row);
  // Each button closes the dialog with its answer, which the wait below receives. The dialog's
  // content is the context object, so the connections end with it.
  connect(no, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  connect(yes, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(this).surface();
  auto asking = ui::DialogHost::showForResult(this, content, options);
  const QVariant answer = co_await std::move(asking);
  // The pointer is tested first, and the rest is not evaluated if the screen is gone. A dialog
  // closed without an answer gives an invalid value and counts as no. The path is tested again
  // since it may have been cleared while the dialog was open.
  if (!self || !_shown() || !answer.isValid() || !answer.toBool() || !_exportPath) co_return;
  auto deleting = ImportFilePicker::deleteOriginal(*_exportPath);
  const bool gone = co_await std::move(deleting);
  if (!self || !_shown()) co_return;
  // If the deletion failed this stays false, so the rebuilt page offers the button again for
  // another try.
  _exportDeleted = gone;
  _rebuild();
  ui::SnackBarHost::of(this).show(kvStatusSnackBar(gone ? deleted : failed, gone ? KvStatus::success : KvStatus::danger));
}

}  // namespace kv
