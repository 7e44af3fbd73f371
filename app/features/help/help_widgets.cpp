/*
 * Builds the help interface: help buttons, the bottom sheet for one topic, the full list of topics
 * as a screen and as a panel, and the settings row that leads there. Wording comes from the help
 * functions and AppLocalizations, videos from helpVideoCatalog(). A help button opens a sheet; its
 * related chips swap the topic inside the same sheet, and its last button closes it and pushes the
 * full screen. Screen and panel share the same group blocks and topic tiles, which the panel
 * re-translates in place when the language changes.
 */
#include "app/features/help/help_widgets.h"

#include "platform/ui/layout_pass_hold.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/row_button.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/help/help_video_catalog.h"
#include "app/features/tags/tag_wrap_layout.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "platform/core/display_text.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"

namespace kv {
namespace {

// Falls back to English for a null widget or one with no localizations to be found, so callers get
// a usable reference in either case.
const AppLocalizations& texts(const QWidget* w) {
  const AppLocalizations* l10n = w ? AppLocalizations::of(w) : nullptr;
  return l10n ? *l10n : englishAppLocalizations();
}


// A wrapped label measures its height for a width by shaping its whole text, and a layout pass asks for the same
// widths many times over: each answer is kept until the text, its font or its style changes.
class WrappedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // Text and margins are compared on each call because setText is not virtual and sends no change
  // event; font and style changes arrive through changeEvent instead. The check comes before the
  // lookup, or a height measured for the old text could be returned for the same width.
  int heightForWidth(int width) const override {
    if (_text != text() || _margins != contentsMargins()) {
      _heights.clear();
      _text = text();
      _margins = contentsMargins();
    }
    if (const auto it = _heights.constFind(width); it != _heights.cend()) return it.value();
    const int height = QLabel::heightForWidth(width);
    _heights.insert(width, height);
    return height;
  }

 protected:
  // The heights go before the base class reacts, so a measurement made while it handles the event
  // cannot be answered with the old font's height. Clearing on every kind of change costs at most
  // one new measurement per width.
  void changeEvent(QEvent* event) override {
    // A new language brings its own face under the same font; a style sheet may change the font's size.
    _heights.clear();
    QLabel::changeEvent(event);
  }

 private:
  // Mutable because heightForWidth is const in QLabel; _text and _margins record what the stored
  // heights were measured for.
  mutable QHash<int, int> _heights;
  mutable QString _text;
  mutable QMargins _margins;
};

// Plain text is forced because QLabel would otherwise guess the format and could read a "<" in a
// translation as markup. Labels with wrap off are plain QLabels, as their height does not depend
// on the width.
QLabel* makeLabel(const QString& text, const KvTextStyle& style, const QColor& color, QWidget* parent,
                  bool wrap = true) {
  auto* label = wrap ? new WrappedLabel(text, parent) : new QLabel(text, parent);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  styleLabel(label, style, color);
  return label;
}

// The upper-casing is applied to the text, not to the style, so whoever sets a new text later has
// to apply screenUpperCase again, as GroupBlock::retranslate does.
QLabel* headerLabel(const QString& text, QWidget* parent) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  QLabel* label =
      makeLabel(screenUpperCase(text, parent), KvTypography::label(std::nullopt, 13), kv.textSecondary(), parent);
  ui::markHeading(label);
  return label;
}

// A card with the list-card decoration, painted behind its children.
class Card final : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The decoration is looked up on each paint, so the card holds no colours of its own that
    // could go stale.
    AppTheme::cardDecoration(this).paint(p, QRectF(rect()));
  }
};

// A hairline that starts `indent` from the leading edge.
class Divider final : public QWidget {
 public:
  Divider(double indent, QWidget* parent) : QWidget(parent), _indent(indent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor c = KvThemeBuildContext::kv(this).separator();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Half a pixel high, centred in the one-pixel widget. With an indent of 60 and a width of 600
    // the line runs from 60 to 600, or from 0 to 540 in a right-to-left layout.
    p.fillRect(QRectF(rtl ? 0 : _indent, 0.25, width() - _indent, 0.5), c);
  }

 private:
  double _indent;
};

