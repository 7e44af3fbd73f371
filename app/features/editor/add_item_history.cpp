/*
 * Shows when an item was created and last updated, and lists its earlier passwords in a bottom
 * sheet. AddItemMetadataCard formats both times once, when it is built, and offers a history chip
 * if its callback returns entries; a click asks the callback again and opens a
 * PasswordHistorySheet. The sheet parses the entries first and builds one row for each. Later
 * changes go through refreshRow, which draws a row from the set of revealed positions and the one
 * copied position. The sheet's hold follows whether any password is revealed, and is released when
 * the sheet closes or is destroyed.
 */
#include "app/features/editor/add_item_history.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"

namespace kv {

namespace {

// Writes the colour as #AARRGGBB, a form Qt style sheets accept, so that its transparency is kept.
QString colorCss(const QColor& color) { return color.name(QColor::HexArgb); }

// Both libraries store UTF-16, so the buffer can be read as QChar without conversion. The length
// is passed because ICU does not promise a terminating zero; QString makes its own copy.
QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The "yMd" date and the "Hm" time of a wall-clock moment in one locale; none when no formatter can be made.
std::optional<QString> formatSkeletons(const icu::Locale& locale, UDate wallClock) {
  // Returning none here lets formatItemTimestamp fall back to another locale.
  if (locale.isBogus()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator) return std::nullopt;
  const icu::UnicodeString datePattern = generator->getBestPattern(icu::UnicodeString(u"yMd"), status);
  const icu::UnicodeString timePattern = generator->getBestPattern(icu::UnicodeString(u"Hm"), status);
  // ICU calls do nothing once the status holds a failure, so one test after both calls catches an
  // error in either of them.
  if (U_FAILURE(status)) return std::nullopt;
  icu::SimpleDateFormat dateFormat(datePattern, locale, status);
  icu::SimpleDateFormat timeFormat(timePattern, locale, status);
  if (U_FAILURE(status)) return std::nullopt;
  // The moment is already local wall-clock time; format it without a further zone shift.
  dateFormat.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"Etc/UTC")));
  // adoptTimeZone takes ownership of the zone, so each formatter needs an object of its own;
  // sharing one would delete it twice.
  timeFormat.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"Etc/UTC")));
  icu::UnicodeString date;
  icu::UnicodeString time;
  dateFormat.format(wallClock, date);
  timeFormat.format(wallClock, time);
  return fromIcu(date) + u' ' + fromIcu(time);
}

// JSON null becomes an empty text and a string is taken as it is. Any other value is shown as its
// JSON text instead of being lost, so the number 1234 appears as "1234".
QString passwordText(const Json& value) {
  if (value.is_null()) return {};
  if (const auto text = jsonString(value)) return *text;
  return QString::fromUtf8(dumpJson(value));
}

// Made without icon, tooltip or accessible name where these depend on the row's state; refreshRow
// supplies them.
QToolButton* rowButton(QWidget* parent, const QString& objectName) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIconSize(QSize(20, 20));
  button->setMinimumSize(40, 40);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

QString formatItemTimestamp(qint64 epochMs, const QString& localeName) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime);
  // Takes the local date and time and labels them as UTC, so the UTC formatters print the local
  // clock. In a zone two hours ahead of UTC, the moment 0 is 02:00 local; it becomes 7,200,000 ms
  // and is printed as 02:00 again.
  const QDateTime wall(local.date(), local.time(), Qt::UTC);
  const auto wallClock = static_cast<UDate>(wall.toMSecsSinceEpoch());
  // The byte array is a temporary that lasts until the end of this statement, which is enough
  // because the ICU locale copies the name.
  const icu::Locale locale(dateFormattingLocale(localeName).toUtf8().constData());
  if (!localeName.isEmpty()) {
    // Punctuation is chosen by the plain locale name, without the digit keyword that
    // dateFormattingLocale may have added.
    if (auto text = formatSkeletons(locale, wallClock)) return inLanguagePunctuation(*text, localeName);
  }
  // Used for an empty locale name and when no formatter could be made for the given one. If this
  // fails as well, the result is an empty text and not an error.
  return formatSkeletons(icu::Locale("en_US"), wallClock).value_or(QString());
}

