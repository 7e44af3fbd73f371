/*
 * Shows the vault's password health as a page: a score ring, four findings, a short list of items
 * to fix first and a card on how the measuring is done. Data enters through setInput, which calls
 * _rebuild only when the input, the host's item revision or the light or dark theme differs from
 * what was last built. _rebuild makes the whole content anew, and _place then arranges it in rows
 * or in one column by the view's width. Clicks leave through the callbacks onShowHealth, onScan
 * and onReveal.
 */
#include "app/features/desktop_shell/desk_security_view.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "app/features/desktop_shell/desk_vault_states.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/ui/text_line.h"

namespace kv {

// Lists at most `limit` items, breached before reused before weak, each under its gravest reason
// only. With a limit of 3 and the items A weak, B breached and reused, C reused, D weak, the
// result is B as breached, C as reused and A as weak; D no longer fits.
QList<DeskFixEntry> deskFixFirst(const QList<VaultItem>& items, const DeskHealth& health, int limit) {
  QList<DeskFixEntry> out;
  if (health.breached.isEmpty() && health.reused.isEmpty() && health.weak.isEmpty()) return out;
  // One pass per part over the host's order: the list is the same for the same vault, whatever the hashing.
  const auto part = [&](DeskFixReason reason, auto&& wanted) {
    for (const VaultItem& item : items) {
      // This leaves only the current pass, but a later pass meets the same test on its first item
      // and adds nothing. A limit of zero or below gives an empty list.
      if (out.size() >= limit) return;
      if (wanted(item.id)) out.append({item, reason});
    }
  };
  part(DeskFixReason::breached, [&](const QString& id) { return health.breached.contains(id); });
  part(DeskFixReason::reused,
       [&](const QString& id) { return health.reused.contains(id) && !health.breached.contains(id); });
  // Leaving out both graver groups is what keeps an item from appearing twice.
  part(DeskFixReason::weak, [&](const QString& id) {
    return health.weak.contains(id) && !health.breached.contains(id) && !health.reused.contains(id);
  });
  return out;
}

// The bounds belong to the better band: 80 is still success and 79 is warning, 50 is still warning
// and 49 is danger.
QColor deskScoreColor(int score, const DeskPalette& palette) {
  if (score >= 80) return palette.success();
  if (score >= 50) return palette.warning();
  return palette.danger();
}

namespace {

QLabel* text(const QString& value, const QFont& font, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(value, parent);
  // Plain text keeps a value that happens to contain markup from being rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  return l;
}

QLabel* glyph(const QString& name, int size, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(deskGlyph(name, size, color).pixmap(size, size));
  l->setFixedSize(size, size);
  l->setAccessibleName(QString());
  return l;
}

void paintCard(QWidget* w, bool hovered) {
  const DeskPalette pal = DeskPalette::of(w);
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A pen one pixel wide is centred on its path, so the half-pixel inset puts the border on whole
  // pixels inside the widget instead of cutting it at the edge.
  path.addRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(path, hovered ? pal.hoverFill() : pal.surface());
  p.setPen(QPen(pal.line(), 1));
  p.drawPath(path);
}

// One line, cut with an ellipsis at its width.
class ElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // The text is shortened at paint time, so text() keeps the full string and a change of width is
  // followed without further work. visualAlignment moves the line to the right edge in a
  // right-to-left layout.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    p.drawText(box, int(Qt::AlignVCenter) | int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft)),
               fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
  }
};

// A bordered card with rounded corners; with an icon and a title, a column of content under its heading.
class Card : public QWidget {
 public:
  using QWidget::QWidget;
  // Installs the card's layout itself. The constructor inherited from QWidget installs none, so a
  // card made that way must be given its own, as _scoreCard does.
  Card(const QString& icon, const QColor& iconColor, const QString& title, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 14, 16, 14);
    column_->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(glyph(icon, 16, iconColor, this));
    head->addWidget(text(title, DeskText::base(14, 700), DeskPalette::of(parent).text(), this), 1);
    column_->addLayout(head);
  }
  // Null for a card built without a heading.
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent*) override { paintCard(this, false); }

 private:
  QVBoxLayout* column_ = nullptr;
};

