/*
 * Ranks and shows the results of two keyboard-driven overlays. Typing in the field resets the
 * selection and calls the virtual _rebuild, which asks DeskTitleOrder for row indexes into the
 * host's item list and turns them into result rows. Keys arrive through an event filter on the
 * field: _takes claims them from the window's shortcuts, then _onKey moves the selection or calls
 * a callback. rows_ and results_ are both indexed by selectedIndex_, so a build must fill them in
 * the same order. The row indexes fit the item list of the last build, so followItems has to run
 * after that list changes.
 */
#include "app/features/desktop_shell/desk_overlays.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/core/display_text.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"

namespace kv {

// ---- results ----

void DeskTitleOrder::_follow(const VaultDesktopHost& host) {
  const QList<VaultItem>& items = host.items();
  // The keys are kept only while revision, list address and length all agree. The address is
  // compared and never read through, so a pointer to a list that has gone does no harm here.
  if (revision_ == host.itemsRevision() && items_ == &items && keys_.size() == std::size_t(items.size())) return;
  revision_ = host.itemsRevision();
  items_ = &items;
  keys_.clear();
  keys_.reserve(std::size_t(items.size()));
  // Keys are stored in list order, so a host row number is also the index of its key; the
  // comparison in top depends on that.
  for (const VaultItem& item : items) keys_.push_back(item.title.toLower());
}

// Refreshes the keys, gathers the candidate rows and then orders just the first few. The result
// holds row numbers, not items, and is valid only for the list the host holds at the time of the
// call.
QList<qsizetype> DeskTitleOrder::top(const VaultDesktopHost& host, const QString& query, int limit) {
  _follow(host);
  QList<qsizetype> rows;
  if (query.trimmed().isEmpty()) {
    rows.resize(qsizetype(keys_.size()));
    // A blank query skips the host's search: the candidates are simply 0, 1, 2 and so on, one for
    // each key.
    std::iota(rows.begin(), rows.end(), qsizetype(0));
  } else {
    rows = host.searchedRows(query);
  }
  // Keeps the partial sort inside the list. Three matches with a limit of 8 give 3, and a negative
  // limit gives 0 and so an empty result.
  const qsizetype kept = std::min<qsizetype>(std::max(limit, 0), rows.size());
  // Only the first few are wanted: a partial sort of the matches, never a sort of the whole list.
  std::partial_sort(rows.begin(), rows.begin() + kept, rows.end(), [this](qsizetype a, qsizetype b) {
    // Both sides are already lower-cased, so a plain code unit comparison is enough and no text is
    // converted during the sort.
    const int c = QString::compare(keys_[std::size_t(a)], keys_[std::size_t(b)], Qt::CaseSensitive);
    // Equal titles fall back to list order. std::partial_sort is not stable, so without this two
    // items titled "Mail" at rows 3 and 7 could swap places between keystrokes.
    return c != 0 ? c < 0 : a < b;
  });
  // Past the first `kept` places the rows are in no useful order, so they are cut off.
  rows.resize(kept);
  return rows;
}

// Puts item matches first and command matches after them, each with its own cap. Empty text gives
// up to 5 items and 6 commands; "ma" gives up to 8 items and 12 commands; "> Lock" becomes "lock"
// and gives up to 12 commands and no items.
QList<DeskPaletteEntry> deskPaletteResults(const VaultDesktopHost& host, DeskTitleOrder& order,
                                           const QList<DeskCommand>& commands, const QString& text) {
  QString query = text.trimmed();
  // Tested after trimming, so spaces before the ">" do not turn the command search into an item
  // search.
  const bool commandsOnly = query.startsWith(QLatin1Char('>'));
  if (commandsOnly) query = query.mid(1);
  query = query.trimmed().toLower();
  QList<DeskPaletteEntry> out;
  if (!commandsOnly) {
    for (qsizetype row : order.top(host, query, query.isEmpty() ? 5 : 8)) out.append({row, -1});
  }
  // The condition covers both tests before the "?": a lone ">" leaves an empty query but still
  // lists up to 12 commands.
  const int cap = !query.isEmpty() || commandsOnly ? 12 : 6;
  int kept = 0;
  // Commands keep the order of the given list and the scan stops at the cap, so earlier commands
  // win when many match.
  for (int i = 0; i < commands.size() && kept < cap; ++i) {
    const DeskCommand& c = commands.at(i);
    // An empty query matches everything; otherwise the text may stand anywhere in the title or the
    // hint.
    if (query.isEmpty() || c.title.toLower().contains(query) || c.hint.toLower().contains(query)) {
      out.append({std::nullopt, i});
      ++kept;
    }
  }
  return out;
}

QList<qsizetype> deskQuickAccessResults(const VaultDesktopHost& host, DeskTitleOrder& order, const QString& text) {
  return order.top(host, text.trimmed(), 6);
}

// ---- shared parts ----

namespace {

// The floating panel's surface: a rounded, outlined rectangle painted by hand, with the corners
// left unpainted so the scrim shows there.
class OverlayPanel final : public QWidget {
 public:
  explicit OverlayPanel(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("desk_overlay_panel")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-px outline on whole pixels; on the bare rectangle half of
    // the line would fall outside the widget and be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, pal.surface());
    p.setPen(QPen(pal.line(), 1));
    p.drawPath(path);
  }
  // Clicks on the panel never reach the scrim.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

QLabel* mutedLabel(const QString& text, double size, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps a label from reading markup: a "<b>" in the text is shown as typed.
  label->setTextFormat(Qt::PlainText);
  label->setFont(DeskText::base(size));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(DeskPalette::of(parent).textMuted().name()));
  return label;
}

QLabel* sectionTitle(const QString& label, QWidget* parent) {
  auto* title = new QLabel(label.toUpper(), parent);
  title->setObjectName(QStringLiteral("desk_overlay_section"));
  title->setTextFormat(Qt::PlainText);
  // The font is chosen from the upper-cased text the label really shows, not from the text passed
  // in.
  title->setFont(DeskText::section(title->text()));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(DeskPalette::of(parent).textMuted().name()));
  title->setContentsMargins(14, 10, 14, 4);
  ui::markHeading(title);
  return title;
}

// The key hints, flowing in lines: 14 between pairs, 6 between lines.
class FlowFooter final : public QWidget {
 public:
  FlowFooter(const QList<std::pair<QString, QString>>& pairs, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desk_overlay_footer"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets the panel's column ask for a height that depends on the width, which is how a wrapped
    // footer gets its second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const auto& [key, text] : pairs) {
      auto* pair = new QWidget(this);
      auto* row = new QHBoxLayout(pair);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(5);
      row->addWidget(new DeskKbd(key, false, pair));
      QLabel* label = mutedLabel(text, 11, pair);
      label->setObjectName(QStringLiteral("desk_overlay_footer_text"));
      row->addWidget(label);
      pairs_.append(pair);
    }
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return _flow(width, false); }
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }
  // A minimum width of 0 lets the footer shrink with a narrow panel, since its pairs can wrap.
  QSize minimumSizeHint() const override { return {0, heightForWidth(360)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { _flow(width(), true); }

 private:
  // Measures and places with the same loop, so the height reported to the layout matches where the
  // pairs land. At width 360 there is room for 332: three pairs 120 wide start at 0, 134 and 268,
  // and as 268 + 120 passes 332 the third moves to a new line. With pairs 20 high the result is 9
  // + 20 + 6 + 20 + 9 = 64.
  int _flow(int width, bool place) const {
    // Takes off the 14 at either side; at least 1 remains, so a very narrow width never gives a
    // negative size.
    const int room = std::max(width - 28, 1);
    int x = 0;
    int y = 9;
    int lineHeight = 0;
    for (QWidget* pair : pairs_) {
      const QSize size = pair->sizeHint();
      // The first pair of a line never wraps, even when it is wider than the room. Otherwise it
      // would leave an empty line above it; it is narrowed to the room below instead.
      if (x > 0 && x + size.width() > room) {
        x = 0;
        y += lineHeight + 6;
        lineHeight = 0;
      }
      if (place) pair->setGeometry(14 + x, y, std::min(size.width(), room), size.height());
      x += size.width() + 14;
      lineHeight = std::max(lineHeight, size.height());
    }
    return y + lineHeight + 9;
  }
  QList<QWidget*> pairs_;
};

// A 1-px line in the palette's line colour.
QWidget* hairline(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, DeskPalette::of(parent).line());
  line->setPalette(p);
  // A plain QWidget does not fill itself with its palette's Window colour unless this is on, and
  // the line would be invisible.
  line->setAutoFillBackground(true);
  return line;
}

