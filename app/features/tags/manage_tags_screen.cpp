/*
 * Shows the vault's tags as two cards, built-in tags and the user's own, and supplies the settings
 * row that opens that page. The screen listens to the shared tag catalogue. Catalogue, language
 * and theme changes lead to rebuild(), which refreshes the header first and then swaps the scroll
 * area's whole body rather than patching rows. The add buttons and the user's own rows open the
 * tag editor sheet, and the list catches up through the catalogue listener, not through a result
 * from the sheet. The settings row has no list to replace, so it updates its two labels in place.
 */
#include "app/features/tags/manage_tags_screen.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/tags/tag_editor_sheet.h"
#include "app/features/tags/tag_widgets.h"
#include "app/features/vault/vault_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/navigator.h"

namespace kv {
namespace {

constexpr double kRowDot = 14;
// Distance from a card's left edge to the text. The row's left margin of 16 plus a dot box of 56 -
// 16 = 40 gives the same 56 the divider starts at, so changing this moves both together.
constexpr int kDividerIndent = 56;
constexpr QRgb kIndigo = 0xFF5856D6;

// Padlock marks a row without an action; chevron marks one that opens the editor or a page.
enum class RowEnd { padlock, chevron };

// Draws from fixed offsets around the centre, so the glyph does not scale with the box. In the 20
// by 20 mark the centre is (10, 10): the shackle's arc peaks at y 2, its legs run from 6.5 to 9,
// and the body fills y 9 to 18.
void paintPadlock(QPainter& painter, const QRectF& box, const QColor& color) {
  const QPointF c = box.center();
  painter.setPen(QPen(color, 1.6));
  painter.setBrush(Qt::NoBrush);
  // Arc angles are in sixteenths of a degree, counted from three o'clock, so 180 * 16 draws the
  // upper half of the ellipse.
  painter.drawArc(QRectF(c.x() - 4, c.y() - 8, 8, 9), 0, 180 * 16);
  painter.drawLine(QPointF(c.x() - 4, c.y() - 3.5), QPointF(c.x() - 4, c.y() - 1));
  painter.drawLine(QPointF(c.x() + 4, c.y() - 3.5), QPointF(c.x() + 4, c.y() - 1));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(c.x() - 6, c.y() - 1, 12, 9), 2, 2);
}

// A small painted glyph at the end of a row.
class EndMark final : public QWidget {
 public:
  EndMark(RowEnd kind, QWidget* parent) : QWidget(parent), _kind(kind) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at paint time, so a repaint is enough to pick up a new theme.
    const QColor color = KvThemeBuildContext::kv(this).textSecondary();
    if (_kind == RowEnd::padlock) {
      paintPadlock(painter, QRectF(rect()), color);
    } else {
      paintForwardChevron(painter, QRectF(rect()), color);
    }
  }

 private:
  RowEnd _kind;
};