QString dateFormattingLocale(const QString& localeName) {
  // Cutting at both separators reads either spelling of a locale: "ar_EG" and "ar-EG" both give
  // "ar".
  const QString language = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
  // The ICU keyword asks for the digits 0 to 9 in languages whose locale data may choose others:
  // "ar_EG" becomes "ar_EG@numbers=latn", while "en_US" passes unchanged.
  if (language == u"ar" || language == u"ur" || language == u"hi") return localeName + QStringLiteral("@numbers=latn");
  return localeName;
}

QString inLanguagePunctuation(QString formatted, const QString& localeName) {
  const QString language = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
  // U+060C is the Arabic comma. Hindi shares the digit rule above but not this one, so its commas
  // stay as they are.
  if (language == u"ar" || language == u"ur") formatted.replace(QLatin1Char(','), QChar(0x060C));
  return formatted;
}

QString currentFormattingLocale() {
  const AppLocale locale = LocalizationScope::instance().locale();
  // Without a language code the result is "en", so callers get a usable name even when no locale
  // is set.
  if (locale.languageCode.isEmpty()) return QStringLiteral("en");
  return locale.toString();
}

PasswordHistoryEntry PasswordHistoryEntry::fromJson(const Json& entry) {
  PasswordHistoryEntry result;
  // An entry that is not an object gives an empty result instead of being dropped, so the sheet
  // still has one row for each entry it was given.
  if (!entry.is_object()) return result;
  if (const auto it = entry.find("password"); it != entry.end()) result.password = passwordText(*it);
  // A missing, zero or negative time leaves changedAt unset, and the row then shows no date rather
  // than one from 1970 or before.
  if (const auto changed = jsonInt(entry, "changedAt"); changed && *changed > 0) result.changedAt = changed;
  return result;
}

// --- PasswordHistorySheet ---