// The ring around the score: a track circle, then the score's arc from the top, clockwise.
class RingPainter final : public QWidget {
 public:
  RingPainter(double progress, QColor color, QColor track, QWidget* parent)
      : QWidget(parent), progress_(std::clamp(progress, 0.0, 1.0)), color_(color), track_(track) {
    setFixedSize(120, 120);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(width(), height());
    // At the fixed size of 120 the stroke is 10 wide. The circle is inset by half of that, 5 on
    // each side, so the outer edge of the stroke just touches the widget's border.
    const double stroke = s / 12.0;
    const QRectF bounds = QRectF(0, 0, s, s).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setPen(QPen(track_, stroke));
    p.drawEllipse(bounds);
    // A score of zero shows the bare track; the round cap of the pen could otherwise leave a dot
    // at the top.
    if (progress_ <= 0) return;
    // The start, 90 * 16, is twelve o'clock, and the negative span runs clockwise. A progress of
    // 0.75 gives a span of -4320 sixteenths, which is 270 degrees.
    p.setPen(QPen(color_, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
    p.drawArc(bounds, 90 * 16, -int(360.0 * 16 * progress_));
  }

 private:
  double progress_;
  QColor color_;
  QColor track_;
};

// One finding: value, title and hint; a click outside its action button runs the tap. A button to a screen
// reader (named by what it shows, pressed by its action), with the accent ring while the keyboard is on it.
class FindingCard final : public QAbstractButton {
 public:
  FindingCard(std::function<void()> onTap, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
      if (onTap) onTap();
    });
  }
  // The hints come from QWidget, which asks the installed layout, so the card is sized by the
  // labels inside it and not by a button text, which it does not have.
  QSize sizeHint() const override { return QWidget::sizeHint(); }
  QSize minimumSizeHint() const override { return QWidget::minimumSizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    paintCard(this, underMouse());
    // Focus alone is not enough: a card focused by a mouse press stays without the ring.
    if (!ring_ || !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DeskPalette::of(this).accent(), 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
  }
  void enterEvent(QEnterEvent* event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    // As the desk's buttons: the ring for focus by keyboard or handed over, never for a press.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
      ring_ = event->reason() != Qt::MouseFocusReason;
    }
    QAbstractButton::focusInEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return and Enter press the card as soon as the key goes down, and accepting the event keeps
    // it from travelling on to the parent. Other keys take the base class's way.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  bool ring_ = false;
};

}  // namespace

DeskSecurityView::DeskSecurityView(const VaultDesktopHost& host, QWidget* parent) : QScrollArea(parent), host_(host) {
  setObjectName(QStringLiteral("desk_security_view"));
  setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, which is why the page can do without a
  // horizontal scroll bar and _place has to rearrange it when it gets narrow.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Cheap to call repeatedly, since an unchanged state returns at once. The item revision is
// compared because the fix list reads its items from the host, so a new title would not show up in
// the input. The theme is compared because colours are written into the widgets' palettes when
// they are built.
void DeskSecurityView::setInput(const DeskSecurityInput& input) {
  const bool dark = DeskPalette::of(this).isDark;
  if (input_ == input && builtRevision_ == host_.itemsRevision() && builtDark_ == dark) return;
  input_ = input;
  builtRevision_ = host_.itemsRevision();
  builtDark_ = dark;
  _rebuild();
}

void DeskSecurityView::_rebuild() {
  if (!input_) return;
  const DeskPalette pal = DeskPalette::of(this);
  const DeskHealth& health = input_->health;
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("desk_security_content"));
  QPalette bg = content_->palette();
  bg.setColor(QPalette::Window, pal.surface());
  content_->setPalette(bg);
  content_->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(24, 20, 24, 24);
  column->setSpacing(16);
  // These point into the content about to be replaced and must not outlive it. While the health is
  // not ready they stay null, which tells _place that there is nothing to arrange.
  top_ = bottom_ = nullptr;
  score_ = fixCard_ = howCard_ = nullptr;
  fix_.clear();
  if (!health.ready) {
    column->addWidget(deskSpinnerPage(QStringLiteral("desk_security_loading"), content_), 1);
    setWidget(content_);
    return;
  }
  const int score = health.score();
  // Has to be filled before _fixCard runs, which reads fix_.
  fix_ = deskFixFirst(host_.items(), health);
  top_ = new QBoxLayout(QBoxLayout::LeftToRight);
  top_->setSpacing(16);
  score_ = _scoreCard(score, deskScoreColor(score, pal));
  top_->addWidget(score_);
  top_->addWidget(_findings(), 1);
  column->addLayout(top_);
  bottom_ = new QBoxLayout(QBoxLayout::LeftToRight);
  bottom_->setSpacing(16);
  fixCard_ = _fixCard();
  howCard_ = _howCard();
  // Stretch factors of 155 and 100 share the row's width at about 61 to 39 percent.
  bottom_->addWidget(fixCard_, 155, Qt::AlignTop);
  bottom_->addWidget(howCard_, 100, Qt::AlignTop);
  column->addLayout(bottom_);
  // Takes up the spare height, so the cards stay at the top of a tall view.
  column->addStretch(1);
  // The old content goes with setWidget; the layout is chosen for the width now.
  setWidget(content_);
  // wide_ is set to the opposite of the real state on purpose: _place returns early when nothing
  // changed, and the new layouts have not been arranged yet. At a width of 1000 this stores false,
  // _place finds true and applies the wide form.
  wide_ = !(width() >= 980);
  _place();
}