QLabel* emptyText(QWidget* parent) {
  QLabel* label = mutedLabel(catalogueOrEnglish(parent).deskNoResults(), 13, parent);
  label->setObjectName(QStringLiteral("desk_overlay_empty"));
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(28, 28, 28, 28);
  return label;
}

QWidget* commandTile(const QString& icon, QWidget* parent) {
  const DeskPalette pal = DeskPalette::of(parent);
  auto* tile = new QLabel(parent);
  tile->setFixedSize(32, 32);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(deskGlyph(icon, 16, pal.textMuted()).pixmap(16, 16));
  // HexArgb keeps the alpha of the hover fill; the default name format would drop it and paint the
  // tile opaque.
  tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(pal.hoverFill().name(QColor::HexArgb)));
  return tile;
}

}  // namespace

// Builds the panel and its column but gives the frame itself no layout: the panel is placed by
// _placePanel, on a resize and whenever the panel's contents ask for a new layout.
DeskOverlayFrame::DeskOverlayFrame(int maxWidth, QWidget* parent) : QWidget(parent), maxWidth_(maxWidth) {
  panel_ = new OverlayPanel(this);
  column_ = new QVBoxLayout(panel_);
  // One pixel on each side keeps the contents off the outline that the panel paints.
  column_->setContentsMargins(1, 1, 1, 1);
  column_->setSpacing(0);
  auto* shadow = new QGraphicsDropShadowEffect(panel_);
  shadow->setBlurRadius(60);
  shadow->setOffset(0, 20);
  shadow->setColor(QColor(0, 0, 0, 90));
  panel_->setGraphicsEffect(shadow);
  panel_->installEventFilter(this);
}

void DeskOverlayFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, DeskPalette::of(this).isDark ? 89 : 46));
}

void DeskOverlayFrame::mousePressEvent(QMouseEvent* event) {
  // Accepted on the panel's surroundings too, so a click on the scrim does not travel on to the
  // parent widget.
  event->accept();
  if (!panel_->geometry().contains(event->position().toPoint()) && onDismiss) onDismiss();
}

void DeskOverlayFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placePanel();
}

bool DeskOverlayFrame::eventFilter(QObject* watched, QEvent* event) {
  // A change of rows posts a LayoutRequest to the panel. No layout manages the panel from outside,
  // so its height would stay as it was without this. The event is passed on, so the panel's own
  // layout still runs.
  if (watched == panel_ && event->type() == QEvent::LayoutRequest) _placePanel();
  return QWidget::eventFilter(watched, event);
}

// Centres the panel 90 below the top and keeps 16 free at the sides and the bottom. In a frame of
// 1000 by 700 with a maximum of 640 the panel is 640 wide at x 180 and at most 594 high; in a
// frame 500 wide it is 468 wide at x 16.
void DeskOverlayFrame::_placePanel() {
  const int width = std::max(0, std::min(maxWidth_, this->width() - 32));
  const int room = std::max(0, height() - 90 - 16);
  // The footer's height depends on the width, so the column is asked for its height at the final
  // width; a plain size hint would not know how the footer wraps there.
  const int wanted = column_->hasHeightForWidth() ? column_->totalHeightForWidth(width) : panel_->sizeHint().height();
  panel_->setGeometry((this->width() - width) / 2, 90, width, std::min(wanted, room));
}