const KvFilledButtonColors filledColors(const QWidget* w) {
  return KvFilledButton::colors(KvThemeBuildContext::kv(w));
}

QString filledStyle(const QWidget* w, double radius) {
  const KvFilledButtonColors c = filledColors(w);
  // The pressed rule comes last on purpose: a pressed button is usually hovered as well, and
  // between rules of equal weight the later one wins. Each single arg fills the lowest marker
  // left, so the font goes to %1, the radius to %2 and the three backgrounds to %3 to %5.
  return QStringLiteral(
             "QPushButton { %1 color: white; border: none; border-radius: %2px; background: %3; padding: 0 "
             "14px; }"
             "QPushButton:hover, QPushButton:focus { background: %4; }"
             "QPushButton:pressed { background: %5; }")
      .arg(KvTypography::bodySmall().withWeight(600).toStyleSheet())
      .arg(radius)
      .arg(c.background({}).name(), c.background({.hovered = true}).name(),
           c.background({.pressed = true}).name());
}

// One topic on the help screen: badge, title, body and, when there is one, its video button. It re-translates
// where it stands, and gains or loses its video button with the language's videos.
class TopicTile final : public QWidget {
 public:
  // The labels start empty and retranslate fills them, so the first build and a later language
  // change run through the same code, including the decision about the video button.
  TopicTile(HelpTopic topic, QWidget* parent) : QWidget(parent), _topic(topic) {
    setObjectName(QStringLiteral("help_topic_") + help::id(topic));
    const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    // Top alignment keeps the badge beside the title when the body wraps onto many lines.
    row->addWidget(new HelpTopicBadge(topic, this), 0, Qt::AlignTop);
    _column = new QVBoxLayout();
    _column->setSpacing(4);
    _title = makeLabel(QString(), KvTypography::headline(), kv.textPrimary(), this);
    _column->addWidget(_title);
    _body = makeLabel(QString(), KvTypography::bodySmall(), kv.textSecondary(), this);
    _column->addWidget(_body);
    row->addLayout(_column, 1);
    retranslate(texts(parent));
  }

  // Ends in one of three ways: an existing button gets the new address and text, a button without
  // a video is removed, or a missing button is created.
  void retranslate(const AppLocalizations& l10n) {
    _title->setText(help::title(_topic, l10n));
    // Key names ("Ctrl+K") stay whole runs inside a right-to-left text.
    _body->setText(withLatinRunsIsolated(help::body(_topic, l10n)));
    // The video language comes from LocalizationScope and not from l10n, so the scope must already
    // hold the new language when this runs. The false asks for the landscape video first.
    const std::optional<QUrl> uri = helpVideoCatalog().videoUriFor(_topic, help::currentLanguageCode(), false);
    // The button stays, with the keyboard focus it may hold, while the topic has a video.
    if (_watch && uri) {
      _watch->setUri(*uri);
      _watch->setText(l10n.helpWatchVideo());
      return;
    }
    // Reached with a button only when the topic has no video in the new language. The items are
    // then title, body, spacing, button: the button is at index 3 and the spacing at 2. The
    // spacing has to go first, because the deleted button would no longer have an index to count
    // from. takeAt hands the item over, hence the delete.
    if (_watch) {
      // The spacing before it goes with it.
      delete _column->takeAt(_column->indexOf(_watch) - 1);
      delete _watch;
    }
    if (!uri) return;
    _column->addSpacing(6);
    _watch = new HelpWatchButton(*uri, false, this);
    _column->addWidget(_watch, 0, Qt::AlignLeft);
  }

 private:
  HelpTopic _topic;
  QVBoxLayout* _column = nullptr;
  QLabel* _title = nullptr;
  QLabel* _body = nullptr;
  // Becomes null by itself when the button is deleted, so the next retranslate sees that there is
  // none.
  QPointer<HelpWatchButton> _watch;
};

