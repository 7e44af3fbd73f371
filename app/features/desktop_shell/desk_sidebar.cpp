/*
 * Builds the sidebar from a flat list of lines, headers and entries, that setInput makes anew from
 * the view, tags, health and item counts on each call. If the theme, keys and headers match what
 * is on screen, the existing entries just take their new spec and tap; otherwise _build makes the
 * column again and keeps the scroll position. Clicks go out through the callbacks, and the
 * selection changes on screen when the next setInput brings it back. The trash line must stay the
 * last one, because _build puts that line in the foot. An entry paints itself wholly from its
 * spec.
 */
#include "app/features/desktop_shell/desk_sidebar.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/theme/material_icons.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/tab_order.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// An entry is as high as its label's line in the face that draws it: Urdu's Nastaliq stands far taller than the font.
void fitHeight(QAbstractButton* item, const QString& label) {
  // Six pixels of air around the line, and never under 30: a line of 20 gives 26 and so 30, a line
  // of 40 gives 46.
  item->setFixedHeight(std::max(30, ui::lineHeightOf(label, item->font()) + 6));
}

}  // namespace

DeskSideItem::DeskSideItem(Spec spec, QWidget* parent) : QAbstractButton(parent), spec_(std::move(spec)) {
  setFont(DeskText::base(13, 600));
  // Needs the font set above, because the height is measured with the item's own font.
  fitHeight(this, spec_.label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  // One button that says whether it is the selected entry, not a toggle.
  ui::setAccessibleRole(this, QAccessible::Button);
  ui::setAccessibleSelected(this, spec_.selected);
  // A selected entry stays enabled even when its spec says disabled, so the user can always click
  // it off again.
  setEnabled(!(spec_.disabled && !spec_.selected));
  // An alert wins over a plain count, as it does in paintEvent; a checked entry draws no number,
  // so none is read out either.
  const std::optional<int> shown = spec_.alert ? spec_.alert : spec_.count;
  setAccessibleName(shown && !spec_.checked ? spec_.label + QStringLiteral(", ") + QString::number(*shown)
                                            : spec_.label);
  setText(spec_.label);
  // onTap is looked up at the click, not bound here, so the sidebar can put in a new tap without
  // connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap) onTap();
  });
}

void DeskSideItem::setSpec(Spec spec) {
  ui::setAccessibleSelected(this, spec.selected);
  // Leaves before any repaint or new height when nothing drawn has changed, which keeps the
  // frequent setInput calls cheap.
  if (spec == spec_) return;
  spec_ = std::move(spec);
  setEnabled(!(spec_.disabled && !spec_.selected));
  const std::optional<int> shown = spec_.alert ? spec_.alert : spec_.count;
  setAccessibleName(shown && !spec_.checked ? spec_.label + QStringLiteral(", ") + QString::number(*shown)
                                            : spec_.label);
  setText(spec_.label);
  // Another label may be drawn by another face and so need another height.
  fitHeight(this, spec_.label);
  update();
}

void DeskSideItem::focusInEvent(QFocusEvent* event) {
  // The focus ring is drawn by hand in paintEvent, so a change of focus has to ask for the
  // repaint.
  update();
  QAbstractButton::focusInEvent(event);
}

void DeskSideItem::focusOutEvent(QFocusEvent* event) {
  update();
  QAbstractButton::focusOutEvent(event);
}

void DeskSideItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DeskSideItem::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Lays the entry out from its leading edge: the mark, the label, then the number or check at the
// end. Positions are counted as in a left-to-right entry and mirrored by one helper. The trailing
// part is measured before the label, which gets the room left over.
void DeskSideItem::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (spec_.disabled && !spec_.selected) p.setOpacity(0.5);
  // The two pixels left free at the bottom are the gap between entries, as the column's own
  // spacing is 0.
  const double boxHeight = height() - 2;
  const QRectF box(0, 0, width(), boxHeight);
  QPainterPath path;
  path.addRoundedRect(box, 7, 7);
  if (spec_.selected) {
    p.fillPath(path, pal.selectionFill());
  } else if (hovered_ && isEnabled()) {
    p.fillPath(path, pal.hoverFill());
  }
  // Entries take the focus by Tab only, so a focused entry always shows its ring.
  if (hasFocus()) {
    p.setPen(QPen(pal.accent(), 1.5));
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  double x = 8;
  const double cy = boxHeight / 2;
  // Turns a distance from the leading edge into a left coordinate: in a width of 202, a 16 pixel
  // icon at 8 stays at 8 from left to right and lands at 202 - 8 - 16 = 178 from right to left.
  auto at = [&](double from, double w) { return rtl ? width() - from - w : from; };
  // One mark at most, the glyph before the icon before the dot. Each takes a slot of 16 and a gap
  // of 9, so labels start at 33; an entry with no mark starts its label at 8.
  if (spec_.glyph) {
    p.setFont(MaterialIcons::font(16));
    p.setPen(spec_.selected ? pal.accent() : pal.textMuted());
    p.drawText(QRectF(at(x, 16), cy - 8, 16, 16), Qt::AlignCenter, MaterialIcons::text(*spec_.glyph));
    x += 16 + 9;
  } else if (!spec_.icon.isEmpty()) {
    deskGlyph(spec_.icon, 16, spec_.selected ? pal.accent() : pal.textMuted())
        .paint(&p, QRect(int(at(x, 16)), int(cy - 8), 16, 16));
    x += 16 + 9;
  } else if (spec_.dotColor) {
    p.setPen(Qt::NoPen);
    p.setBrush(*spec_.dotColor);
    // The dot of 9 sits in the middle of the 16 pixel slot, (16 - 9) / 2 = 3.5, which keeps it in
    // line with the icons.
    p.drawEllipse(QRectF(at(x + 3.5, 9), cy - 4.5, 9, 9));
    x += 16 + 9;
  }
  // Trailing part.
  double trail = 0;
  QString trailText;
  QFont trailFont = DeskText::base(11.5);
  // The same precedence of check, alert and count has to hold here and in the drawing below, or
  // the room measured would belong to another part than the one drawn.
  if (spec_.checked) {
    trail = 16;
  } else if (spec_.alert) {
    trailText = QString::number(*spec_.alert);
    trailFont = DeskText::base(11, 700);
    // Six pixels of padding on either side of the number, so the badge grows with its digits.
    trail = QFontMetricsF(trailFont).horizontalAdvance(trailText) + 12;
  } else if (spec_.count) {
    trailText = QString::number(*spec_.count);
    trail = QFontMetricsF(trailFont).horizontalAdvance(trailText) + 2;
  }
  const double end = width() - 8;
  if (spec_.checked) {
    deskGlyph(QStringLiteral("check"), 16, pal.accent()).paint(&p, QRect(int(at(end - 16, 16)), int(cy - 8), 16, 16));
  } else if (spec_.alert) {
    const QColor family = spec_.alertFamily == Family::warning ? pal.warning() : pal.danger();
    QColor fill = family;
    fill.setAlphaF(0.18);
    const QRectF badge(at(end - trail, trail), cy - 9, trail, 18);
    QPainterPath b;
    b.addRoundedRect(badge, 9, 9);
    p.fillPath(b, fill);
    p.setFont(trailFont);
    p.setPen(spec_.alertFamily == Family::warning ? pal.warningText() : pal.dangerText());
    p.drawText(badge, Qt::AlignCenter, trailText);
  } else if (spec_.count) {
    p.setFont(trailFont);
    p.setPen(pal.textMuted());
    p.drawText(QRectF(at(end - trail, trail), 0, trail, boxHeight), Qt::AlignCenter, trailText);
  }
  // Room for the label between the mark and the trailing part, with a gap of 6 when there is one.
  // A checked tag in a width of 202: 194 - 33 - (16 + 6) = 139. Never negative, so a very narrow
  // entry elides its label instead of getting an inverted rectangle.
  const double labelW = std::max(0.0, end - x - (trail > 0 ? trail + 6 : 0));
  const QFont font = DeskText::base(13, spec_.selected ? 600 : 400);
  p.setFont(font);
  p.setPen(pal.text());
  const QString shown = QFontMetricsF(font).elidedText(spec_.label, Qt::ElideRight, labelW);
  // Marked for the layout check, which cannot read a painted label.
  setProperty("kvElided", shown != spec_.label);
  // The box is placed for the entry's direction already; a tag's name reads in its own direction.
  p.drawText(QRectF(at(x, labelW), 0, labelW, boxHeight),
             Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | ownDirection(spec_.label),
             shown);
}

// ---- sidebar ----