DeskResultRow::DeskResultRow(QWidget* leading, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), shownSubtitle_(userTextForDisplay(subtitle)) {
  // An entry of the results list, which the keyboard chooses while it stays in the search line.
  ui::setAccessibleRole(this, QAccessible::ListItem);
  // Without tracking, moves arrive only while a button is held, and onHover would never run for a
  // pointer that merely passes over.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 7, 14, 7);
  row->setSpacing(10);
  leading->setParent(this);
  // The row handles the mouse as one area: its parts let moves and clicks through, so a click on
  // the avatar or tile counts as one on the row.
  leading->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(leading);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  const DeskPalette pal = DeskPalette::of(parent);
  // An item's title and user name are the user's own: their direction controls show as marks.
  const QString shownTitle = userTextForDisplay(title);
  auto* head = deskElidedLabel(shownTitle, this);
  head->setObjectName(QStringLiteral("desk_result_title"));
  head->setFont(DeskText::base(13, 600));
  head->setStyleSheet(QStringLiteral("color: %1;").arg(pal.text().name()));
  texts->addWidget(head);
  // With no subtitle no second label is made, so the title stands alone in the height of the row.
  if (!subtitle.isEmpty()) {
    auto* sub = deskElidedLabel(shownSubtitle_, this);
    sub->setObjectName(QStringLiteral("desk_result_subtitle"));
    sub->setFont(DeskText::base(11.5));
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(pal.textMuted().name()));
    texts->addWidget(sub);
  }
  row->addLayout(texts, 1);
  trailing_ = mutedLabel(QString(), 11, this);
  trailing_->setObjectName(QStringLiteral("desk_result_trailing"));
  trailing_->hide();
  row->addWidget(trailing_);
  for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The spoken name joins both lines, as in "Mail, anna", or is the title alone when there is no
  // subtitle.
  name_ = subtitle.isEmpty() ? shownTitle : shownTitle + QStringLiteral(", ") + shownSubtitle_;
  _announce();
}

DeskResultRow::~DeskResultRow() {
  // The labels and the accessible name go with the row: the texts they share are overwritten in place.
  wipeEveryCopy(shownSubtitle_);
  wipeEveryCopy(name_);
}

void DeskResultRow::setSelected(bool selected) {
  // _markSelected calls this on every row, so the early return limits announcing and repainting to
  // the rows whose state changed.
  if (selected == selected_) return;
  selected_ = selected;
  _announce();
  update();
}

void DeskResultRow::setTrailing(const QString& text) {
  trailing_->setText(text);
  // A hidden label takes no room in the layout, so the title gets the full width when there is no
  // trailing text.
  trailing_->setVisible(!text.isEmpty());
}

void DeskResultRow::_announce() {
  setAccessibleName(name_);
  ui::setAccessibleSelected(this, selected_);
}

void DeskResultRow::paintEvent(QPaintEvent*) {
  // An unselected row paints nothing and lets the surface behind it show.
  if (!selected_) return;
  QPainter p(this);
  p.fillRect(rect(), DeskPalette::of(this).selectionFill());
}

void DeskResultRow::mouseMoveEvent(QMouseEvent* event) {
  if (onHover) onHover();
  QWidget::mouseMoveEvent(event);
}