// One tag of a card: dot, title, usage and an end mark; a tap target when given an action.
class TagRow final : public QAbstractButton {
 public:
  // The entry is read only while the row is being built and no reference to it is kept. An empty
  // onTap makes a row that takes no focus and has no click handler; the caller decides separately
  // which end mark goes with that.
  TagRow(const VaultTagEntry& entry, const QString& title, const QString& subtitle, RowEnd end,
         const QString& endTooltip, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent) {
    setObjectName(QStringLiteral("manage_tag_") + entry.key);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    if (onTap) {
      setCursor(Qt::PointingHandCursor);
      connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    } else {
      // Without an action the row is skipped by keyboard focus, so Tab moves between rows that do
      // something.
      setFocusPolicy(Qt::NoFocus);
    }
    const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(0);
    auto* dotBox = new QWidget(this);
    // Fixed width, so titles line up whatever the dot's own size.
    dotBox->setFixedWidth(kDividerIndent - 16);
    auto* dotLayout = new QHBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 0, 0, 0);
    dotLayout->addWidget(new TagDot(entry.color, kRowDot, AppTheme::cardDecoration(parent).color.rgba(), dotBox),
                         0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(dotBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("manage_tag_title"));
    styleLabel(titleLabel, KvTypography::body(std::nullopt), kv.textPrimary());
    // Measured after styleLabel, because the cut depends on the font the label ends up with. The
    // limit is a fixed 260 pixels, not the row's real width; the accessible name set above keeps
    // the full title.
    titleLabel->setText(titleLabel->fontMetrics().elidedText(title, Qt::ElideRight, 260));
    titleLabel->setToolTip(title);
    auto* subtitleLabel = new QLabel(subtitle, this);
    subtitleLabel->setObjectName(QStringLiteral("manage_tag_usage"));
    subtitleLabel->setWordWrap(true);
    styleLabel(subtitleLabel, KvTypography::caption(std::nullopt), kv.textSecondary());
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    auto* mark = new EndMark(end, this);
    mark->setToolTip(endTooltip);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    // Has to run after the last child is created, since findChildren sees only what exists by
    // then. It reaches nested widgets such as the dot too, so a press on a label or the mark lands
    // on the row and counts as a click.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Relies on the layout installed by the constructor; there is no null check.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // At rest the row paints nothing, which lets the card's background show through; the fill
    // appears only while pressed.
    if (!isDown()) return;
    QPainter painter(this);
    painter.fillRect(rect(), KvThemeBuildContext::kv(this).fill());
  }
};

// A card of rows separated by hairlines indented past the dot.
class TagCard final : public QWidget {
 public:
  explicit TagCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
  }
  // Puts a divider before each row except the first, so three rows give five layout items: row,
  // line, row, line, row. The card becomes the row's parent and owns it.
  void addRow(QWidget* row) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (column->count() > 0) {
      auto* line = new QWidget(this);
      line->setFixedHeight(1);
      line->setObjectName(QStringLiteral("manage_tags_divider"));
      auto* holder = new QHBoxLayout;
      // The indent belongs to the surrounding layout because the line fills its whole rectangle
      // with the separator colour; margins set on the line itself would be painted over.
      holder->setContentsMargins(kDividerIndent, 0, 0, 0);
      holder->addWidget(line);
      line->setAutoFillBackground(true);
      QPalette palette = line->palette();
      palette.setColor(QPalette::Window, KvThemeBuildContext::kv(this).separator());
      line->setPalette(palette);
      column->addLayout(holder);
    }
    column->addWidget(row);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AppTheme::cardDecoration(this).paint(painter, QRectF(rect()));
  }
};

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  QLabel* label = sheetSectionHeader(text, parent, 13);
  label->setContentsMargins(16, 16, 16, 6);
  return label;
}

}  // namespace

// The screen's private state. The widget pointers do not own anything: those widgets are children
// of the screen and are destroyed by QWidget, after the destructor has deleted this struct.
struct ManageTagsScreen::Parts {
  QToolButton* back = nullptr;
  QLabel* title = nullptr;
  QToolButton* add = nullptr;
  QScrollArea* scroll = nullptr;
  // True once a body was built from a state with a value; rebuild() uses it to choose between
  // keeping the list and showing the spinner during a load.
  bool listShown = false;
  RebuildAfterThemeWalk themeRebuild;
  // Set only around the screen's own setPalette call, so that changeEvent can ignore the event it
  // causes.
  bool restyling = false;
};