PasswordHistorySheet::PasswordHistorySheet(const AppLocalizations& catalogue, QList<Json> history,
                                           QString localeName, HistoryCopy copy,
                                           std::shared_ptr<TimerFactory> timers,
                                           std::shared_ptr<SensitiveScreens> screens, QWidget* parent)
    : QWidget(parent),
      _catalogue(catalogue),
      _localeName(std::move(localeName)),
      _copy(std::move(copy)),
      _timers(timers ? std::move(timers) : rootScope().readShared(timerFactoryProvider)),
      _hold(screens ? std::move(screens) : rootScope().readShared(sensitiveScreensProvider)) {
  setObjectName(QStringLiteral("password_history_sheet"));
  for (const Json& entry : history) _entries.append(PasswordHistoryEntry::fromJson(entry));
  if (!_copy) {
    // The lambda captures nothing, and its text and clipboard service live in the coroutine frame,
    // so a copy under way does not depend on the sheet or on the function object.
    _copy = [](QString text) -> QCoro::Task<> {
      const std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
      co_await clipboard->copy(std::move(text));
    };
  }

  const auto palette = KvThemeBuildContext::kv(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(8);

  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  auto* clock = new QLabel(this);
  clock->setPixmap(MaterialIcons::icon(u"history", 22, palette.accent()).pixmap(22, 22));
  titleRow->addWidget(clock);
  auto* title = new QLabel(_catalogue.passwordHistory(), this);
  title->setObjectName(QStringLiteral("history-title"));
  title->setFont(KvTypography::headline().toFont());
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  auto* description = new QLabel(_catalogue.addItemPasswordHistoryDescription(), this);
  description->setObjectName(QStringLiteral("history-description"));
  description->setWordWrap(true);
  description->setFont(KvTypography::bodySmall().toFont());
  description->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary())));
  column->addWidget(description);

  if (_entries.isEmpty()) {
    _empty = new QLabel(_catalogue.noPasswordHistory(), this);
    _empty->setObjectName(QStringLiteral("history-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary())));
    _empty->setMinimumHeight(80);
    column->addWidget(_empty);
    // No rows are made in this case, so the position-based accessors below give null for any
    // position.
    return;
  }

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("history-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 4, 0, 0);
  rows->setSpacing(10);
  for (int i = 0; i < _entries.size(); ++i) {
    const QString n = QString::number(i);
    Row row;
    row.box = new QWidget(list);
    row.box->setObjectName(QStringLiteral("history-entry-") + n);
    // A plain QWidget needs this attribute to draw the border that its style sheet describes.
    row.box->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one box, so the border is not passed on to the labels and buttons
    // inside it.
    row.box->setStyleSheet(QStringLiteral("#history-entry-%1 { border: 1px solid %2; border-radius: 12px; }")
                               .arg(n, colorCss(palette.separator())));
    auto* line = new QHBoxLayout(row.box);
    line->setContentsMargins(14, 10, 6, 10);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    // Without a time the row gets no date label at all, which is why refreshRow and dateLabel have
    // to cope with a null one.
    if (const auto changedAt = _entries[i].changedAt) {
      row.date = new QLabel(_catalogue.passwordChangedOn(formatItemTimestamp(*changedAt, _localeName)), row.box);
      row.date->setObjectName(QStringLiteral("history-date-") + n);
      row.date->setFont(KvTypography::caption(std::nullopt).withWeight(500).toFont());
      row.date->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary())));
      texts->addWidget(row.date);
    }
    row.password = new QLabel(row.box);
    row.password->setObjectName(QStringLiteral("history-password-") + n);
    row.password->setFont(KvTypography::mono(std::nullopt, KvMonoArgs{.fontSize = 15.0}).toFont());
    // Plain text keeps a password that looks like markup, such as "<b>x</b>", from being rendered
    // as formatting.
    row.password->setTextFormat(Qt::PlainText);
    row.password->setWordWrap(true);
    texts->addWidget(row.password);
    // Each row has its own label for the copied notice from the start; refreshRow shows it only
    // for the row copied last.
    row.copied = new QLabel(_catalogue.passwordCopiedToClipboard(), row.box);
    row.copied->setObjectName(QStringLiteral("history-copied-") + n);
    row.copied->setFont(KvTypography::caption(std::nullopt).toFont());
    row.copied->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(palette.accentText())));
    texts->addWidget(row.copied);
    line->addLayout(texts, 1);
    row.reveal = rowButton(row.box, QStringLiteral("history-reveal-") + n);
    // Capturing the position is enough, because rows are only added in this constructor and none
    // is removed or moved later.
    connect(row.reveal, &QToolButton::clicked, this, [this, i] { toggleReveal(i); });
    line->addWidget(row.reveal);
    row.copy = rowButton(row.box, QStringLiteral("history-copy-") + n);
    row.copy->setToolTip(_catalogue.copy());
    connect(row.copy, &QToolButton::clicked, this, [this, i] { copyEntry(i); });
    line->addWidget(row.copy);
    rows->addWidget(row.box);
    _rows.append(row);
    // Must come after the append, since refreshRow looks the row up in _rows and ignores positions
    // not yet there. It supplies the mask, the icons and the accessible names.
    refreshRow(i);
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
}

// Covers a sheet that is destroyed without its route having reported that it closed.
PasswordHistorySheet::~PasswordHistorySheet() { _hold.release(); }

QWidget* PasswordHistorySheet::entryBox(int position) const {
  return position >= 0 && position < _rows.size() ? _rows[position].box : nullptr;
}
QLabel* PasswordHistorySheet::dateLabel(int position) const {
  return position >= 0 && position < _rows.size() ? _rows[position].date : nullptr;
}
QLabel* PasswordHistorySheet::passwordLabel(int position) const {
  return position >= 0 && position < _rows.size() ? _rows[position].password : nullptr;
}
QLabel* PasswordHistorySheet::copiedLabel(int position) const {
  // Unlike the other accessors, this one gives null unless the row carries the copied mark at the
  // moment.
  if (position < 0 || position >= _rows.size() || _copied != position) return nullptr;
  return _rows[position].copied;
}
QToolButton* PasswordHistorySheet::revealButton(int position) const {
  return position >= 0 && position < _rows.size() ? _rows[position].reveal : nullptr;
}
QToolButton* PasswordHistorySheet::copyButton(int position) const {
  return position >= 0 && position < _rows.size() ? _rows[position].copy : nullptr;
}