// The header and card of one group.
class GroupBlock final : public QWidget {
 public:
  // Tiles are created in the order topicsOf gives and kept in _tiles, so that retranslate can
  // reach them without searching the layout.
  GroupBlock(HelpGroup group, QWidget* parent) : QWidget(parent), _group(group) {
    setObjectName(QStringLiteral("help_group_") + help::groupName(group));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(8);
    _header = headerLabel(help::groupTitle(group, texts(parent)), this);
    column->addWidget(_header);
    auto* card = new Card(this);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    const std::vector<HelpTopic> topics = help::topicsOf(group);
    for (size_t i = 0; i < topics.size(); ++i) {
      // Dividers stand between tiles only, so three topics get two. The 60 is the tile's left
      // margin of 16, the badge's 32 and the row spacing of 12, which starts the line under the
      // title; a change to one of these has to be made here too.
      if (i) cardColumn->addWidget(new Divider(60, card));
      _tiles.append(new TopicTile(topics[i], card));
      cardColumn->addWidget(_tiles.back());
    }
    // A group without topics still shows as a thin card instead of collapsing to nothing.
    if (topics.empty()) card->setMinimumHeight(8);
    column->addWidget(card);
  }

  // Replaces texts in place and leaves the tiles standing, so their order and position do not
  // change.
  void retranslate(const AppLocalizations& l10n) {
    _header->setText(screenUpperCase(help::groupTitle(_group, l10n), this));
    for (TopicTile* tile : _tiles) tile->retranslate(l10n);
  }

 private:
  HelpGroup _group;
  QLabel* _header = nullptr;
  QList<TopicTile*> _tiles;
};

QLabel* introLabel(QWidget* parent) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  return makeLabel(help::introText(texts(parent), helpVideoCatalog().hasAnyVideo()),
                   KvTypography::bodySmall(), kv.textSecondary(), parent);
}

}  // namespace

namespace help {

// Shared by introLabel and the panel's language change, so both word the intro alike. The note
// about leaving the app is added only when at least one topic has a video.
QString introText(const AppLocalizations& l10n, bool hasAnyVideo) {
  QString text = l10n.helpIntro();
  if (hasAnyVideo) text += QLatin1Char(' ') + l10n.helpVideoExternalNote();
  return text;
}

// Supplies the language key for the video lookup, which compares codes exactly; an empty code
// becomes "en".
QString currentLanguageCode() {
  const QString code = LocalizationScope::instance().locale().canonicalLanguageCode();
  return code.isEmpty() ? QStringLiteral("en") : code;
}

}  // namespace help

HelpTopicBadge::HelpTopicBadge(HelpTopic topic, QWidget* parent) : QWidget(parent), _topic(topic) {
  setFixedSize(32, 32);
  // The badge is decoration: the topic's title stands next to it as text, and a screen reader
  // would gain nothing from it.
  ui::hideFromAccessibility(this);
}

void HelpTopicBadge::setTopic(HelpTopic topic) {
  _topic = topic;
  update();
}

void HelpTopicBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  p.setPen(Qt::NoPen);
  p.setBrush(kv.accentTint());
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  // An icon name without a code point leaves just the tinted square.
  if (const std::optional<char32_t> cp = MaterialIcons::codepoint(help::iconName(_topic))) {
    p.setFont(MaterialIcons::font(18));
    p.setPen(kv.accent());
    p.drawText(QRectF(rect()), Qt::AlignCenter, MaterialIcons::text(*cp));
  }
}

// The button shows only an icon, so the label serves both as tooltip and as the name a screen
// reader speaks. On a click the button passes itself as context and so becomes the sheet's origin,
// from which the sheet later finds the navigator.
HelpButton::HelpButton(HelpTopic topic, double size, QWidget* parent) : QToolButton(parent), _topic(topic) {
  setObjectName(QStringLiteral("help_button_") + help::id(topic));
  const QString label = texts(parent).helpButtonLabel(help::title(topic, texts(parent)));
  setToolTip(label);
  setAccessibleName(label);
  setIcon(MaterialIcons::icon(QStringLiteral("help_outline"), size, KvThemeBuildContext::kv(parent).accent()));
  setIconSize(QSize(int(size), int(size)));
  setCursor(Qt::PointingHandCursor);
  AppTheme::setIconButton(this);
  connect(this, &QToolButton::clicked, this, [this] { showHelpSheet(this, _topic); });
}

HelpSectionHeader::HelpSectionHeader(const QString& title, HelpTopic topic, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The title takes the spare width, which pushes the help button to the trailing edge.
  row->addWidget(headerLabel(title, this), 1);
  row->addWidget(new HelpButton(topic, 18, this));
}