ManageTagsScreen::ManageTagsScreen(QWidget* parent) : QWidget(parent), _parts(new Parts) {
  setObjectName(QStringLiteral("manage_tags_screen"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 6);
  _parts->back = new QToolButton(this);
  _parts->back->setObjectName(QStringLiteral("manage_tags_back"));
  _parts->back->setText(QStringLiteral("‹"));
  _parts->back->setAutoRaise(true);
  connect(_parts->back, &QToolButton::clicked, this, [this] {
    // The navigator is looked up at the click, not stored, and without one the button does
    // nothing.
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
  });
  _parts->title = new QLabel(this);
  _parts->title->setAlignment(Qt::AlignCenter);
  _parts->add = new QToolButton(this);
  _parts->add->setObjectName(QStringLiteral("manage_tags_add"));
  _parts->add->setText(QStringLiteral("+"));
  _parts->add->setAutoRaise(true);
  connect(_parts->add, &QToolButton::clicked, this, &ManageTagsScreen::addTag);
  bar->addWidget(_parts->back);
  bar->addWidget(_parts->title, 1);
  bar->addWidget(_parts->add);
  column->addLayout(bar);
  _parts->scroll = new QScrollArea(this);
  _parts->scroll->setObjectName(QStringLiteral("manage_tags_scroll"));
  // Lets the body grow to the viewport's size, which the stretches around the spinner and the
  // error text need in order to centre them vertically.
  _parts->scroll->setWidgetResizable(true);
  _parts->scroll->setFrameShape(QFrame::NoFrame);
  column->addWidget(_parts->scroll, 1);

  // The catalogue must be set before rebuild() runs, as must the header and scroll area above,
  // because rebuild() uses them unchecked. The direct call gives the screen a first body without
  // waiting for a catalogue change.
  _catalog = rootScope().readShared(vaultTagCatalogProvider);
  _catalog->listen(this, [this] { rebuild(); });
  rebuild();
}

ManageTagsScreen::~ManageTagsScreen() { delete _parts; }

void ManageTagsScreen::addTag() { showTagEditorSheet(this); }

void ManageTagsScreen::openEditor(const VaultTagEntry& entry) { showTagEditorSheet(this, entry); }

// Decides the back button again on showing: the settings tile creates the screen without a parent
// and pushes it afterwards, so the answer found during construction may no longer hold.
void ManageTagsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const ui::Navigator* navigator = ui::Navigator::of(this);
  _parts->back->setVisible(navigator != nullptr && navigator->canPop());
}

// A language change rebuilds at once, while a theme change goes through themeRebuild, so the body
// is not replaced directly from this handler.
void ManageTagsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (_parts->restyling) return;
  if (event->type() == QEvent::LanguageChange) {
    rebuild();
    return;
  }
  // The rebuild deletes the list's old body.
  if (isThemeChange(event->type())) _parts->themeRebuild.request(this, [this] { rebuild(); });
}

