/*
 * Builds the parts around a formatted field: an issue message that slides open, a wrapper that
 * reports a given height, a searchable country sheet and a date dialog. The country sheet keeps
 * its rows in _model: typing sets the query, rebuildList() copies the rows into the list, and a
 * click maps the item's index back to the model. The two show functions are coroutines that open a
 * route, suspend until it closes and turn its value into the result, null or nullopt when nothing
 * was chosen.
 */
#include "app/ui/parts/field_parts.h"

#include "app/ui/parts/dialog_button_layout.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/announce.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/text_line.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kv {
namespace {

constexpr int kIssueAnimationMs = 160;

// An icon button that paints nothing but its glyph, since paintEvent() does not call the base
// class. The 44 by 44 widget takes the clicks, so the target is larger than the drawing.
class GlyphToolButton final : public QToolButton {
 public:
  GlyphToolButton(KvGlyph glyph, double size, QWidget* parent) : QToolButton(parent), _glyph(glyph), _size(size) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(44, 44);
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  }
  // Set by the creator before the button is painted; the constructor gives it no colour.
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Centres the glyph: a size of 20 in the 44 square starts at 12, 12.
    const QPointF c = QRectF(rect()).center();
    paintGlyph(p, _glyph, QRectF(c.x() - _size / 2, c.y() - _size / 2, _size, _size), color);
  }

 private:
  KvGlyph _glyph;
  double _size;
};

// A country row: the name, the dial code beneath in the monospaced style, and a check mark when selected.
class CountryRowDelegate final : public QStyledItemDelegate {
 public:
  CountryRowDelegate(QWidget* owner) : QStyledItemDelegate(owner), _owner(owner) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // Rows with a dial code are taller to hold the second line. rebuildList() stores an empty
    // string for a country without one.
    return {100, index.data(Qt::UserRole + 1).toString().isEmpty() ? 48 : 56};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(_owner);
    // The view passes one painter from row to row, so the font, pen and brush changed here must be
    // put back.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(option.rect).adjusted(8, 2, -8, -2);
    // The hover state reaches the delegate because the sheet turns mouse tracking on for the list.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
      p->setPen(Qt::NoPen);
      p->setBrush(kv.accentTint());
      p->drawRoundedRect(r, 10, 10);
    }
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString dial = index.data(Qt::UserRole + 1).toString();
    const bool selected = index.data(Qt::UserRole + 2).toBool();
    // A selected row gives up 36 at the right: the check mark starts 30 from the edge, which
    // leaves 6 between it and the text.
    const QRectF text = r.adjusted(8, 0, selected ? -36 : -8, 0);
    const KvTextStyle body = KvTypography::body(std::nullopt);
    p->setFont(body.toFont());
    p->setPen(kv.textPrimary());
    if (dial.isEmpty()) {
      p->drawText(text, Qt::AlignVCenter | Qt::AlignLeading, title);
    } else {
      // The name hangs from the top of the row and the code stands on its bottom, each 7 in, so
      // neither line needs the other's height.
      p->drawText(text.adjusted(0, 7, 0, 0), Qt::AlignTop | Qt::AlignLeading, title);
      KvMonoArgs mono;
      mono.size = 13;
      p->setFont(KvTypography::mono(std::nullopt, mono).toFont());
      p->setPen(kv.textSecondary());
      p->drawText(text.adjusted(0, 0, 0, -7), Qt::AlignBottom | Qt::AlignLeft, dial);
    }
    if (selected) paintGlyph(*p, KvGlyph::check, QRectF(r.right() - 30, r.center().y() - 10, 20, 20), kv.accent());
    p->restore();
  }

 private:
  QWidget* _owner;
};

// Day numbers in ASCII digits in every language, as the date field under the picker and the pane write dates
// (the Arabic texts never use Arabic-Indic digits); the day names stay the language's own.
class AsciiDayNumbers final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    // Day cells carry an int and the day names a string, so names fall through to the base class
    // and stay in the given locale.
    if (value.typeId() == QMetaType::Int) return QString::number(value.toInt());
    return QStyledItemDelegate::displayText(value, locale);
  }
};