HelpWatchButton::HelpWatchButton(QUrl uri, bool expand, QWidget* parent)
    : QPushButton(parent), _uri(std::move(uri)) {
  setObjectName(QStringLiteral("help_watch_video"));
  setText(texts(parent).helpWatchVideo());
  setIcon(MaterialIcons::icon(QStringLiteral("play_circle"), 18, Qt::white));
  setIconSize(QSize(18, 18));
  setMinimumSize(44, 44);
  setCursor(Qt::PointingHandCursor);
  // Expanding fills the row, as the sheet wants it; Maximum keeps the button at its natural width,
  // as under a topic tile.
  setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
  setStyleSheet(filledStyle(parent, 10));
  // The address is read at the click, not captured here, so a button whose address was changed by
  // a re-translation opens the new one.
  connect(this, &QPushButton::clicked, this, [this] { openHelpVideo(this, _uri); });
}

// An empty opener, one that returns false and one that throws a std::exception all count as
// failure and show the same error toast. The result is returned in each case.
bool openHelpVideo(QWidget* context, const QUrl& uri) {
  // The context may be destroyed while the opener runs. The guard then turns null and the toast,
  // which needs a living widget, is skipped.
  QPointer<QWidget> guard(context);
  bool opened = false;
  try {
    const HelpUrlOpener& opener = helpUrlOpener();
    opened = opener && opener(uri);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened && guard) {
    TovikToastOptions options;
    options.icon = KvGlyph::errorCircle;
    options.isError = true;
    TovikToast::show(guard, texts(guard).helpVideoOpenFailed(), options);
  }
  return opened;
}

// Sets up the scrolling frame once; rebuild fills _column with the topic. The origin is the widget
// that asked for the sheet and is needed again when the user goes on to all topics.
HelpSheet::HelpSheet(HelpTopic topic, QWidget* origin, QWidget* parent)
    : QWidget(parent), _topic(topic), _origin(origin) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No Tab stop of its own, where it would show no focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  _content = new QWidget(scroll);
  _content->setObjectName(QStringLiteral("help_sheet"));
  _column = new QVBoxLayout(_content);
  _column->setContentsMargins(20, 16, 20, 20);
  _column->setSpacing(0);
  scroll->setWidget(_content);
  outer->addWidget(scroll);
  rebuild();
}

// Works inside the open sheet, so following related topics does not stack one sheet on another.
void HelpSheet::setTopic(HelpTopic topic) {
  _topic = topic;
  rebuild();
}