DeskSidebar::DeskSidebar(const VaultDesktopHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("desk_sidebar"));
  setFixedWidth(222);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("desk_sidebar_entries"));
  // The entries are the stops, not the frame that scrolls them (it shows no focus).
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll_, 1);
  // The foot stands outside the scroll area, so a long list of tags scrolls while the trash entry
  // and the sync box keep their place. Its layout starts empty and _build fills it.
  foot_ = new QWidget(this);
  foot_->setObjectName(QStringLiteral("desk_sidebar_foot"));
  foot_->setAutoFillBackground(true);
  auto* foot = new QVBoxLayout(foot_);
  foot->setContentsMargins(10, 2, 10, 10);
  foot->setSpacing(0);
  outer->addWidget(foot_);
}

namespace {

QLabel* sectionHeader(const QString& title, const DeskPalette& pal, QWidget* parent) {
  auto* label = new QLabel(screenUpperCase(title, parent), parent);
  label->setTextFormat(Qt::PlainText);
  // The font is chosen from the label's text after the upper-casing, so it fits the letters really
  // shown.
  label->setFont(DeskText::section(label->text()));
  label->setStyleSheet(QStringLiteral("color: %1; padding: 4px 8px 2px 8px;").arg(pal.textMuted().name()));
  ui::markHeading(label);
  return label;
}

}  // namespace