// The month grid asks for the room its rows really take. The calendar's own size hint reckons its rows from the
// font alone, while the theme's item padding makes them taller, so the last week was cut off at the bottom; and
// its columns from a narrow guess at the day names, which cut Bengali's Thursday ("বৃহস্পতি") to an ellipsis.
class FieldCalendar final : public QCalendarWidget {
 public:
  explicit FieldCalendar(QWidget* parent) : QCalendarWidget(parent) {
    // The grid and the year box are QCalendarWidget's own inner children, found by type. Each
    // lookup is checked, so a calendar without them still works, with its usual digits.
    if (auto* grid = findChild<QTableView*>()) grid->setItemDelegate(new AsciiDayNumbers(grid));
    if (auto* year = findChild<QSpinBox*>()) year->setLocale(QLocale::c());
    // The navigation bar writes the year in the locale's digits whenever it shows another month.
    connect(this, &QCalendarWidget::currentPageChanged, this, [this] { showAsciiYear(); });
    // The signal above comes only when the page changes, so the first page needs its own call.
    showAsciiYear();
  }
  // The calendar's own size hint is its minimum size hint.
  QSize minimumSizeHint() const override {
    QSize size = QCalendarWidget::minimumSizeHint();
    // The inner layout's total size counts the rows as the view really measures them, and
    // expandedTo() never makes the hint smaller.
    if (layout() != nullptr) size = size.expandedTo(layout()->totalSizeHint());
    if (const auto* grid = findChild<QTableView*>()) {
      const QFont font = grid->font();
      int widest = 0;
      for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        // Measures the seven short day names in the grid's font and keeps the widest, rounded up
        // so that a fraction of a pixel cannot cut it.
        widest = std::max(widest, int(std::ceil(ui::lineWidthOf(locale().dayName(day, QLocale::ShortFormat), font))));
      }
      // Room for the cell's padding on each side, as the grid's other columns have.
      const int columns = 7 * (widest + 2 * kDayNamePadding);
      // All seven columns get the width of the widest name: at 40 that is 7 * (40 + 16) = 392,
      // plus the frame on both sides.
      size.setWidth(std::max(size.width(), columns + 2 * grid->frameWidth()));
    }
    return size;
  }

 protected:
  void changeEvent(QEvent* event) override {
    QCalendarWidget::changeEvent(event);
    // showFieldDatePicker() sets the language after construction, which writes the year in that
    // locale's digits again.
    if (event->type() == QEvent::LocaleChange) showAsciiYear();
  }

 private:
  void showAsciiYear() {
    if (auto* button = findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"))) {
      button->setText(QString::number(yearShown()));
    }
  }

  static constexpr int kDayNamePadding = 8;
};

}  // namespace

// ---- FieldIssueLine ----

FieldIssueLine::FieldIssueLine(QWidget* parent) : QWidget(parent), _message(new QLabel(this)), _animation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("fieldIssueLine"));
  // A fixed vertical policy makes the line exactly as tall as sizeHint(), so the animated height
  // is what the field's layout uses.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4 + 14 + 6, 6, 4, 0);  // the glyph (14) and gap (6) are painted in the margin
  _message->setWordWrap(true);
  // The message is what the reader is told, and only while there is one: the line itself is shown with every
  // field, and a notice shown empty would be announced as silence.
  ui::makeAnnouncedLine(_message);
  row->addWidget(_message, 1, Qt::AlignTop);
  // Hidden from the start, as setIssue() reads this state to tell a first message from a replaced
  // one.
  _message->hide();
  _animation->setDuration(kIssueAnimationMs);
  // Each step stores the height and calls updateGeometry(), so the surrounding layout moves the
  // content below along with it.
  connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _shownHeight = v.toDouble();
    updateGeometry();
  });
  restyle();
}

// Puts the severity before the message, as in "Error: ...", because the colour and glyph that show
// it are lost on a screen reader. Empty when there is no issue.
QString FieldIssueLine::semanticLabel() const {
  if (!_issue) return {};
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const QString kind = _issue->blocking ? l10n.error() : l10n.fieldUiWarning();
  return kind + QStringLiteral(": ") + FieldFormatL10n::fieldIssueMessage(fieldFormatMessages(l10n), *_issue);
}

void FieldIssueLine::setIssue(std::optional<FieldIssue> issue) {
  // The same issue set again is neither announced a second time nor does it restart the animation,
  // so callers may set it on every edit.
  if (issue == _issue) return;
  _issue = std::move(issue);
  // Read before show() below changes it.
  const bool wasShown = !_message->isHidden();
  if (_issue) {
    _message->setText(FieldFormatL10n::fieldIssueMessage(fieldFormatMessages(catalogueOrEnglish(this)), *_issue));
    _message->setObjectName(QStringLiteral("field-issue-") + fieldIssueCodeName(_issue->code));
    // Named before it shows: showing is what makes the reader speak it.
    _message->setAccessibleName(semanticLabel());
    _message->show();
    // Already shown, it tells the new issue anew.
    if (wasShown) ui::sayLineShown(_message);
  } else {
    _message->hide();
    _message->clear();
    _message->setAccessibleName(QString());
    _message->setObjectName(QString());
  }
  setProperty("kvLiveRegion", _issue.has_value());
  // Has to come before targetHeight(): the caption style set here decides how the message wraps.
  restyle();
  const double target = targetHeight();
  // The new run starts from the height reached so far, so an issue that changes in mid-slide does
  // not make the line jump.
  _animation->stop();
  // An unseen line, or one under reduced motion, takes its final height at once.
  if (ui::reduceMotion() || !isVisible()) {
    _shownHeight = target;
    updateGeometry();
  } else {
    _animation->setStartValue(_shownHeight);
    _animation->setEndValue(target);
    _animation->start();
  }
  update();
}