// Draws a row from _revealed and _copied, so callers change that state first and then call this.
// Positions outside the list are ignored.
void PasswordHistorySheet::refreshRow(int position) {
  if (position < 0 || position >= _rows.size()) return;
  const Row& row = _rows[position];
  const auto palette = KvThemeBuildContext::kv(this);
  const bool revealed = _revealed.contains(position);
  // An empty _copied never equals a position, so without a recent copy no row is marked.
  const bool copied = _copied == position;
  // A fixed run of bullets, so the mask does not tell the length.
  row.password->setText(revealed ? _entries[position].password : kMask);
  row.copied->setVisible(copied);
  const QString revealTip = revealed ? _catalogue.uiHidePassword() : _catalogue.uiShowPassword();
  row.reveal->setIcon(MaterialIcons::icon(revealed ? u"visibility_off" : u"visibility", 20, palette.textSecondary()));
  row.reveal->setToolTip(revealTip);
  // Whose value: the date the row shows, when it has one.
  const QString whose = row.date != nullptr ? QStringLiteral(", ") + row.date->text() : QString();
  // Every row has the same two buttons, so the date is added to tell them apart when they are read
  // aloud. A row without a date gets the bare action.
  row.reveal->setAccessibleName(revealTip + whose);
  row.copy->setAccessibleName(_catalogue.copy() + whose);
  row.copy->setIcon(MaterialIcons::icon(copied ? u"check" : u"content_copy", 20,
                                        copied ? palette.success() : palette.textSecondary()));
  row.copy->setProperty("copiedMark", copied);
}

void PasswordHistorySheet::toggleReveal(int position) {
  if (position < 0 || position >= _entries.size()) return;
  // remove() returns false when the position was not in the set, and only then is it inserted, so
  // one line switches both ways.
  if (!_revealed.remove(position)) _revealed.insert(position);
  refreshRow(position);
  // The hold depends on the whole set, not on this row. With rows 0 and 2 revealed, hiding row 0
  // leaves {2} and the hold stays; hiding row 2 empties the set and ends it.
  _hold.update(!_revealed.isEmpty());
}

QCoro::Task<> PasswordHistorySheet::copyEntry(int position) {
  if (position < 0 || position >= _entries.size()) co_return;
  QPointer<PasswordHistorySheet> self(this);
  // A copy in the coroutine frame keeps the function object alive if the sheet is destroyed during
  // the wait.
  const HistoryCopy copy = _copy;
  co_await copy(_entries[position].password);
  // The sheet may have been closed while the copy ran, so no member may be touched before this
  // test.
  if (!self) co_return;
  // The mark is set only after the copy has finished, and just one row carries it, so the row that
  // had it before must be redrawn too.
  const std::optional<int> previous = _copied;
  _copied = position;
  if (previous && *previous != position) refreshRow(*previous);
  refreshRow(position);
  _markTimers.push_back(_timers->startSingleShot(kCopiedMarkMs, [self, position] {
    // The mark may have moved on since this timer was started. If row 0 is copied and then row 1,
    // the timer of row 0 finds 1 in _copied and leaves that mark alone.
    if (!self || self->_copied != position) return;
    // Reset before the redraw, because refreshRow reads _copied to decide whether to show the
    // mark.
    self->_copied.reset();
    self->refreshRow(position);
  }));
}

// Called when the route closes, which can be earlier than destruction. The destructor releases
// again, so a second release has to be harmless.
void PasswordHistorySheet::releaseHold() { _hold.release(); }

// Paints nothing, which leaves the background to what lies behind the sheet's content.
void PasswordHistorySheet::paintEvent(QPaintEvent*) {}

// --- AddItemMetadataCard ---