// Describes the whole column as lines first and touches the widgets only at the end, so updating
// in place and building anew work from the same list.
void DeskSidebar::setInput(const DeskSidebarInput& in) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const QList<VaultItem>& items = host_.items();
  QList<Line> lines;
  auto entry = [&](const QString& key, DeskSideItem::Spec spec, std::function<void()> tap) {
    lines.append({key, {}, std::move(spec), std::move(tap)});
  };
  auto header = [&](const QString& title) { lines.append({{}, title, {}, {}}); };

  // "All items" counts as selected only when nothing narrows the list: no trash, no type or
  // finding, and no tag.
  const bool noTags = in.selectedTags.isEmpty();
  entry(QStringLiteral("desk_side_all"),
        {QStringLiteral("grid_view"), {}, t.allItems(), int(items.size()), {}, {},
         !in.trashOpen && in.view.isAll() && noTags},
        [this] {
          if (onSetView) onSetView({});
        });

  // Must run before the counts are read below; it returns at once when they already belong to the
  // host's current list.
  countTypes();
  const QHash<QString, int>& typeCounts = typeCounts_.counts;
  QStringList typeKeys = typeCounts.keys();
  // A hash gives its keys in no fixed order, so they are sorted: credentials first, the rest by
  // their translated label regardless of case. Without a steady order the shape below could differ
  // from call to call and force needless rebuilds.
  std::sort(typeKeys.begin(), typeKeys.end(), [&](const QString& a, const QString& b) {
    const bool ca = a == QStringLiteral("credential");
    const bool cb = b == QStringLiteral("credential");
    if (ca != cb) return ca;
    return deskTypeLabel(a, t).toLower() < deskTypeLabel(b, t).toLower();
  });
  if (!typeKeys.isEmpty()) header(t.deskTypes());
  for (const QString& key : typeKeys) {
    const bool chosen = in.view.typeKey == key;
    DeskSideItem::Spec spec{{}, {}, deskTypeLabel(key, t), typeCounts.value(key), {}, {}, !in.trashOpen && chosen};
    spec.glyph = deskTypeIcon(key);
    entry(QStringLiteral("desk_side_type_") + key, spec, [this, key, chosen] {
      if (!onSetView) return;
      // A click on the type already in force goes back to the default view; another type replaces
      // the view, which also drops a health filter.
      onSetView(chosen ? DeskView{} : DeskView{key, std::nullopt});
    });
  }

  // Tags.
  const QList<DeskTag> tags = in.tags ? in.tags->all() : QList<DeskTag>();
  if (!tags.isEmpty()) header(t.deskSidebarTags());
  for (const DeskTag& tag : tags) {
    const bool selected = in.selectedTags.contains(tag.key);
    // Without facets the count is 0, so a tag that isn't selected is then disabled.
    const int count = in.facets ? in.facets->countFor(tag.key) : 0;
    const bool enabled = selected || count >= 1;
    DeskSideItem::Spec spec;
    spec.dotColor = QColor::fromRgba(tag.color);
    spec.label = tag.label;
    // A selected tag shows the check in place of its number.
    if (!selected) spec.count = count;
    spec.selected = selected;
    spec.checked = selected;
    spec.disabled = !enabled;
    // The tap outlives this call and the local tag list, so it captures its own copy of the key.
    const QString key = tag.key;
    entry(QStringLiteral("desk_side_tag_") + key, spec, [this, key, enabled] {
      if (enabled && onToggleTag) onToggleTag(key);
    });
  }

  // Findings.
  header(t.deskGroupSecurity());
  struct Finding {
    DeskHealthFilter filter;
    const char* icon;
    QString label;
    DeskSideItem::Family family;
  };
  const QList<Finding> findings = {
      {DeskHealthFilter::weak, "warning", t.vaultHealthWeak(), DeskSideItem::Family::danger},
      {DeskHealthFilter::reused, "sync", t.vaultHealthReused(), DeskSideItem::Family::warning},
      {DeskHealthFilter::breached, "gpp_maybe", t.deskBreached(), DeskSideItem::Family::danger},
      {DeskHealthFilter::old, "schedule", t.deskOld(), DeskSideItem::Family::warning},
  };
  for (const Finding& f : findings) {
    // Three cases: no value draws no number because the result isn't known yet, 0 draws a muted
    // zero, and more than 0 draws the coloured badge.
    std::optional<int> count;
    if (f.filter == DeskHealthFilter::breached) {
      // Breaches have their own condition: a 0 is shown only after a scan, so an unscanned vault
      // doesn't look free of them, while breaches already found are shown either way.
      if (in.health.scanned || !in.health.breached.isEmpty()) count = int(in.health.breached.size());
    } else if (in.health.ready) {
      count = int(in.health.idsFor(f.filter).size());
    }
    const bool chosen = in.view.healthFilter == f.filter;
    DeskSideItem::Spec spec{QString::fromLatin1(f.icon), {}, f.label, {}, {}, f.family, !in.trashOpen && chosen};
    if (count && *count > 0) {
      spec.alert = count;
    } else {
      spec.count = count;
    }
    const DeskHealthFilter filter = f.filter;
    entry(QStringLiteral("desk_side_health_") + deskHealthFilterName(f.filter), spec, [this, filter, chosen] {
      if (!onSetView) return;
      // As with the types, a second click on the finding in force clears it, and a new one
      // replaces any type filter.
      onSetView(chosen ? DeskView{} : DeskView{std::nullopt, filter});
    });
  }
  // The foot.
  entry(QStringLiteral("desk_side_trash"),
        {QStringLiteral("delete"), {}, t.trashTitle(), host_.trashCount(), {}, {}, in.trashOpen}, [this] {
          if (onOpenTrash) onOpenTrash();
        });

  // A theme change rebuilds too: the headers and the background take their colours when made.
  QStringList shape{DeskPalette::of(this).isDark ? QStringLiteral("dark") : QStringLiteral("light")};
  shape.reserve(lines.size() + 1);
  // The mark before a header keeps it apart from an entry key with the same text. Numbers and
  // selection are left out of the shape on purpose, since setSpec can change those in place.
  for (const Line& line : lines) shape.append(line.key.isEmpty() ? QStringLiteral("#") + line.header : line.key);
  if (!content_ || shape != shape_) {
    _build(lines);
    shape_ = shape;
  } else {
    // entries_ holds no headers, so its index moves on for entry lines only. The equal shape is
    // what guarantees that both lists have the same entries in the same order.
    qsizetype e = 0;
    for (const Line& line : lines) {
      if (line.key.isEmpty()) continue;
      DeskSideItem* item = entries_.at(e++);
      item->setSpec(line.spec);
      // Replaced even when the spec is unchanged, because the tap carries values captured in this
      // call, such as whether the entry is chosen.
      item->onTap = line.tap;
    }
  }
  // The labels and the sync box exist by now: the first call has no content_ and so always goes
  // through _build.
  vaultName_->setText(t.vault());
  vaultCount_->setText(t.vaultItemCount(int(items.size())));
  sync_->setState(in.sync);
}

// Types, counted over all items once per list.
bool DeskSidebar::countTypes() {
  const QList<VaultItem>& items = host_.items();
  // The size starts at -1, which no list has, so the first call counts even if the host's revision
  // is still 0.
  if (typeCounts_.revision == host_.itemsRevision() && typeCounts_.size == items.size()) return false;
  typeCounts_.counts.clear();
  for (const VaultItem& item : items) ++typeCounts_.counts[deskTypeKeyOf(item)];
  typeCounts_.revision = host_.itemsRevision();
  typeCounts_.size = items.size();
  return true;
}