int FieldIssueLine::targetHeight() const {
  if (!_issue) return 0;
  // 28 is the row's side margins, 24 and 4. Before the first layout the width may be 0, so 320
  // stands in, and 40 is the least width the text is measured at.
  const int w = std::max(40, (width() > 0 ? width() : 320) - 28);
  // Adds the top margin of 6 and allows at least 16 for the text: a message 15 high gives 22.
  return 6 + std::max(16, _message->heightForWidth(w));
}

// Rounds up, so a fractional height in mid-animation does not cut the last pixel row. The width of
// 0 leaves the width to the parent's layout.
QSize FieldIssueLine::sizeHint() const { return {0, static_cast<int>(std::ceil(_shownHeight))}; }

void FieldIssueLine::restyle() {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // With no issue this picks the caution colour, which is not seen because the label is hidden.
  const QColor c = _issue && _issue->blocking ? kv.dangerText() : kv.cautionText();
  styleLabel(_message, KvTypography::caption(std::nullopt), c);
  update();
}

void FieldIssueLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event->type())) restyle();
}

void FieldIssueLine::paintEvent(QPaintEvent*) {
  if (!_issue || _shownHeight <= 0) return;
  QPainter p(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const QColor c = _issue->blocking ? kv.dangerText() : kv.cautionText();
  // The glyph spans 4 to 18 across, which leaves the gap of 6 before the text at 24. These numbers
  // must change together with the row's left margin.
  paintGlyph(p, _issue->blocking ? KvGlyph::errorCircle : KvGlyph::warningTriangle, QRectF(4, 6 + 2, 14, 14), c);
}

// ---- MinIntrinsicHeight ----

MinIntrinsicHeight::MinIntrinsicHeight(double height, QWidget* child, QWidget* parent)
    : QWidget(parent), _height(height) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Keeps the layout from setting the child's minimum size on this widget.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  if (child) layout->addWidget(child);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize MinIntrinsicHeight::sizeHint() const { return {0, static_cast<int>(std::ceil(_height))}; }

// ---- Country picker ----

CountryPickerSheet::CountryPickerSheet(const CountryRecord* current, QString languageCode, QWidget* parent)
    : QWidget(parent),
      _model(current ? std::optional<QString>(current->code) : std::nullopt, languageCode),
      _languageCode(std::move(languageCode)) {
  setObjectName(QStringLiteral("countryPickerSheet"));
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 8, 4, 4);
  auto* title = new QLabel(l10n.fieldFmtCountryPickerTitle(), this);
  title->setObjectName(QStringLiteral("countryPickerTitle"));
  ui::markHeading(title);
  styleLabel(title, KvTypography::headline(), kv.textPrimary());
  header->addWidget(title, 1);
  auto* close = new GlyphToolButton(KvGlyph::close, 20, this);
  close->setObjectName(QStringLiteral("countryPickerClose"));
  // GlyphToolButton paints with this colour, so it has to be set here.
  close->color = kv.textSecondary();
  close->setToolTip(QObject::tr("Close"));
  // The button has no text, so a reader needs the name.
  close->setAccessibleName(close->toolTip());
  // The sheet does not close itself: it emits closeRequested or picked, and
  // showCountryPickerSheet() closes the route.
  connect(close, &QToolButton::clicked, this, &CountryPickerSheet::closeRequested);
  header->addWidget(close);
  column->addLayout(header);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 8);
  _search = new QLineEdit(this);
  _search->setObjectName(QStringLiteral("countryPickerSearch"));
  _search->setPlaceholderText(l10n.fieldFmtCountrySearch());
  _search->setAccessibleName(l10n.fieldFmtCountrySearch());
  _search->setClearButtonEnabled(true);
  ui::nameClearButton(_search, l10n.fieldUiClearValue());
  // Makes room for the lens, which covers 12 to 30: the 12 of padding and these 26 start the text
  // near 38.
  _search->setTextMargins(26, 0, 0, 0);
  _search->setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; border: 0.5px solid %2; border-radius: 10px; padding: 12px; %3 }")
          .arg(kv.surface().name(QColor::HexArgb), kv.separator().name(QColor::HexArgb),
               KvTypography::body(kv.textPrimary()).toStyleSheet()));
  auto* lens = new QLabel(_search);
  // Drawn at the screen's pixel ratio to stay sharp: at a ratio of 2 the 18 by 18 lens has 36 by
  // 36 pixels.
  QPixmap lensPixmap(QSize(18, 18) * devicePixelRatioF());
  lensPixmap.setDevicePixelRatio(devicePixelRatioF());
  lensPixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the label.
    QPainter p(&lensPixmap);
    paintGlyph(p, KvGlyph::search, QRectF(0, 0, 18, 18), kv.textSecondary());
  }
  lens->setPixmap(lensPixmap);
  lens->setGeometry(12, 0, 18, 18);
  // A click on the lens goes through to the search field and focuses it.
  lens->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(_search, &QLineEdit::textChanged, this, [this, lens](const QString& text) {
    lens->move(12, (_search->height() - 18) / 2);
    _model.setQuery(text);
    rebuildList();
  });
  searchRow->addWidget(_search);
  column->addLayout(searchRow);

  _list = new QListWidget(this);
  _list->setObjectName(QStringLiteral("countryPickerList"));
  _list->setFrameShape(QFrame::NoFrame);
  _list->setItemDelegate(new CountryRowDelegate(this));
  _list->setMouseTracking(true);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows are 48 or 56 high, so the view must not measure one and use it for all.
  _list->setUniformItemSizes(false);
  _list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));
  connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const int row = _list->row(item);
    // The item's index is also the model's, since rebuildList() adds one item per row in the same
    // order. Any filter or sort on the list alone would pick the wrong country.
    if (row >= 0 && row < static_cast<int>(_model.rows().size())) emit picked(_model.rows()[row].country);
  });
  // Sends a single click down the same path as Enter, so one click picks a country.
  connect(_list, &QListWidget::itemClicked, _list, &QListWidget::itemActivated);
  column->addWidget(_list, 1);

  _noMatch = new QLabel(l10n.fieldUiNoCountryMatch(), this);
  _noMatch->setObjectName(QStringLiteral("countryPickerNoMatch"));
  _noMatch->setAlignment(Qt::AlignCenter);
  _noMatch->setWordWrap(true);
  _noMatch->setContentsMargins(24, 24, 24, 24);
  styleLabel(_noMatch, KvTypography::bodySmall(), kv.textSecondary());
  column->addWidget(_noMatch, 1);
  // Fills the list for the empty query; _list and _noMatch must both exist by now.
  rebuildList();
  // The search field has its real height only after layout, so the lens is centred on the next
  // turn of the event loop. With the lens as context, the call is dropped if the sheet is gone by
  // then.
  QTimer::singleShot(0, lens, [this, lens] { lens->move(12, (_search->height() - 18) / 2); });
}