// A tap is a left-button release inside the row, so pressing and then dragging off cancels it.
// Nothing of the row is touched after the tap has run, because the row may no longer exist.
void DeskResultRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
    event->accept();
    // The tap may close the overlay that holds the row.
    std::function<void()> tap = onTap;
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// Builds the fixed parts from top to bottom: search line, hairline, body, hairline, footer. The
// body stays empty here: _rebuild is pure virtual at this point, so each subclass calls it at the
// end of its own constructor, once its members are set.
DeskOverlayBase::DeskOverlayBase(const QString& key, int maxWidth, const QString& glyph, const QString& hint,
                                 const QList<std::pair<QString, QString>>& pairs, QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  // The focus wrapper takes no focus itself: the field holds it.
  setFocusPolicy(Qt::NoFocus);
  frame_ = new DeskOverlayFrame(maxWidth, this);
  // onClose is looked up at the time of the click, so it can be assigned after construction.
  frame_->onDismiss = [this] {
    if (onClose) onClose();
  };
  QWidget* panel = frame_->panel();
  const DeskPalette pal = DeskPalette::of(parent);
  auto* input = new QWidget(panel);
  input->setObjectName(key + QStringLiteral("_input"));
  input->setFixedHeight(53);
  auto* irow = new QHBoxLayout(input);
  irow->setContentsMargins(14, 0, 14, 0);
  irow->setSpacing(10);
  auto* icon = new QLabel(input);
  icon->setPixmap(deskGlyph(glyph, 18, pal.textMuted()).pixmap(18, 18));
  ui::hideFromAccessibility(icon);
  irow->addWidget(icon);
  field_ = new QLineEdit(input);
  field_->setObjectName(key + QStringLiteral("_field"));
  field_->setFrame(false);
  field_->setFont(DeskText::base(16));
  field_->setPlaceholderText(hint);
  field_->setAccessibleName(hint);
  QPalette fp = field_->palette();
  fp.setColor(QPalette::Text, pal.text());
  fp.setColor(QPalette::PlaceholderText, pal.textMuted());
  fp.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(fp);
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  field_->installEventFilter(this);
  irow->addWidget(field_, 1);
  irow->addWidget(new DeskKbd(QStringLiteral("Esc"), false, input));
  frame_->column()->addWidget(input);
  frame_->column()->addWidget(hairline(panel));
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  frame_->column()->addLayout(body_);
  frame_->column()->addWidget(hairline(panel));
  frame_->column()->addWidget(new FlowFooter(pairs, panel));
  connect(field_, &QLineEdit::textChanged, this, [this] {
    // The old index pointed into another result list, so a new text starts again at the first
    // result. This must come before _rebuild, which marks the selected row.
    selectedIndex_ = 0;
    _rebuild();
  });
}

void DeskOverlayBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frame is in no layout, so it is stretched by hand; its own resize then places the panel.
  frame_->setGeometry(rect());
}

bool DeskOverlayBase::_takes(const QKeyEvent& event) const {
  switch (event.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return true;
    default:
      return false;
  }
}