// Makes the column's content and the foot's trash entry from the lines, and the sync box on the
// first run only. It replaces the vault labels and the entries, so no pointer to one of these may
// be kept across a call.
void DeskSidebar::_build(const QList<Line>& lines) {
  const DeskPalette pal = DeskPalette::of(this);
  // Read before the content is exchanged and put back after it, so a new tag or type doesn't throw
  // the user back to the top.
  const int scroll = scroll_->verticalScrollBar()->value();
  // Emptied first, as the widgets it points to are deleted further down.
  entries_.clear();
  // The foot's trash entry is made again with the entries. Its sync box stays: it draws in the theme of the
  // moment, and a new one would measure its wrapped text again.
  auto* foot = static_cast<QVBoxLayout*>(foot_->layout());
  // sync_ is set only once the foot has been filled, so then the item at 0 is the old trash entry.
  // Taking it from the layout doesn't delete the widget, so both the widget and its layout item
  // are deleted by hand.
  if (QLayoutItem* old = sync_ ? foot->takeAt(0) : nullptr) {
    delete old->widget();
    delete old;
  }
  // Has no parent until the scroll area takes it over at the end.
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("desk_sidebar_content"));
  QPalette bg = content_->palette();
  bg.setColor(QPalette::Window, pal.sidebarFill());
  content_->setPalette(bg);
  content_->setAutoFillBackground(true);
  column_ = new QVBoxLayout(content_);
  // Tight enough that a new vault's entries and the foot fit the window's smallest height.
  column_->setContentsMargins(10, 6, 10, 2);
  column_->setSpacing(0);

  // Vault header.
  auto* header = new QWidget(content_);
  header->setObjectName(QStringLiteral("desk_side_header"));
  auto* hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(6, 0, 6, 2);
  hrow->setSpacing(9);
  auto* badge = new QLabel(header);
  badge->setFixedSize(26, 26);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(deskGlyph(QStringLiteral("lock"), 15, Qt::white).pixmap(15, 15));
  badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;").arg(pal.accentFill().name()));
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  vaultName_ = new QLabel(header);
  vaultName_->setTextFormat(Qt::PlainText);
  vaultName_->setFont(DeskText::base(13, 600));
  vaultName_->setStyleSheet(QStringLiteral("color: %1;").arg(pal.text().name()));
  vaultCount_ = new QLabel(header);
  vaultCount_->setObjectName(QStringLiteral("desk_side_count"));
  vaultCount_->setTextFormat(Qt::PlainText);
  vaultCount_->setFont(DeskText::base(11.5));
  vaultCount_->setStyleSheet(QStringLiteral("color: %1;").arg(pal.textMuted().name()));
  names->addWidget(vaultName_);
  names->addWidget(vaultCount_);
  hrow->addWidget(badge);
  hrow->addLayout(names, 1);
  column_->addWidget(header);

  for (qsizetype i = 0; i < lines.size(); ++i) {
    const Line& line = lines.at(i);
    if (line.key.isEmpty()) {
      column_->addWidget(sectionHeader(line.header, pal, content_));
      continue;
    }
    // The last line is the trash entry, which gets the foot as its parent and so survives the
    // exchange of the content.
    const bool trash = i == lines.size() - 1;
    auto* item = new DeskSideItem(line.spec, trash ? foot_ : content_);
    item->setObjectName(line.key);
    item->onTap = line.tap;
    entries_.append(item);
    if (trash) {
      // Always at the front: on a rebuild the spacing and the sync box are already in the foot and
      // have to stay below it.
      foot->insertWidget(0, item);
    } else {
      column_->addWidget(item);
    }
  }
  column_->addStretch(1);
  // The spacing is added along with the box and just once, otherwise each rebuild would push the
  // box further down.
  if (!sync_) {
    foot->addSpacing(10);
    sync_ = new DeskSyncBox(foot_);
    connect(sync_, &QAbstractButton::clicked, this, [this] {
      if (onOpenSettings) onOpenSettings();
    });
    foot->addWidget(sync_);
  }
  QPalette footBg = foot_->palette();
  footBg.setColor(QPalette::Window, pal.sidebarFill());
  foot_->setPalette(footBg);
  // The scroll area owns its widget and deletes the former content here, with its headers, entries
  // and vault labels.
  scroll_->setWidget(content_);
  scroll_->verticalScrollBar()->setValue(scroll);
  // The entries made again follow one another in the Tab order and under the arrows, the foot's trash after the
  // last view and the sync box after it, where the sidebar stands among the window's controls.
  QList<QWidget*> stops;
  for (QWidget* entry : std::as_const(entries_)) {
    if (entry->focusPolicy() & Qt::TabFocus) stops.append(entry);
  }
  if (sync_ && (sync_->focusPolicy() & Qt::TabFocus)) stops.append(sync_);
  ui::orderTabStops(this, stops);
}

}  // namespace kv