// The header is refreshed on every call, even when the list below is kept. A first load shows the
// spinner; a load after a list was shown returns early with that list in place; otherwise the body
// becomes the error text or the two cards.
void ManageTagsScreen::rebuild() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const CatalogueLookup lookup = catalogueLookupOf(l10n);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kv.background());
  // The screen's own palette change is not a new theme.
  _parts->restyling = true;
  // Qt delivers the palette change before setPalette returns, so a flag around this one call is
  // enough. Without it the rebuild could request another rebuild of itself.
  setPalette(palette);
  _parts->restyling = false;
  _parts->title->setText(l10n.manageTagsTitle());
  styleLabel(_parts->title, KvTypography::headline(), kv.textPrimary());
  _parts->back->setToolTip(l10n.uiBack());
  _parts->back->setAccessibleName(l10n.uiBack());
  _parts->add->setToolTip(l10n.tagNew());
  _parts->add->setAccessibleName(l10n.tagNew());
  _parts->add->setStyleSheet(QStringLiteral("color: %1; font-size: 22px;").arg(kv.accent().name()));
  const ui::Navigator* navigator = ui::Navigator::of(this);
  _parts->back->setVisible(navigator != nullptr && navigator->canPop());

  const AsyncValue<VaultTagCatalog>& state = _catalog->state();
  // A reload after a change keeps the list it replaces on screen until it ends.
  if (state.isLoading() && _parts->listShown) return;
  // Reached only when a new body will be built. A state without a value clears the flag, so a
  // later load shows the spinner instead of keeping, say, the error text.
  _parts->listShown = state.hasValue();
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("manage_tags_body"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 0, 16, 24);
  column->setSpacing(0);
  if (state.isLoading()) {
    auto* spinner = new QProgressBar(body);
    spinner->setObjectName(QStringLiteral("manage_tags_loading"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    column->addStretch();
    column->addWidget(spinner, 0, Qt::AlignCenter);
    column->addStretch();
  } else if (state.hasError()) {
    auto* failed = new QLabel(l10n.tagSaveFailed(), body);
    failed->setObjectName(QStringLiteral("manage_tags_error"));
    failed->setWordWrap(true);
    failed->setAlignment(Qt::AlignCenter);
    styleLabel(failed, KvTypography::body(std::nullopt), kv.textSecondary());
    column->addStretch();
    column->addWidget(failed);
    column->addStretch();
  } else {
    // Dereferenced unchecked: this branch counts on a state that is neither loading nor failed
    // holding a value.
    const VaultTagCatalog& catalog = *state.valueOrNull();
    column->addWidget(sectionHeader(l10n.tagsDefaultSection(), body));
    auto* defaults = new TagCard(body);
    defaults->setObjectName(QStringLiteral("manage_tags_default_card"));
    // Pointers into the catalogue's entries, for use within this call only.
    QList<const VaultTagEntry*> own;
    // Built-in tags go straight to the first card. A custom tag is listed even with 0 uses, since
    // it can still be edited; an entry of another kind needs at least 1 use, so an implicit tag
    // with 0 uses is left out.
    for (const VaultTagEntry& entry : catalog.entries()) {
      if (entry.kind == VaultTagKind::builtIn) {
        // Built-in names go through the catalogue lookup for the current language, whereas the
        // user's own tags below show their stored name.
        defaults->addRow(new TagRow(entry, entry.displayName(lookup), l10n.tagUsage(entry.usageCount),
                                    RowEnd::padlock, l10n.tagDefaultHint(), {}, defaults));
      } else if (entry.kind == VaultTagKind::custom || entry.usageCount > 0) {
        own.append(&entry);
      }
    }
    column->addWidget(defaults);
    auto* hint = new QLabel(l10n.tagDefaultHint(), body);
    hint->setWordWrap(true);
    hint->setContentsMargins(16, 6, 16, 0);
    styleLabel(hint, KvTypography::caption(std::nullopt), kv.textSecondary());
    column->addWidget(hint);
    column->addWidget(sectionHeader(l10n.tagsCustomSection(), body));
    if (own.isEmpty()) {
      auto* none = new QLabel(l10n.tagsNoCustom(), body);
      none->setObjectName(QStringLiteral("manage_tags_none"));
      none->setWordWrap(true);
      none->setContentsMargins(16, 4, 16, 4);
      styleLabel(none, KvTypography::body(std::nullopt), kv.textSecondary());
      column->addWidget(none);
    } else {
      auto* custom = new TagCard(body);
      custom->setObjectName(QStringLiteral("manage_tags_custom_card"));
      for (const VaultTagEntry* entry : own) {
        QString subtitle = l10n.tagUsage(entry->usageCount);
        if (entry->kind == VaultTagKind::implicit) subtitle += QStringLiteral(" · ") + l10n.tagImplicitHint();
        // The click handler outlives this call and the catalogue state it reads, so it captures a
        // copy of the entry rather than the pointer.
        const VaultTagEntry copy = *entry;
        custom->addRow(new TagRow(copy, copy.name, subtitle, RowEnd::chevron, {},
                                  [this, copy] { openEditor(copy); }, custom));
      }
      column->addWidget(custom);
    }
    column->addSpacing(12);
    auto* addBottom = new QPushButton(QStringLiteral("⊕  ") + l10n.tagNew(), body);
    addBottom->setObjectName(QStringLiteral("manage_tags_add_bottom"));
  // Named by its words, not the glyph before them.
  addBottom->setAccessibleName(l10n.tagNew());
    AppTheme::setButtonKind(addBottom, KvButtonKind::text);
    addBottom->setStyleSheet(QStringLiteral("color: %1;").arg(kv.accentText().name()));
    connect(addBottom, &QPushButton::clicked, this, &ManageTagsScreen::addTag);
    column->addWidget(addBottom, 0, Qt::AlignHCenter);
    column->addStretch();
  }
  // The old body goes with setWidget.
  _parts->scroll->setWidget(body);
}

// Built on a plain QWidget, so the focus, cursor, key and mouse behaviour of a button is supplied
// by hand. retranslate() comes last because it needs both labels.
ManageTagsSettingsTile::ManageTagsSettingsTile(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings_manage_tags_tile"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // A row that opens a page: a button to a reader, pressed as Space presses it.
  ui::setAccessibleRole(this, QAccessible::Button);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  // An empty placeholder that reserves 30 by 30 pixels in the layout; paintEvent finds it by its
  // object name and draws the picture at its position.
  auto* icon = new QWidget(this);
  icon->setFixedSize(30, 30);
  icon->setObjectName(QStringLiteral("settings_manage_tags_icon"));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new QLabel(this);
  _subtitle = new QLabel(this);
  _subtitle->setWordWrap(true);
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  row->addWidget(new EndMark(RowEnd::chevron, this), 0, Qt::AlignVCenter);
  retranslate();
}

// Sets texts and colours together, so one method serves both language and theme changes. It
// deletes no widgets, and so changeEvent can call it directly.
void ManageTagsSettingsTile::retranslate() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  _title->setText(l10n.manageTagsTitle());
  _subtitle->setText(l10n.manageTagsSubtitle());
  setAccessibleName(l10n.manageTagsTitle());
  styleLabel(_title, KvTypography::body(std::nullopt), kv.textPrimary());
  styleLabel(_subtitle, KvTypography::caption(std::nullopt), kv.textSecondary());
}