// A claimed key passes here twice. Accepting the ShortcutOverride makes Qt deliver the key as an
// ordinary KeyPress instead of firing a shortcut, and that press then goes to _onKey. A key added
// to _onKey therefore belongs in _takes as well. Keys that _onKey refuses go on to the field as
// typing.
bool DeskOverlayBase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::ShortcutOverride &&
      _takes(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The overlay holds the keyboard while it is open: its field is its only stop, so Tab stays there.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      key->accept();
      return true;
    }
    if (_onKey(key)) {
      key->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DeskOverlayBase::followItems() {
  // Cheap enough to call often: it compares two numbers and builds only on a difference. The typed
  // text stays, and _beginRows keeps the selection within the new count.
  if (_sources() != built_) _rebuild();
}

bool DeskOverlayBase::_closeOrStep(int key, int count) {
  if (key == Qt::Key_Escape) {
    if (onClose) onClose();
    return true;
  }
  if (key != Qt::Key_Down && key != Qt::Key_Up) return false;
  // The selection stops at the ends and does not wrap: with 3 results, Down at index 2 stays at 2.
  // With no results both bounds are 0, which keeps the clamp valid.
  selectedIndex_ = std::clamp(selectedIndex_ + (key == Qt::Key_Down ? 1 : -1), 0, std::max(count - 1, 0));
  _markSelected();
  return true;
}

QVBoxLayout* DeskOverlayBase::_beginRows(QWidget* content, const QString& name, int count, int bottom) {
  // Records what this build read, so followItems stays quiet until the host's sources differ.
  built_ = _sources();
  // A shorter list pulls the selection back to its last row: index 4 with 2 results becomes 1, and
  // with none it becomes 0.
  if (selectedIndex_ >= count) selectedIndex_ = std::max(count - 1, 0);
  // Drops only the pointers; the old row widgets are destroyed by the subclass when it replaces
  // the content.
  rows_.clear();
  ui::setAccessibleRole(content, QAccessible::List);
  content->setAccessibleName(name);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  if (count == 0) {
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(emptyText(content));
  } else {
    column->setContentsMargins(0, 4, 0, bottom);
  }
  return column;
}

void DeskOverlayBase::_addRow(QVBoxLayout* column, DeskResultRow* row) {
  // The row's place is the number of rows added before it, so rows must be added in result order
  // with none left out; the hover callback and the key handling both rely on it.
  const int index = int(rows_.size());
  row->onHover = [this, index] {
    // Moves within the selected row arrive in a stream, and this keeps them from marking all rows
    // again.
    if (selectedIndex_ == index) return;
    selectedIndex_ = index;
    _markSelected();
  };
  column->addWidget(row);
  rows_.append(row);
}

void DeskOverlayBase::_markSelected() {
  for (int i = 0; i < rows_.size(); ++i) rows_.at(i)->setSelected(i == selectedIndex_);
}

// ---- command palette ----

DeskCommandPalette::DeskCommandPalette(VaultDesktopHost& host, DeskTitleOrder& order, QList<DeskCommand> commands,
                                       QWidget* parent)
    : DeskOverlayBase(QStringLiteral("desk_palette"), 640, QStringLiteral("search"),
                      catalogueOrEnglish(parent).deskPaletteHint(),
                      {{QStringLiteral("↑↓"), catalogueOrEnglish(parent).deskKeyNavigate()},
                       {QStringLiteral("Enter"), catalogueOrEnglish(parent).deskKeyOpen()},
                       {QStringLiteral(">"), catalogueOrEnglish(parent).deskKeyCommands()},
                       {QStringLiteral("Esc"), catalogueOrEnglish(parent).deskKeyClose()}},
                      parent),
      host_(host),
      order_(order),
      commands_(std::move(commands)) {
  scroll_ = new QScrollArea(frame_->panel());
  scroll_->setObjectName(QStringLiteral("desk_palette_results"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMaximumHeight(360);
  // The rows lie on the panel's surface in either theme, never on the window's own background.
  QPalette surface = scroll_->palette();
  surface.setColor(QPalette::Window, DeskPalette::of(parent).surface());
  surface.setColor(QPalette::Base, DeskPalette::of(parent).surface());
  scroll_->setPalette(surface);
  // The viewport paints the area behind the rows, so it is given the palette and the background
  // fill itself.
  scroll_->viewport()->setPalette(surface);
  scroll_->viewport()->setAutoFillBackground(true);
  body_->addWidget(scroll_);
  // Last in the constructor, because the build reads the commands and fills the scroll area.
  _rebuild();
}

QList<DeskPaletteEntry> DeskCommandPalette::results() const {
  // Works the results out afresh from the field, whereas results_ holds those the visible rows
  // were built from.
  return deskPaletteResults(host_, order_, commands_, field()->text());
}

void DeskCommandPalette::_rebuild() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  // Taken before the rows are made and kept beside them: _markSelected and _onKey look up a row's
  // entry by the same index.
  results_ = results();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("desk_palette_rows"));
  content->setPalette(scroll_->palette());
  content->setAutoFillBackground(true);
  QVBoxLayout* column = _beginRows(content, t.deskCommandPalette(), int(results_.size()), 6);
  {
    std::optional<bool> lastWasItem;
    const QList<VaultItem>& items = host_.items();
    for (int i = 0; i < results_.size(); ++i) {
      const DeskPaletteEntry& entry = results_.at(i);
      const bool isItem = entry.itemRow.has_value();
      // An empty optional differs from both true and false, so the first result gets a heading
      // too. Items come before commands, so there are at most two headings, and an empty result
      // has none.
      if (lastWasItem != isItem) column->addWidget(sectionTitle(isItem ? t.deskPaletteItems() : t.deskPaletteCommands(), content));
      lastWasItem = isItem;
      DeskResultRow* row = nullptr;
      if (isItem) {
        const VaultItem& item = items.at(*entry.itemRow);
        row = new DeskResultRow(new DeskItemAvatar(host_, item, 32), item.title, host_.typeLabelOf(item), content);
        row->setObjectName(QStringLiteral("desk_pal_item_") + item.id);
      } else {
        const DeskCommand& c = commands_.at(entry.command);
        row = new DeskResultRow(commandTile(c.icon, content), c.title, c.hint, content);
        row->setObjectName(QStringLiteral("desk_pal_cmd_") + c.id);
      }
      // The entry is captured by value, since results_ is replaced at the next build.
      row->onTap = [this, entry] { _run(entry); };
      _addRow(column, row);
    }
  }
  column->addStretch(1);
  // QScrollArea deletes the widget it held before, and the previous rows with it; rows_ already
  // points to the new ones by now.
  scroll_->setWidget(content);
  // The area is as tall as its rows, at most 360.
  scroll_->setFixedHeight(std::min(content->sizeHint().height(), 360));
  _markSelected();
}

// Adds the "Enter" mark to the selected row if it is an item; commands show none. The base class
// calls this on hover and arrow keys as well, so the mark follows the selection.
void DeskCommandPalette::_markSelected() {
  DeskOverlayBase::_markSelected();
  for (int i = 0; i < rows_.size(); ++i) {
    rows_.at(i)->setTrailing(i == selectedIndex_ && results_.at(i).itemRow ? QStringLiteral("Enter") : QString());
  }
}

// An item is handed to onReveal by id and the palette is not closed here; a command closes it
// through onClose before running.
void DeskCommandPalette::_run(const DeskPaletteEntry& entry) {
  if (entry.itemRow) {
    const QList<VaultItem>& items = host_.items();
    // The row number is checked against the host's present list, which may have become shorter
    // since the rows were built.
    if (*entry.itemRow < items.size() && onReveal) onReveal(items.at(*entry.itemRow).id);
    return;
  }
  // The palette closes first; the command may go on after it has gone.
  std::function<void()> run = commands_.at(entry.command).run;
  if (onClose) onClose();
  if (run) run();
}

void DeskCommandPalette::_ensureVisible() {
  // With no results the selected index is 0 and there is no row to scroll to, hence the check.
  if (selectedIndex_ < rows_.size()) scroll_->ensureWidgetVisible(rows_.at(selectedIndex_), 0, 0);
}

bool DeskCommandPalette::_takes(const QKeyEvent& event) const {
  // Ctrl K is claimed as well, so that it reaches _onKey and closes the palette.
  return DeskOverlayBase::_takes(event) || (event.key() == Qt::Key_K && (event.modifiers() & Qt::ControlModifier));
}

bool DeskCommandPalette::_onKey(QKeyEvent* event) {
  const int count = int(results_.size());
  if (_closeOrStep(event->key(), count)) {
    _ensureVisible();
    return true;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selectedIndex_ < count) _run(results_.at(selectedIndex_));
      // Enter counts as handled even when there is nothing to run.
      return true;
    case Qt::Key_K:
      if (event->modifiers() & Qt::ControlModifier) {
        if (onClose) onClose();
        return true;
      }
      // A plain K is left to the field and typed as a letter.
      return false;
    default:
      return false;
  }
}