void CountryPickerSheet::rebuildList() {
  _list->clear();
  for (const CountryPickerRow& row : _model.rows()) {
    // Passing the list as parent appends the item and gives the list ownership, so clear() above
    // deletes the old ones.
    auto* item = new QListWidgetItem(row.title, _list);
    item->setData(Qt::UserRole, row.objectName);
    item->setData(Qt::UserRole + 1, row.subtitle.value_or(QString()));
    // Marks the country chosen earlier, for the check mark. It is kept apart from the list's own
    // selection, which the next line leaves off.
    item->setData(Qt::UserRole + 2, row.selected);
    item->setSelected(false);
    if (row.selected) _list->scrollToItem(item, QAbstractItemView::PositionAtCenter);
  }
  // The list and the message take the same place in the column, so exactly one of them is shown.
  _list->setVisible(!_model.noMatch());
  _noMatch->setVisible(_model.noMatch());
}

void CountryPickerSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), KvThemeBuildContext::kv(this).background());
}

QCoro::Task<const CountryRecord*> showCountryPickerSheet(QWidget* context, const CountryRecord* current) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  const AppLocalizations* l10n = AppLocalizations::of(context);
  // Falls back to English when the context has no catalogue.
  const QString language = l10n ? l10n->localeName : QStringLiteral("en");
  auto* sheet = new CountryPickerSheet(current, language);
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme(), true);
  options.showGrabHandle = true;
  options.heightFactor = 0.85;
  // Captured by reference below. It lives in the coroutine's frame, which lasts through the wait,
  // so the handler can still write to it.
  const CountryRecord* picked = nullptr;
  ui::SheetRoute* route = ui::SheetHost::showModalBottomSheet(context, sheet, options);
  QObject::connect(sheet, &CountryPickerSheet::picked, route, [route, &picked](const CountryRecord* c) {
    // Stored before close(), since closing is what lets the wait below finish and read it.
    picked = c;
    route->close(QVariant(true));
  });
  // Closes without a value, which toBool() below reads as false, so the caller gets null.
  QObject::connect(sheet, &CountryPickerSheet::closeRequested, route, [route] { route->close(); });
  sheet->searchField()->setFocus();
  // Holding the shared result here keeps it alive through the wait, even if the route goes first.
  const std::shared_ptr<ui::RouteResult> result = route->result();
  const QVariant value = co_await result;
  co_return value.toBool() ? picked : nullptr;
}