AddItemMetadataCard::AddItemMetadataCard(const AppLocalizations& catalogue, const VaultItem& storedRow,
                                         std::function<QList<Json>()> history, QWidget* parent)
    : QWidget(parent), _catalogue(catalogue), _history(std::move(history)) {
  setObjectName(QStringLiteral("add_item_metadata_card"));
  const auto palette = KvThemeBuildContext::kv(this);
  // Read once here, so both lines keep this locale for as long as the card exists.
  const QString locale = currentFormattingLocale();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 10, 12);
  row->setSpacing(10);
  auto* clock = new QLabel(this);
  clock->setPixmap(MaterialIcons::icon(u"schedule", 18, palette.textSecondary()).pixmap(18, 18));
  row->addWidget(clock, 0, Qt::AlignTop);

  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  const QString secondary = QStringLiteral("color: %1;").arg(colorCss(palette.textSecondary()));
  _updated = new QLabel(catalogue.lastUpdated(formatItemTimestamp(storedRow.updatedAt, locale)), this);
  _updated->setObjectName(QStringLiteral("metadata-updated"));
  _updated->setFont(KvTypography::mono(std::nullopt, KvMonoArgs{.fontSize = 12.0, .fontWeight = 500}).toFont());
  _updated->setStyleSheet(secondary);
  lines->addWidget(_updated);
  _created = new QLabel(catalogue.createdDate(formatItemTimestamp(storedRow.createdAt, locale)), this);
  _created->setObjectName(QStringLiteral("metadata-created"));
  _created->setFont(KvTypography::mono(std::nullopt, KvMonoArgs{.fontSize = 11.0}).toFont());
  _created->setStyleSheet(secondary);
  lines->addWidget(_created);
  row->addLayout(lines, 1);

  _chip = new QPushButton(catalogue.passwordHistory(), this);
  _chip->setObjectName(QStringLiteral("metadata-history-chip"));
  _chip->setIcon(MaterialIcons::icon(u"history", 16, palette.accentText()));
  _chip->setCursor(Qt::PointingHandCursor);
  _chip->setFlat(true);
  _chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 10px; "
                                      "padding: 6px 10px; }")
                           .arg(colorCss(palette.accentText()), colorCss(palette.accentTint())));
  connect(_chip, &QPushButton::clicked, this, [this] { showPasswordHistorySheet(); });
  row->addWidget(_chip, 0, Qt::AlignVCenter);
  // Sets the chip's first visibility, which depends on the history and not on the stored row.
  refresh();
}

// Asks the callback anew at each call, and hides the chip when there is no callback or no entry.
// The card does not watch the history, so the chip changes only when this runs.
void AddItemMetadataCard::refresh() {
  const bool any = _history && !_history().isEmpty();
  _chip->setVisible(any);
}

PasswordHistorySheet* AddItemMetadataCard::showPasswordHistorySheet() {
  // Fetched at the moment of opening, so the sheet shows the history as it is now and not as it
  // was when the chip was last refreshed. Without a callback the sheet opens with its empty
  // notice.
  const QList<Json> history = _history ? _history() : QList<Json>();
  // If _copy is empty, the sheet puts its own clipboard copy in its place.
  auto* sheet = new PasswordHistorySheet(_catalogue, history, currentFormattingLocale(), _copy);
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
  options.showGrabHandle = true;
  options.maxHeightFactor = 0.7;
  ui::SheetRoute* route = ui::SheetHost::showModalBottomSheet(this, sheet, options);
  // However the sheet closes, the privacy hold goes with it.
  QPointer<PasswordHistorySheet> guard(sheet);
  // The sheet is the receiver, so the connection ends if it is destroyed first; its destructor has
  // then released the hold already.
  connect(route, &ui::ModalRoute::closed, sheet, [guard] {
    if (guard) guard->releaseHold();
  });
  // The pointer is valid only while the sheet exists, so a caller that keeps it longer needs a
  // guard of its own.
  return sheet;
}

void AddItemMetadataCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto palette = KvThemeBuildContext::kv(this);
  // The fill is transparent, so only the rounded hairline is drawn and the page shows through the
  // card.
  KvBoxDecoration box{Qt::transparent, 12};
  box.borderColor = palette.separator();
  box.borderWidth = 0.5;
  box.paint(painter, QRectF(rect()));
}

}  // namespace kv