// ---- quick access ----

DeskQuickAccess::DeskQuickAccess(VaultDesktopHost& host, DeskTitleOrder& order,
                                 const QHash<QString, DeskItemFacts>& facts, QWidget* parent)
    : DeskOverlayBase(QStringLiteral("desk_quick"), 560, QStringLiteral("bolt"),
                      catalogueOrEnglish(parent).deskQuickHint(),
                      {{QStringLiteral("Enter"), catalogueOrEnglish(parent).deskKeyOpen()},
                       {deskShortcutLabel(QStringLiteral("C")), catalogueOrEnglish(parent).deskCmdCopyPassword()},
                       {deskShortcutLabel(QStringLiteral("C"), true), catalogueOrEnglish(parent).deskCmdCopyUsername()},
                       {deskShortcutLabel(QStringLiteral("P")), catalogueOrEnglish(parent).keepOnScreenLabel()}},
                      parent),
      host_(host),
      order_(order),
      facts_(facts) {
  _rebuild();
}

void DeskQuickAccess::_rebuild() {
  results_ = deskQuickAccessResults(host_, order_, field()->text());
  // Empties the body before the new rows go in. takeAt hands over the layout item, which is
  // deleted at once, while its widget is only hidden now and deleted later from the event loop.
  // Hiding keeps the old rows from showing beside the new ones until then.
  while (QLayoutItem* old = body_->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete old;
  }
  QWidget* panel = frame_->panel();
  auto* content = new QWidget(panel);
  content->setObjectName(QStringLiteral("desk_quick_rows"));
  QVBoxLayout* column = _beginRows(content, catalogueOrEnglish(this).deskQuickAccess(), int(results_.size()), 4);
  {
    const QList<VaultItem>& items = host_.items();
    for (int i = 0; i < results_.size(); ++i) {
      const VaultItem& item = items.at(results_.at(i));
      const auto facts = facts_.constFind(item.id);
      // An item without facts gets an empty user name, and its row then shows the title alone.
      const QString user = facts == facts_.constEnd() ? QString() : facts->username;
      auto* row = new DeskResultRow(new DeskItemAvatar(host_, item, 24), item.title, user, content);
      row->setObjectName(QStringLiteral("desk_quick_item_") + item.id);
      const QString id = item.id;
      // The id is captured rather than the row number, so a tap still names the item that was
      // shown if the list has changed since.
      row->onTap = [this, id] {
        if (onReveal) onReveal(id);
      };
      _addRow(column, row);
    }
  }
  body_->addWidget(content);
  _markSelected();
}