void ManageTagsSettingsTile::open() {
  // The screen is created only once a navigator is found, so no parentless page is left over when
  // there is none.
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new ManageTagsScreen);
}

void ManageTagsSettingsTile::mouseReleaseEvent(QMouseEvent* event) {
  // Qt keeps sending the release to the pressed widget even after the pointer has left it, so the
  // bounds check lets the user cancel by dragging off the row.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
  QWidget::mouseReleaseEvent(event);
}

void ManageTagsSettingsTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    open();
    // Handled keys stop here; others go to QWidget, which lets them travel on to the parent.
    return;
  }
  QWidget::keyPressEvent(event);
}

void ManageTagsSettingsTile::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || isThemeChange(event->type())) retranslate();
}

void ManageTagsSettingsTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QWidget* icon = findChild<QWidget*>(QStringLiteral("settings_manage_tags_icon"));
  if (!icon) return;
  // The icon is a direct child, so its geometry is already in the tile's coordinates.
  const QRectF box = QRectF(icon->geometry());
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kIndigo));
  painter.drawRoundedRect(box, 7, 7);
  // A white tag: a pointed label with a hole.
  const QRectF tag = box.adjusted(7, 8, -6, -8);
  QPainterPath path;
  path.moveTo(tag.left() + 5, tag.top());
  path.lineTo(tag.right(), tag.top());
  path.lineTo(tag.right(), tag.bottom());
  path.lineTo(tag.left() + 5, tag.bottom());
  path.lineTo(tag.left(), tag.center().y());
  path.closeSubpath();
  path.addEllipse(QPointF(tag.left() + 6, tag.center().y()), 1.6, 1.6);
  // The hole lies inside the outline, so the odd-even rule leaves it unfilled and the indigo
  // square shows through.
  path.setFillRule(Qt::OddEvenFill);
  painter.setBrush(Qt::white);
  painter.drawPath(path);
}

}  // namespace kv