void HelpSheet::rebuild() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    // Deletion has to wait for the event loop: a chip's click runs setTopic and so this loop, and
    // deleting the chip at once would destroy the sender inside its own signal. Spacings have no
    // widget and only their item is deleted.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const AppLocalizations& l10n = texts(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(12);
  titleRow->addWidget(new HelpTopicBadge(_topic, _content));
  QLabel* title = makeLabel(help::title(_topic, l10n), KvTypography::headline(), kv.textPrimary(), _content);
  title->setObjectName(QStringLiteral("help_sheet_title"));
  ui::markHeading(title);
  titleRow->addWidget(title, 1);
  // The row gets a widget of its own so that the clearing loop above can remove it as one item.
  // For a nested layout, widget() is null, and the badge and title inside would stay behind on the
  // sheet.
  auto* titleHolder = new QWidget(_content);
  titleHolder->setLayout(titleRow);
  titleRow->setContentsMargins(0, 0, 0, 0);
  _column->addWidget(titleHolder);
  _column->addSpacing(14);
  // Key names ("Ctrl+K") stay whole runs inside a right-to-left text.
  QLabel* body = makeLabel(withLatinRunsIsolated(help::body(_topic, l10n)), KvTypography::body(std::nullopt).withHeight(1.4),
                           kv.textPrimary(), _content);
  body->setObjectName(QStringLiteral("help_sheet_body"));
  _column->addWidget(body);
  // Button and note are added together, so a topic without a video shows neither.
  if (const std::optional<QUrl> uri =
          helpVideoCatalog().videoUriFor(_topic, help::currentLanguageCode(), false)) {
    _column->addSpacing(20);
    _column->addWidget(new HelpWatchButton(*uri, true, _content));
    _column->addSpacing(8);
    _column->addWidget(makeLabel(l10n.helpVideoExternalNote(), KvTypography::caption(std::nullopt),
                                 kv.textSecondary(), _content));
  }
  const std::vector<HelpTopic> related = help::relatedShown(_topic);
  // Without related topics the heading is left out together with the chips.
  if (!related.empty()) {
    _column->addSpacing(20);
    QLabel* heading = headerLabel(l10n.helpRelatedTopics(), _content);
    heading->setObjectName(QStringLiteral("help_sheet_related_heading"));
    _column->addWidget(heading);
    _column->addSpacing(8);
    // The chips wrap onto more rows instead of squeezing their titles.
    auto* chips = new QWidget(_content);
    auto* chipRow = new TagWrapLayout(8, 8, chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (HelpTopic topic : related) {
      auto* chip = new QPushButton(AppTheme::buttonText(help::title(topic, l10n)), chips);
      chip->setObjectName(QStringLiteral("help_related_") + help::id(topic));
      chip->setIcon(MaterialIcons::icon(help::iconName(topic), 16, kv.accent()));
      chip->setIconSize(QSize(16, 16));
      chip->setCursor(Qt::PointingHandCursor);
      // Focused, the border turns into the accent ring; the padding gives up what the ring takes.
      chip->setStyleSheet(QStringLiteral("QPushButton { %1 color: %2; background: %3; border: 1px solid %4;"
                                         " border-radius: 16px; padding: 6px 12px; min-height: 20px; }"
                                         " QPushButton:focus { border: 2px solid %5; padding: 5px 11px; }")
                              .arg(KvTypography::body(std::nullopt).withSize(15).toStyleSheet(),
                                   kv.textPrimary().name(), kv.surface().name(QColor::HexArgb),
                                   kv.separator().name(QColor::HexArgb), kv.accent().name()));
      // The topic is captured by value because the loop variable is gone by the time of the click.
      // The same click schedules this chip for deletion through rebuild.
      connect(chip, &QPushButton::clicked, this, [this, topic] { setTopic(topic); });
      chipRow->addWidget(chip);
    }
    _column->addWidget(chips);
  }
  _column->addSpacing(12);
  auto* all = new QPushButton(l10n.helpAllTopics(), _content);
  all->setObjectName(QStringLiteral("help_sheet_all_topics"));
  all->setIcon(MaterialIcons::icon(QStringLiteral("menu_book"), 18, kv.accentText()));
  all->setIconSize(QSize(18, 18));
  all->setMinimumSize(44, 44);
  all->setCursor(Qt::PointingHandCursor);
  // The transparent border reserves the two pixels the focus ring takes, so the text does not
  // shift when the button gains focus.
  all->setStyleSheet(
      QStringLiteral("QPushButton { %1 color: %2; border: 2px solid transparent; border-radius: 10px;"
                     " background: transparent; } QPushButton:focus { border-color: %3; }")
          .arg(KvTypography::body(std::nullopt).withWeight(600).toStyleSheet(), kv.accentText().name(),
               kv.accent().name()));
  // The order matters. The origin is copied to a local first, because closing the route may
  // destroy the sheet and its members; after that call nothing here touches the sheet. The sheet
  // is closed before the new screen is pushed, and the origin is tested again, as it may have gone
  // as well.
  connect(all, &QPushButton::clicked, this, [this] {
    QPointer<QWidget> origin(_origin);
    ui::ModalRoute::closeRouteOf(this);
    if (origin) {
      if (ui::Navigator* navigator = ui::Navigator::of(origin)) navigator->push(new HelpVideosScreen());
    }
  });
  _column->addWidget(all, 0, Qt::AlignLeft);
  // Takes up spare height, so a short topic stays at the top instead of spreading its rows.
  _column->addStretch(1);
}