// Returns a copy of the selected item, or nothing when there are no results or the host's list no
// longer reaches that row. Callers need no checks of their own beyond the empty case.
std::optional<VaultItem> DeskQuickAccess::_selected() const {
  if (selectedIndex_ >= results_.size()) return std::nullopt;
  const QList<VaultItem>& items = host_.items();
  const qsizetype row = results_.at(selectedIndex_);
  if (row >= items.size()) return std::nullopt;
  return items.at(row);
}

bool DeskQuickAccess::_takes(const QKeyEvent& event) const {
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  // Ctrl C is claimed with or without Shift, as _onKey uses both; Space needs Ctrl and Shift
  // together, so an ordinary space can still be typed.
  return DeskOverlayBase::_takes(event) || (ctrl && (event.key() == Qt::Key_C || event.key() == Qt::Key_P)) ||
         (ctrl && (mods & Qt::ShiftModifier) && event.key() == Qt::Key_Space);
}

// Escape and the arrows are handled first by the shared code. The letters and Space act only with
// their modifiers and otherwise return false, which leaves them to the field as typing.
bool DeskQuickAccess::_onKey(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (_closeOrStep(event->key(), int(results_.size()))) return true;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (const std::optional<VaultItem> item = _selected(); item && onReveal) onReveal(item->id);
      return true;
    case Qt::Key_C:
      if (!ctrl) return false;
      // Handled either way: the field's text is never what Ctrl C copies here.
      if (const std::optional<VaultItem> item = _selected()) {
        // Shift decides between the two copies: Ctrl Shift C passes the item to the user name
        // callback, Ctrl C to the password callback, never both for one press.
        if (shift && onCopyUsername) onCopyUsername(*item);
        if (!shift && onCopyPassword) onCopyPassword(*item);
      }
      return true;
    case Qt::Key_P:
      if (!ctrl) return false;
      // Like Ctrl C, this counts as handled even when nothing is selected or no callback is set.
      if (const std::optional<VaultItem> item = _selected(); item && onKeepOnScreen) onKeepOnScreen(*item);
      return true;
    case Qt::Key_Space:
      if (!ctrl || !shift) return false;
      if (onClose) onClose();
      return true;
    default:
      return false;
  }
}

}  // namespace kv