// ---- Date picker ----

QCoro::Task<std::optional<QDate>> showFieldDatePicker(QWidget* context, std::optional<QDate> initial) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  const KvSemanticColors kv(dark);
  const QDate start = FieldDatePickerRange::initialDate(initial, QDate::currentDate());
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("fieldDatePicker"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 12);
  auto* calendar = new FieldCalendar(content);
  calendar->setObjectName(QStringLiteral("fieldDatePickerCalendar"));
  // Month and day names in the program's language, not the machine's.
  calendar->setLocale(QLocale(catalogueOrEnglish(context).localeName));
  // The range is set before the date: QCalendarWidget keeps the selection within its range, so a
  // range set later could move it.
  calendar->setMinimumDate(FieldDatePickerRange::firstDate());
  calendar->setMaximumDate(FieldDatePickerRange::lastDate());
  calendar->setSelectedDate(start);
  calendar->setGridVisible(false);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar->setStyleSheet(QStringLiteral("QCalendarWidget QWidget { alternate-background-color: %1; }"
                                         "QCalendarWidget QAbstractItemView { selection-background-color: %2;"
                                         " selection-color: white; border-radius: 10px; }")
                              .arg(kv.surface().name(QColor::HexArgb), kv.accent().name(QColor::HexArgb)));
  column->addWidget(calendar);
  // Has no parent yet; addLayout() below hands it to the column.
  auto* buttons = new DialogButtonLayout;
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  // The calendar's month arrows show only an icon: a reader hears where they go, and the dialog by its purpose.
  content->setAccessibleName(l10n.fieldFmtPickDate());
  const std::pair<const char*, QString> arrows[] = {{"qt_calendar_prevmonth", l10n.fieldFmtPreviousMonth()},
                                                    {"qt_calendar_nextmonth", l10n.fieldFmtNextMonth()}};
  // The arrows are found by the names Qt gives them inside the calendar; one that is not found is
  // skipped.
  for (const auto& [key, name] : arrows) {
    if (auto* arrow = calendar->findChild<QToolButton*>(QString::fromLatin1(key))) {
      arrow->setToolTip(name);
      arrow->setAccessibleName(name);
    }
  }
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("fieldDatePickerCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  auto* ok = new QPushButton(l10n.ok(), content);
  ok->setObjectName(QStringLiteral("fieldDatePickerOk"));
  AppTheme::setButtonKind(ok, KvButtonKind::text);
  // The order matters: DialogButtonLayout puts the last button added at the trailing edge, or on
  // top when stacked, so OK goes in last.
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  column->addLayout(buttons);
  ui::DialogOptions options = themedDialogOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
  // As wide as the language's day names need, where the window has the room.
  options.maxWidth = std::max(options.maxWidth, double(content->sizeHint().width()));
  ui::DialogRoute* route = ui::DialogHost::showDialog(context, content, options);
  // Closing without a value leaves an invalid QVariant, which ends as nullopt below.
  QObject::connect(cancel, &QPushButton::clicked, route, [route] { route->close(); });
  // Reads the date at the click, so it is the day selected last and not the one the dialog opened
  // with.
  QObject::connect(ok, &QPushButton::clicked, route, [route, calendar] { route->close(calendar->selectedDate()); });
  // Activating a day, as with Enter or a double click, accepts it without OK.
  QObject::connect(calendar, &QCalendarWidget::activated, route, [route](QDate d) { route->close(d); });
  const std::shared_ptr<ui::RouteResult> result = route->result();
  const QVariant value = co_await result;
  // Tells a dismissed dialog from a chosen day: a close without a date yields nullopt, never an
  // invalid QDate made from an empty value.
  if (!value.isValid() || !value.canConvert<QDate>()) co_return std::nullopt;
  co_return value.toDate();
}

}  // namespace kv