// The context serves twice: it tells the sheet host where to open, and it is handed to the sheet
// as its origin. Colours are taken from the context's theme at the moment of opening.
ui::SheetRoute* showHelpSheet(QWidget* context, HelpTopic topic) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  ui::SheetOptions options;
  options.style.background = kv.background();
  options.style.borderColor = kv.separator();
  options.style.borderWidth = 0.5;
  options.style.topRadius = 14;
  options.style.handleColor = kv.separator();
  options.showGrabHandle = true;
  options.maxHeightFactor = 1.0;
  // The same 650 pixels that limit the topic list on HelpVideosScreen.
  options.maxWidth = 650;
  return ui::SheetHost::showModalBottomSheet(context, new HelpSheet(topic, context), options);
}

HelpVideosScreen::HelpVideosScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("help_videos_screen"));
  const AppLocalizations& l10n = texts(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // The page paints its own opaque background through the palette; the scroll area below is styled
  // transparent so that this colour shows through.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kv.background());
  setPalette(pal);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 0, 8, 0);
  auto* back = new QPushButton(bar);
  back->setObjectName(QStringLiteral("help_videos_back"));
  back->setIcon(MaterialIcons::icon(QStringLiteral("chevron_left"), 24, kv.accent()));
  back->setIconSize(QSize(24, 24));
  back->setFixedSize(44, 44);
  back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  connect(back, &QPushButton::clicked, this, [this] {
    // The navigator is looked up at the click, because the page is created without a parent and is
    // pushed only after this constructor has finished.
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popPage(this);
  });
  barRow->addWidget(back);
  QLabel* title = makeLabel(l10n.helpTitle(), KvTypography::headline(), kv.textPrimary(), bar, false);
  title->setAlignment(Qt::AlignCenter);
  barRow->addWidget(title, 1);
  // Balances the 44 pixels of the back button on the other side; without it the centred title
  // would sit visibly off the middle of the bar.
  barRow->addSpacing(44);
  outer->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(16, 8, 16, 24);
  auto* list = new QWidget(holder);
  list->setObjectName(QStringLiteral("help_videos_list"));
  // With the holder's side margins of 16 each, the list stops growing once the holder is 682
  // pixels wide, and the rest becomes empty space beside it.
  list->setMaximumWidth(650);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(introLabel(list));
  column->addSpacing(18);
  for (HelpGroup group : help::allGroups()) column->addWidget(new GroupBlock(group, list));
  // Keeps the groups packed at the top when the window is taller than the list.
  column->addStretch(1);
  centre->addWidget(list);
  scroll->setWidget(holder);
  outer->addWidget(scroll, 1);
}

// Creates both column widgets and all group blocks up front; arrange only moves the blocks between
// the columns. It starts with one column, and resizeEvent switches to two once the width allows
// it.
HelpTopicsPanel::HelpTopicsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("help_topics_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  _intro = introLabel(this);
  column->addWidget(_intro);
  auto* columns = new QHBoxLayout();
  columns->setSpacing(16);
  auto* leftColumn = new QWidget(this);
  _left = new QVBoxLayout(leftColumn);
  _left->setContentsMargins(0, 0, 0, 0);
  _left->setSpacing(0);
  _rightColumn = new QWidget(this);
  _right = new QVBoxLayout(_rightColumn);
  _right->setContentsMargins(0, 0, 0, 0);
  _right->setSpacing(0);
  columns->addWidget(leftColumn, 1, Qt::AlignTop);
  columns->addWidget(_rightColumn, 1, Qt::AlignTop);
  column->addLayout(columns);
  column->addStretch(1);
  for (HelpGroup group : help::allGroups()) _blocks.append(new GroupBlock(group, this));
  arrange(false);
}

void HelpTopicsPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  // Texts change where they stand: the pane keeps its place, its focus and its two columns.
  const AppLocalizations& l10n = texts(this);
  _intro->setText(help::introText(l10n, helpVideoCatalog().hasAnyVideo()));
  // The cast holds because the constructor puts nothing but GroupBlock objects into _blocks;
  // adding another kind of widget there would break it.
  for (QWidget* block : _blocks) static_cast<GroupBlock*>(block)->retranslate(l10n);
}

void HelpTopicsPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Runs on every resize, but arrange returns at once unless the width has crossed the threshold.
  // A width equal to kTwoColumnWidth already gives two columns.
  arrange(width() >= kTwoColumnWidth);
}