void DeskSecurityView::_place() {
  if (!top_ || !bottom_) return;
  // The view's own width decides, not the window's; the scroll bar, which comes and goes with the layout, plays no
  // part.
  const bool wide = width() >= 980;
  // Resizes arrive often while a window is dragged; work is done only when the width crosses the
  // 980 limit.
  if (wide == wide_) return;
  wide_ = wide;
  top_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  bottom_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (wide) {
    // A fixed width sets both the minimum and the maximum, so the narrow form below has to undo
    // both before the card can fill the column.
    score_->setFixedWidth(220);
  } else {
    score_->setMinimumWidth(0);
    score_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  // The factors act along the layout's direction. Kept in the stacked form, they would share out
  // height instead of width, so they are set to zero there.
  bottom_->setStretch(0, wide ? 155 : 0);
  bottom_->setStretch(1, wide ? 100 : 0);
  // Side by side, top alignment lets each card keep its own height instead of growing to that of
  // its neighbour. Stacked, the alignment is cleared and the card fills its cell.
  bottom_->setAlignment(fixCard_, wide ? Qt::AlignTop : Qt::Alignment());
  bottom_->setAlignment(howCard_, wide ? Qt::AlignTop : Qt::Alignment());
}

QWidget* DeskSecurityView::_scoreCard(int score, const QColor& color) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* card = new Card(content_);
  card->setObjectName(QStringLiteral("desk_score_card"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 20, 16, 20);
  column->setSpacing(12);
  column->addStretch(1);
  // The division must be in floating point: a score of 72 gives 0.72, where whole numbers would
  // give 0.
  auto* ring = new RingPainter(score / 100.0, color, pal.line(), card);
  ring->setObjectName(QStringLiteral("desk_score_ring"));
  ring->setAccessibleName(t.deskScoreCaption() + QStringLiteral(": ") + QString::number(score));
  // A layout on the ring itself centres the number over what the ring paints.
  auto* inRing = new QVBoxLayout(ring);
  inRing->setContentsMargins(0, 0, 0, 0);
  QLabel* value = text(QString::number(score), DeskText::base(34, 800), pal.text(), ring);
  value->setObjectName(QStringLiteral("desk_score_value"));
  value->setAlignment(Qt::AlignCenter);
  inRing->addWidget(value);
  column->addWidget(ring, 0, Qt::AlignHCenter);
  // A line break only between words or around the " · ": Japanese would break inside "満点".
  QLabel* caption = text(ui::breakingOnlyAtSpaces(t.deskScoreCaption()), DeskText::base(12), pal.textMuted(), card);
  // The displayed text has been altered to control its line breaks, so a screen reader is given
  // the original caption.
  caption->setAccessibleName(t.deskScoreCaption());
  caption->setObjectName(QStringLiteral("desk_score_caption"));
  caption->setAlignment(Qt::AlignCenter);
  caption->setWordWrap(true);
  column->addWidget(caption);
  column->addStretch(1);
  return card;
}

QWidget* DeskSecurityView::_findings() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  const DeskHealth& h = input_->health;
  // Without a scan and without known breaches the count is unknown, so the card shows a muted dash
  // instead of a green 0. Breaches already known count as checked even when `scanned` is false:
  // two of them show as 2.
  const bool checked = h.scanned || !h.breached.isEmpty();
  // Zero is good news in each of the findings and gets the success colour; the caller's colour
  // applies from one on.
  auto countColor = [&](qsizetype n, const QColor& bad) { return n == 0 ? pal.successText() : bad; };
  struct Finding {
    DeskHealthFilter filter;
    QString value;
    QColor color;
    QString title;
    QString hint;
  };
  // The order here is the order on screen. The grid has two columns, so entries 0 and 1 form the
  // first row and 2 and 3 the second.
  const Finding findings[] = {
      {DeskHealthFilter::weak, QString::number(h.weak.size()), countColor(h.weak.size(), pal.dangerText()),
       t.vaultHealthWeakSection(), t.deskFindWeakHint()},
      {DeskHealthFilter::reused, QString::number(h.reused.size()), countColor(h.reused.size(), pal.warningText()),
       t.vaultHealthReusedSection(), t.deskFindReusedHint()},
      {DeskHealthFilter::breached, checked ? QString::number(h.breached.size()) : QStringLiteral("—"),
       checked ? countColor(h.breached.size(), pal.dangerText()) : pal.textMuted(), t.deskBreachedTitle(),
       checked ? t.deskFindBreachHint() : t.deskBreachNotChecked()},
      {DeskHealthFilter::old, QString::number(h.old.size()), countColor(h.old.size(), pal.warningText()),
       t.vaultHealthOldSection(), t.deskFindOldHint()},
  };
  auto* grid = new QWidget(content_);
  grid->setObjectName(QStringLiteral("desk_findings"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  int n = 0;
  for (const Finding& f : findings) {
    // Copied because the click handler outlives the local array that `f` refers to.
    const DeskHealthFilter filter = f.filter;
    auto* card = new FindingCard(
        [this, filter] {
          // The callback is tested at the click and not at the build, so it may be set after the
          // page was made, or not at all.
          if (onShowHealth) onShowHealth(filter);
        },
        grid);
    card->setObjectName(QStringLiteral("desk_find_") + deskHealthFilterName(filter));
    // The labels inside are separate widgets, so the card's own name joins title, value and hint
    // into one sentence for a screen reader.
    card->setAccessibleName(f.title + QStringLiteral(": ") + f.value + QStringLiteral(". ") + f.hint);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(4);
    QFont big = DeskText::base(28, 800);
    big.setLetterSpacing(QFont::PercentageSpacing, 96);
    QLabel* value = text(f.value, big, f.color, card);
    value->setObjectName(card->objectName() + QStringLiteral("_value"));
    column->addWidget(value);
    column->addWidget(text(f.title, DeskText::base(13, 600), pal.text(), card));
    QLabel* hint = text(f.hint, DeskText::base(12), pal.textMuted(), card);
    hint->setObjectName(card->objectName() + QStringLiteral("_hint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    // Only the breach finding has an action, and only where the input permits a scan. During a
    // scan the button stays in place, disabled and with the progress label, until setInput brings
    // a new state.
    if (filter == DeskHealthFilter::breached && input_->canScan) {
      DeskButton::Spec spec;
      spec.outlined = true;
      spec.height = 28;
      spec.tooltip = t.vaultHealthBreachCheckDesc();
      if (input_->scanning) {
        spec.label = t.vaultHealthScanning();
        spec.enabled = false;
      } else {
        spec.icon = QStringLiteral("gpp_maybe");
        spec.label = checked ? t.vaultHealthRescan(int(h.breached.size())) : t.vaultHealthStartScan();
      }
      auto* scan = new DeskButton(spec, card);
      scan->setObjectName(QStringLiteral("desk_breach_scan"));
      // The button is a child of the card and takes its own mouse presses, so starting a scan does
      // not also open the breached list.
      connect(scan, &QAbstractButton::clicked, this, [this] {
        if (onScan) onScan();
      });
      column->addSpacing(6);
      column->addWidget(scan, 0, Qt::AlignLeft);
    }
    // Cards in one grid row share a height; the stretch puts the extra space under the text
    // instead of between the labels.
    column->addStretch(1);
    layout->addWidget(card, n / 2, n % 2);
    ++n;
  }
  return grid;
}

QWidget* DeskSecurityView::_fixCard() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* card = new Card(QStringLiteral("warning_amber"), pal.warningText(), t.deskFixFirst(), content_);
  card->setObjectName(QStringLiteral("desk_fix_card"));
  QVBoxLayout* column = card->column();
  // An empty list gets a line of praise in place of rows, so the card keeps its place beside its
  // neighbour.
  if (fix_.isEmpty()) {
    QLabel* good = text(t.vaultHealthAllGood(), DeskText::base(13), pal.textMuted(), card);
    good->setObjectName(QStringLiteral("desk_fix_all_good"));
    good->setWordWrap(true);
    column->addWidget(good);
    return card;
  }
  bool first = true;
  for (const DeskFixEntry& entry : fix_) {
    // Lines go between rows only: three entries get two lines, with none above the first or below
    // the last.
    if (!first) {
      auto* line = new QWidget(card);
      line->setFixedHeight(1);
      QPalette lp = line->palette();
      lp.setColor(QPalette::Window, pal.line());
      line->setPalette(lp);
      line->setAutoFillBackground(true);
      column->addWidget(line);
    }
    first = false;
    auto* row = new QWidget(card);
    row->setObjectName(QStringLiteral("desk_fix_row_") + entry.item.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    auto* avatar = new DeskItemAvatar(host_, entry.item, 24, row);
    avatar->setFixedSize(24, 24);
    line->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* title = new ElidedLabel(entry.item.title, row);
    title->setObjectName(QStringLiteral("desk_fix_title_") + entry.item.id);
    title->setTextFormat(Qt::PlainText);
    title->setFont(DeskText::base(13, 600));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, pal.text());
    title->setPalette(tp);
    title->setToolTip(entry.item.title);
    title->setMinimumWidth(40);
    // With an ignored width hint a long title cannot push the button out of the row. The label
    // takes the space left over, at least 40 pixels, and cuts the text to it; the tooltip holds
    // the whole title.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(title);
    const QString reason = entry.reason == DeskFixReason::breached ? t.deskReasonBreached()
                           : entry.reason == DeskFixReason::reused ? t.deskReasonReused()
                                                                   : t.deskReasonWeak();
    QLabel* why = text(reason, DeskText::base(12), pal.textMuted(), row);
    why->setObjectName(QStringLiteral("desk_fix_reason_") + entry.item.id);
    names->addWidget(why);
    line->addLayout(names, 1);
    auto* open = new DeskButton({{}, t.deskOpenItem(), {}}, row);
    open->setObjectName(QStringLiteral("desk_fix_") + entry.item.id);
    open->setAccessibleName(t.deskOpenItem() + QStringLiteral(": ") + entry.item.title);
    // The handler keeps its own copy of the id, since fix_ is cleared on a rebuild and `entry` is
    // only a reference into it.
    const QString id = entry.item.id;
    connect(open, &QAbstractButton::clicked, this, [this, id] {
      if (onReveal) onReveal(id);
    });
    line->addWidget(open);
    column->addWidget(row);
  }
  return card;
}

// The rows are fixed in number and text apart from the last one, whose detail contains the total
// from the current health and is therefore made anew with each rebuild.
QWidget* DeskSecurityView::_howCard() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* card = new Card(QStringLiteral("shield"), pal.accentText(), t.deskHowMeasured(), content_);
  card->setObjectName(QStringLiteral("desk_how_card"));
  QVBoxLayout* column = card->column();
  const struct {
    const char* icon;
    QString title;
    QString detail;
  } rows[] = {
      {"lock", t.deskAuditLocal(), t.deskAuditLocalDetail()},
      {"public", t.vaultHealthBreachCheckTitle(), t.vaultHealthBreachCheckDesc()},
      {"schedule", t.deskAuditRefresh(), t.vaultHealthSubtitle(input_->health.total)},
  };
  for (const auto& r : rows) {
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(glyph(QString::fromLatin1(r.icon), 16, pal.textMuted(), card), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* title = text(r.title, DeskText::base(13, 600), pal.text(), card);
    // Both labels wrap, so translations of different length make the row taller and not wider.
    title->setWordWrap(true);
    names->addWidget(title);
    QLabel* detail = text(r.detail, DeskText::base(12), pal.textMuted(), card);
    detail->setWordWrap(true);
    names->addWidget(detail);
    line->addLayout(names, 1);
    column->addLayout(line);
  }
  return card;
}

void DeskSecurityView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // Runs on the view's new width. Before the first build, or while the loading page is shown, it
  // does nothing.
  _place();
}

void DeskSecurityView::changeEvent(QEvent* event) {
  QScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && input_) {
    // The rebuild waits for the next turn of the event loop, so that widgets are not replaced
    // while the palette change is still being delivered. With `this` as context the call is
    // dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
      // Tested again when the timer fires, because setInput may have rebuilt in the new theme by
      // then. When several palette changes come in a row, the first timer records the theme and
      // the others find nothing to do. A palette change that stays within light or within dark
      // causes no rebuild.
      if (input_ && builtDark_ != DeskPalette::of(this).isDark) {
        builtDark_ = DeskPalette::of(this).isDark;
        _rebuild();
      }
    });
  }
}

}  // namespace kv