void HelpTopicsPanel::arrange(bool twoColumn) {
  // _arranged lets the very first call through, when _twoColumn does not yet describe a real
  // arrangement.
  if (_arranged && twoColumn == _twoColumn) return;
  _arranged = true;
  _twoColumn = twoColumn;
  // One layout pass for all the blocks, not one per block shown.
  ui::LayoutPassHold hold(_left->parentWidget(), this);
  hold.hold(_rightColumn, this);
  // Each block is taken out of both layouts, since removeWidget does nothing for a widget the
  // layout does not hold and so no record of its column is needed. All are removed before the
  // first is added back; otherwise new and old entries would mix and the order would be lost.
  for (QWidget* block : _blocks) {
    _left->removeWidget(block);
    _right->removeWidget(block);
  }
  for (int i = 0; i < _blocks.size(); ++i) {
    // Blocks alternate: with four of them and two columns, 0 and 2 go left and 1 and 3 go right.
    // With one column all go left in their original order.
    QVBoxLayout* target = twoColumn && i % 2 == 1 ? _right : _left;
    _blocks[i]->setParent(target->parentWidget());
    target->addWidget(_blocks[i]);
    // Qt hides a widget when its parent changes, so each moved block has to be shown again.
    _blocks[i]->show();
  }
  // A hidden widget takes no room in a layout, so the left column gets the full width when there
  // is only one.
  _rightColumn->setVisible(twoColumn);
}

// The row is one button with its icon, texts and chevron laid out inside it as child labels, so
// the whole row is a single click target and a single Tab stop.
HelpSettingsSection::HelpSettingsSection(QWidget* parent) : QWidget(parent) {
  const AppLocalizations& l10n = texts(parent);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 18);
  column->setSpacing(8);
  column->addWidget(headerLabel(l10n.helpSectionTitle(), this));
  auto* card = new Card(this);
  auto* cardRow = new QHBoxLayout(card);
  cardRow->setContentsMargins(0, 0, 0, 0);
  auto* row = new KvRowButton(56, card);
  row->setObjectName(QStringLiteral("settings_help_videos_tile"));
  row->setCursor(Qt::PointingHandCursor);
  row->setStyleSheet(
      QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(16, 10, 16, 10);
  rowLayout->setSpacing(12);
  auto* tile = new QLabel(row);
  tile->setFixedSize(30, 30);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(MaterialIcons::icon(QStringLiteral("play_arrow"), 17, Qt::white).pixmap(17, 17));
  tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;").arg(kv.accent().name()));
  rowLayout->addWidget(tile);
  auto* texts2 = new QVBoxLayout();
  texts2->setSpacing(2);
  QLabel* title = makeLabel(l10n.helpTitle(), KvTypography::body(std::nullopt), kv.textPrimary(), row, false);
  QLabel* subtitle = makeLabel(l10n.helpSettingsRowSubtitle(), KvTypography::caption(std::nullopt),
                               kv.textSecondary(), row, false);
  // The labels cover most of the button, so they let the mouse through; the icon tile and the
  // chevron get the same setting below. The button then receives the hover and the click wherever
  // the pointer is.
  for (QLabel* l : {title, subtitle}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts2->addWidget(title);
  texts2->addWidget(subtitle);
  rowLayout->addLayout(texts2, 1);
  auto* chevron = new QLabel(row);
  chevron->setPixmap(MaterialIcons::icon(QStringLiteral("chevron_right"), 16, kv.textTertiary()).pixmap(16, 16));
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  rowLayout->addWidget(chevron);
  // The button's own size ignores the rows inside it: it grows to the title and subtitle as the font draws them.
  rowLayout->setSizeConstraint(QLayout::SetMinimumSize);
  // The button has no text of its own, only child labels, so a screen reader would find it
  // nameless without this.
  row->setAccessibleName(l10n.helpTitle());
  connect(row, &QPushButton::clicked, this, [this] {
    // As on the help screen, the navigator is looked up at the click, when the section is in its
    // place; without one the click does nothing.
    if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(new HelpVideosScreen());
  });
  cardRow->addWidget(row);
  column->addWidget(card);
}

}  // namespace kv
