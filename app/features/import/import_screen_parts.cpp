/*
 * Builds the import wizard's widgets with free functions that return new, parentless widgets,
 * which the caller owns until it puts them in a layout. Most text passes through text(), which
 * sets plain text, font and colour role in one place, and card() wraps finished pieces in a
 * painted box. takeTexts() walks two widget trees built alike and copies wording from one to the
 * other, so widget types and object names have to agree between builds. ImportRowTile builds its
 * fixed parts once in the constructor; later changes come in through update(), and _refresh()
 * redraws the tick, password line and chip from the stored content. User clicks go out through the
 * two callbacks and do not change the tile's own choice.
 */
#include "app/features/import/import_screen_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/row_button.h"
#include "app/ui/texts/import_text.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/core/display_text.h"
#include "platform/ui/accessibility.h"

namespace kv::import_parts {

namespace {

// Paints its own rounded box, so the style sheet background is switched off. The decoration is
// asked for on every paint, not stored, which lets the next repaint pick up changed colours.
class CardBox final : public QWidget {
 public:
  CardBox() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    AppTheme::cardDecoration(this).paint(p, QRectF(rect()));
  }
};

// One pixel high, with the first _indent pixels left unpainted. At width 400 and indent 56 the
// line starts at x 56 and is 344 pixels long.
class Hairline final : public QWidget {
 public:
  explicit Hairline(int indent) : _indent(indent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(_indent, 0, width() - _indent, 1), KvThemeBuildContext::kv(this).separator());
  }

 private:
  int _indent;
};

// The colour is baked into the pixmap here, so a glyph keeps it until the widget holding it is
// built again.
QLabel* glyph(QStringView name, int size, const QColor& color) {
  auto* label = new QLabel;
  label->setPixmap(MaterialIcons::icon(name, size, color).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

QProgressBar* spinner() {
  auto* bar = new QProgressBar;
  // A range from 0 to 0 puts QProgressBar in its busy state: it shows activity with no known end,
  // so no value is ever set.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(18, 18);
  return bar;
}

}  // namespace

// Adding the children to the layout makes the box their parent, so they are deleted with it. An
// empty list is allowed: _groupStep() makes an empty card and later adds rows through its layout,
// which therefore has to stay a QVBoxLayout.
QWidget* card(const QList<QWidget*>& children, const QString& key) {
  auto* box = new CardBox;
  if (!key.isEmpty()) box->setObjectName(key);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  for (QWidget* child : children) column->addWidget(child);
  return box;
}

QWidget* divider(int indent) { return new Hairline(indent); }

QWidget* gap(int height) {
  auto* space = new QWidget;
  space->setFixedHeight(height);
  return space;
}

// The stretches of 1, 100 and 1 give the content nearly all the width until it reaches its
// maximum; what is left over then goes equally to both sides. With a maximum of 720 in a viewport
// of 1000, the margins leave 968, so about 124 pixels stay free on each side.
QScrollArea* centredScroll(QWidget* content, const QString& key) {
  auto* centred = new QWidget;
  auto* row = new QHBoxLayout(centred);
  row->setContentsMargins(16, 12, 16, 24);
  row->addStretch(1);
  row->addWidget(content, 100);
  row->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(key);
  // The step's controls are the stops, not the frame that scrolls them (it shows no focus).
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The holder follows the width of the viewport, which is what lets wrapped labels reflow and the
  // side stretches work. Without it the holder would stay at its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setWidget(centred);
  return scroll;
}

// Shared by nearly all labels here. The weight is a plain number on the QFont scale, such as 400
// for normal and 600 for semi-bold, and is cast unchecked, so pass a value that scale accepts. The
// key becomes the object name, which takeTexts() compares.
QLabel* text(const QString& value, KvTextRole role, int pixelSize, int weight, const QString& key) {
  auto* label = new QLabel(value);
  if (!key.isEmpty()) label->setObjectName(key);
  // Text from a file or a user is never read as markup.
  label->setTextFormat(Qt::PlainText);
  // Long translations and names from a file may need several lines. Callers whose text has to stay
  // on one line, such as step markers and extension chips, switch wrapping off again on the
  // returned label.
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  AppTheme::setTextRole(label, role);
  return label;
}

QLabel* sectionLabel(const QString& value) {
  QLabel* label = text(value, KvTextRole::secondary, 13, 600);
  ui::markHeading(label);
  label->setContentsMargins(4, 8, 4, 0);
  return label;
}

// The minimum height keeps a one-line row at 44 pixels, while a longer text wraps and makes the
// row taller.
QWidget* countRow(const QString& value, KvTextRole role) {
  QLabel* label = text(value, role);
  label->setContentsMargins(16, 10, 16, 10);
  label->setMinimumHeight(44);
  return label;
}

// Shows one or two letters for a source in the table and an icon for the others. The letters scale
// with the badge: at size 40 a single letter gets 17 pixels (40 × 0.44 = 17.6, cut down) and a
// pair gets 14 (40 × 0.36 = 14.4), so that two letters still fit. The corner radius is a quarter
// of the size, here 10.
QWidget* sourceBadge(ImportSourceId id, int size) {
  static const QHash<ImportSourceId, QString> monograms = {
      {ImportSourceId::applePasswords, "A"}, {ImportSourceId::googleChrome, "G"}, {ImportSourceId::firefox, "F"},
      {ImportSourceId::bitwarden, "B"},      {ImportSourceId::onePassword, "1P"}, {ImportSourceId::lastPass, "LP"},
      {ImportSourceId::dashlane, "D"},       {ImportSourceId::protonPass, "P"},
  };
  auto* badge = new QLabel;
  badge->setFixedSize(size, size);
  badge->setAlignment(Qt::AlignCenter);
  // The colours are read once and written into the style sheet and the icon, so a badge does not
  // follow a later theme change until it is rebuilt.
  const KvSemanticColors colors = KvThemeBuildContext::kv(nullptr);
  badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; }")
                           .arg(colors.accentTint().name(QColor::HexArgb), colors.accentText().name())
                           .arg(size / 4));
  if (const auto found = monograms.constFind(id); found != monograms.constEnd()) {
    QFont font = badge->font();
    font.setPixelSize(static_cast<int>(size * (found->size() == 1 ? 0.44 : 0.36)));
    font.setBold(true);
    badge->setFont(font);
    badge->setText(*found);
  } else {
    const QStringView name = id == ImportSourceId::genericCsv ? u"description" : u"sync";
    badge->setPixmap(MaterialIcons::icon(name, size / 2, colors.accentText()).pixmap(size / 2, size / 2));
  }
  badge->setAccessibleName(QString());
  return badge;
}

// Turns each line of the steps text into a row. A numbered line becomes a marker beside its text;
// a line without a number becomes a plain paragraph, and blank lines are dropped. The number may
// have one or two digits and end in a full stop or a closing bracket. "2.5 GB" is not taken for a
// step, because a digit follows the full stop.
QWidget* stepsList(const QString& steps) {
  // "2. Open…", and in Japanese "2.［設定］…": a number and a full stop followed by a blank or by a full-width mark.
  static const QRegularExpression numbered(
      QStringLiteral("^\\s*(\\d{1,2})[.)](?:\\s+|(?=[\\x{3000}-\\x{303F}\\x{FF01}-\\x{FF0F}\\x{FF1A}-\\x{FF20}\\x{FF3B}-\\x{FF40}\\x{FF5B}-\\x{FF65}]))(.+)$"));
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  for (QString line : steps.split(QLatin1Char('\n'))) {
    // Trimming also removes a carriage return left by Windows line ends, so a line holding nothing
    // else counts as blank.
    line = line.trimmed();
    if (line.isEmpty()) continue;
    // "2. Open Settings" gives the captures "2" and "Open Settings". A full-width mark after the
    // full stop is only looked at, not consumed, so an opening bracket stays at the start of the
    // step's text.
    const QRegularExpressionMatch match = numbered.match(line);
    if (!match.hasMatch()) {
      column->addWidget(text(line, KvTextRole::secondary, 14));
      continue;
    }
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The marker is written anew with a full stop, so "3) Export" is shown as "3." and the list
    // looks even whatever style the translation uses.
    QLabel* marker = text(match.captured(1) + QLatin1Char('.'), KvTextRole::accent, 12, 700);
    marker->setWordWrap(false);
    marker->setAlignment(Qt::AlignCenter);
    // A fixed square gives one-digit and two-digit markers the same width, so the step texts line
    // up.
    marker->setFixedSize(24, 24);
    layout->addWidget(marker, 0, Qt::AlignTop);
    layout->addWidget(text(match.captured(2), KvTextRole::primary, 14), 1);
    row->setAccessibleName(match.captured(1) + QStringLiteral(". ") + match.captured(2));
    column->addWidget(row);
  }
  return list;
}

QWidget* stepsCard(const QString& heading, const QString& steps) {
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  QLabel* title = text(heading, KvTextRole::primary, 15, 600);
  ui::markHeading(title);
  column->addWidget(title);
  column->addWidget(stepsList(steps));
  return card({inner});
}

// Pass the extensions without their dot: "csv" gives the chip ".csv" and the object name
// "importFileType-csv". The line runs left to right in every language, so the order of the chips
// does not turn round.
QWidget* fileTypes(const QString& label, const QStringList& extensions) {
  auto* line = new QWidget;
  line->setLayoutDirection(Qt::LeftToRight);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  row->addWidget(text(label, KvTextRole::secondary, 14));
  QStringList dotted;
  for (const QString& extension : extensions) {
    QLabel* chip = text(QLatin1Char('.') + extension, KvTextRole::primary, 13);
    chip->setWordWrap(false);
    // Changing a copy of the label's font keeps the size and weight that text() set and replaces
    // only the family.
    QFont mono = chip->font();
    mono.setFamily(QStringLiteral("monospace"));
    chip->setFont(mono);
    chip->setContentsMargins(8, 2, 8, 2);
    chip->setObjectName(QStringLiteral("importFileType-") + extension);
    row->addWidget(chip);
    dotted.append(QLatin1Char('.') + extension);
  }
  row->addStretch();
  // Lets a screen reader say the line as one phrase, the label followed by ".csv, .json", instead
  // of chip by chip.
  line->setAccessibleName(label + QLatin1Char(' ') + dotted.join(QStringLiteral(", ")));
  return line;
}

// The labels lie in a layout inside the button, so the button itself has no text. Its border is 2
// pixels wide at all times and only changes from transparent to the accent colour on focus; a
// border added on focus would shift the content. Spinning just replaces the chevron: the tile
// still takes clicks unless the caller disables it.
QWidget* tile(const QString& key, QWidget* leading, const QString& title, const QString& detail, bool spinning,
              std::function<void()> onTap) {
  auto* button = new KvRowButton(56);
  button->setObjectName(key);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // The row that holds the keyboard shows the accent ring, as the program's other rows do.
  button->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 10px;"
                                       " background: transparent; text-align: left; }"
                                       " QPushButton:focus { border-color: %1; }")
                            .arg(KvThemeBuildContext::kv(nullptr).accent().name()));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(16, 8, 12, 8);
  row->setSpacing(12);
  if (leading) row->addWidget(leading, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(title, KvTextRole::primary, 15, 500));
  if (!detail.isEmpty()) texts->addWidget(text(detail, KvTextRole::secondary, 13));
  row->addLayout(texts, 1);
  if (spinning) {
    row->addWidget(spinner());
  } else {
    row->addWidget(glyph(u"chevron_right", 20, KvThemeBuildContext::kv(nullptr).textTertiary()));
  }
  // The button's own text is empty, so without this name a screen reader would have nothing to say
  // for the row.
  button->setAccessibleName(detail.isEmpty() ? title : title + QStringLiteral(", ") + detail);
  // The button is the context object, so the connection and the copy of onTap held by it end with
  // the button. An empty handler gives a tile that does nothing when clicked.
  QObject::connect(button, &QPushButton::clicked, button, [onTap] {
    if (onTap) onTap();
  });
  return button;
}

// The step counts from 0 to 2. At step 1 the first item shows a tick, the second is current with a
// bold label, and the third is muted. At step 2 with finished set, all three show ticks and none
// is current.
QWidget* wizardSteps(const AppLocalizations& t, int step, bool finished) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("import_wizard_steps"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 10, 16, 10);
  const QStringList labels = {t.importWizardStepSource(), t.importWizardStepReview(), t.importWizardStepImport()};
  for (int i = 0; i < 3; ++i) {
    // The lines between the items take all the spare width, which spreads the three items across
    // the bar.
    if (i > 0) row->addWidget(divider(0), 1);
    const bool complete = i < step || (finished && i == step);
    const bool current = i == step && !finished;
    auto* item = new QWidget;
    item->setObjectName(QStringLiteral("import_wizard_step_%1").arg(i));
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* marker = text(complete ? QStringLiteral("✓") : QString::number(i + 1),
                          complete || current ? KvTextRole::accent : KvTextRole::secondary, 12, 700);
    marker->setWordWrap(false);
    layout->addWidget(marker);
    QLabel* label = text(labels[i], current ? KvTextRole::primary : KvTextRole::secondary, 13, current ? 600 : 400);
    label->setWordWrap(false);
    layout->addWidget(label);
    // The name keeps the number even where the marker shows a tick, so the position in the
    // sequence is still read out.
    item->setAccessibleName(QString::number(i + 1) + QStringLiteral(". ") + labels[i]);
    row->addWidget(item);
  }
  return bar;
}

// Replaces wording in place so that what the user has typed, ticked or focused in the shown tree
// survives. Children are paired by index, and a pair that differs in kind or name ends the walk
// for that branch. The equal meta-objects also make the static casts below valid. A class without
// Q_OBJECT, such as CardBox, counts as its nearest base that has one.
void takeTexts(QWidget* shown, const QWidget* copy) {
  if (shown->metaObject() != copy->metaObject() || shown->objectName() != copy->objectName()) return;
  // The setter runs only when the wording differs, so an unchanged widget causes no new layout and
  // no accessibility event.
  const auto take = [](const QString& now, const QString& wanted, const auto& set) {
    if (now != wanted) set(wanted);
  };
  if (auto* label = qobject_cast<QLabel*>(shown)) {
    // A picture has no text to take.
    if (label->pixmap().isNull()) {
      take(label->text(), static_cast<const QLabel*>(copy)->text(), [label](const QString& v) { label->setText(v); });
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
    take(button->text(), static_cast<const QAbstractButton*>(copy)->text(),
         [button](const QString& v) { button->setText(v); });
  } else if (auto* line = qobject_cast<QLineEdit*>(shown)) {
    // Only the placeholder is taken: the text in the field belongs to the user and stays as typed.
    take(line->placeholderText(), static_cast<const QLineEdit*>(copy)->placeholderText(),
         [line](const QString& v) { line->setPlaceholderText(v); });
  } else if (auto* box = qobject_cast<QComboBox*>(shown)) {
    const auto* from = static_cast<const QComboBox*>(copy);
    // Changing the entry text in place leaves the current index and the data of the entries as
    // they are. If the counts differ, the surplus entries keep their wording.
    for (int i = 0; i < std::min(box->count(), from->count()); ++i) box->setItemText(i, from->itemText(i));
  } else if (auto* menu = qobject_cast<QMenu*>(shown)) {
    const QList<QAction*> entries = menu->actions();
    const QList<QAction*> wanted = static_cast<const QMenu*>(copy)->actions();
    for (qsizetype i = 0; i < std::min(entries.size(), wanted.size()); ++i) {
      // Position alone is not enough here, since a menu may hold different entries in the copy;
      // the object name confirms that both are the same entry.
      if (entries[i]->objectName() == wanted[i]->objectName()) entries[i]->setText(wanted[i]->text());
    }
  }
  take(shown->toolTip(), copy->toolTip(), [shown](const QString& v) { shown->setToolTip(v); });
  take(shown->accessibleName(), copy->accessibleName(), [shown](const QString& v) { shown->setAccessibleName(v); });
  take(shown->accessibleDescription(), copy->accessibleDescription(),
       [shown](const QString& v) { shown->setAccessibleDescription(v); });
  // Only direct children are fetched, because the recursion reaches the deeper ones. A menu made
  // with a button as its parent is among these children, so the menus of the row chips are covered
  // as well.
  const QList<QWidget*> children = shown->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const QList<QWidget*> counterparts = copy->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (qsizetype i = 0; i < std::min(children.size(), counterparts.size()); ++i) takeTexts(children[i], counterparts[i]);
}

}  // namespace kv::import_parts

namespace kv {

using namespace import_parts;

// The optional parts stay null when the row has no use for them, and _refresh() tests for that.
// The text lines come from the content given here and do not change with update(); only the
// closing _refresh() fills in what depends on the choice, the reveal and the enabled state.
ImportRowTile::ImportRowTile(const AppLocalizations& t, Content content, Choose choose,
                             std::function<void()> toggleReveal, QWidget* parent)
    : QWidget(parent), _content(std::move(content)), _choose(std::move(choose)),
      _toggleReveal(std::move(toggleReveal)) {
  // Refers to the member, because the parameter has already been moved from at this point.
  const ImportRowView& v = _content.view;
  setObjectName(QStringLiteral("importRow-%1").arg(v.position));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 8);
  outer->setSpacing(4);
  auto* main = new QHBoxLayout;
  main->setSpacing(12);
  // With a single possible action there is nothing to choose, so the row gets a fixed check mark
  // in place of the box.
  const bool selectable = _content.actions.size() > 1;
  if (selectable) {
    _check = new QCheckBox(this);
    _check->setObjectName(QStringLiteral("importRowCheck-%1").arg(v.position));
    // Only the indicator takes the click, so the box is no larger than it.
    _check->setFixedSize(_check->sizeHint());
    // The box has no text of its own: a reader says which row it picks.
    _check->setAccessibleName(v.title.isEmpty() ? v.host : v.title);
    // Listens to clicked, not toggled, because clicked is not sent when _refresh() calls
    // setChecked(); otherwise each refresh would report a choice. Ticking always asks for add
    // without a target, so a row set to replace goes to add after being unticked and ticked again.
    connect(_check, &QCheckBox::clicked, this, [this](bool on) {
      if (_choose) _choose(on ? ImportRowAction::add : ImportRowAction::skip, std::nullopt);
    });
    main->addWidget(_check, 0, Qt::AlignTop);
  } else {
    QLabel* done = new QLabel(this);
    done->setPixmap(MaterialIcons::icon(u"check_circle", 22, KvThemeBuildContext::kv(this).textTertiary()).pixmap(22, 22));
    done->setFixedSize(32, 32);
    main->addWidget(done, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // What the file holds shows its direction controls as marks: the user picks what to import by these texts.
  const QString shownTitle = v.title.isEmpty() ? v.host : v.title;
  texts->addWidget(text(userTextForDisplay(shownTitle), KvTextRole::primary, 15, 600));
  QStringList secondary;
  if (v.kind == ImportItemKind::login) {
    secondary.append(v.username.isEmpty() ? t.importReviewNoUsername() : userTextForDisplay(v.username));
    // The host is left out when the title already contains it in any letter case: with the title
    // "Example.com work" and the host "example.com" only the username is shown. A row with an
    // empty title uses the host as its title, so it is not repeated either.
    if (!v.host.isEmpty() && !shownTitle.toLower().contains(v.host.toLower())) {
      secondary.append(userTextForDisplay(v.host));
    }
  } else {
    secondary.append(ImportText::kindLabel(t, v.kind));
    if (!v.cardEnding.isEmpty()) secondary.append(t.importReviewCardEnding(v.cardEnding));
  }
  if (!v.folder.isEmpty()) secondary.append(userTextForDisplay(v.folder));
  texts->addWidget(text(secondary.join(QStringLiteral(" · ")), KvTextRole::secondary, 13));
  if (v.group == ImportReviewGroup::otherAccount) {
    if (const std::optional<QString> inVault = ImportText::reviewInVault(t, v)) {
      texts->addWidget(text(*inVault, KvTextRole::secondary, 12));
    }
    for (const QString& site : ImportText::reviewRelatedSites(t, v)) {
      texts->addWidget(text(site, KvTextRole::secondary, 12));
    }
  }
  if (v.repeats > 0) texts->addWidget(text(t.importReviewRepeatedInFile(v.repeats), KvTextRole::secondary, 12));
  if (_content.earlierPosition) {
    texts->addWidget(text(t.importReviewSameAsEarlier(*_content.earlierPosition), KvTextRole::secondary, 12));
  }
  main->addLayout(texts, 1);
  outer->addLayout(main);

  // The left margin of 44 equals the 32-pixel check mark plus the spacing of 12, which sets this
  // line under the texts. The label starts out empty and gets the mask or the password from
  // _refresh().
  if (v.kind == ImportItemKind::login && v.hasPassword) {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(44, 0, 0, 0);
    _password = text(QString(), KvTextRole::secondary, 14);
    // Keeps the characters in reading order from the left when the program itself runs right to
    // left.
    _password->setLayoutDirection(Qt::LeftToRight);
    QFont mono = _password->font();
    mono.setFamily(QStringLiteral("monospace"));
    _password->setFont(mono);
    line->addWidget(_password, 1);
    _reveal = new QToolButton(this);
    _reveal->setObjectName(QStringLiteral("importRowReveal-%1").arg(v.position));
    _reveal->setFixedSize(44, 44);
    _reveal->setAutoRaise(true);
    connect(_reveal, &QToolButton::clicked, this, [this] {
      if (_toggleReveal) _toggleReveal();
    });
    line->addWidget(_reveal);
    outer->addLayout(line);
  }

  // The chip needs both the action and something to replace. Without it, the box alone decides
  // between add and skip.
  const bool canReplace = _content.actions.contains(ImportRowAction::replace) && !_content.replaceTargets.isEmpty();
  if (canReplace) {
    _chip = new QToolButton(this);
    _chip->setObjectName(QStringLiteral("importRowAction-%1").arg(v.position));
    _chip->setToolTip(t.importReviewRowActions());
    _chip->setMinimumHeight(36);
    _chip->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _chip->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() does not take ownership, so the chip is made the menu's parent to
    // have it deleted along with the chip.
    auto* menu = new QMenu(_chip);
    // The key matters beyond naming: _refresh() finds the entries to tick by its prefix and
    // ending. Action and target are captured by value, as the loop variables they come from are
    // gone when the entry is triggered.
    const auto addEntry = [this, menu](const QString& key, const QString& label, ImportRowAction action,
                                       std::optional<QString> target) {
      QAction* entry = menu->addAction(label);
      entry->setObjectName(key);
      entry->setCheckable(true);
      connect(entry, &QAction::triggered, this, [this, action, target] {
        if (_choose) _choose(action, target);
      });
      return entry;
    };
    addEntry(QStringLiteral("importRowActionAdd-%1").arg(v.position),
             ImportText::reviewAction(t, v.group, ImportRowAction::add), ImportRowAction::add, std::nullopt);
    // A disabled entry serves as a heading when there are several items to pick from. It has no
    // object name, so _refresh() passes over it.
    if (_content.replaceTargets.size() > 1) menu->addAction(t.importReviewReplaceWhich())->setEnabled(false);
    for (const ImportTargetView& target : _content.replaceTargets) {
      QStringList detail;
      if (!target.title.isEmpty()) detail.append(userTextForDisplay(target.title));
      if (!target.host.isEmpty()) {
        const QString host = userTextForDisplay(target.host);
        detail.append(target.sameMainDomainOnly ? t.importReviewRelatedSite(host) : host);
      }
      const QString account =
          target.username.isEmpty() ? t.importReviewNoUsername() : userTextForDisplay(target.username);
      // The id closes the key, as in "importRowReplace-3-" followed by the id, which is how
      // _refresh() recognises the chosen target. The label has two lines: the account, then title
      // and host.
      addEntry(QStringLiteral("importRowReplace-%1-%2").arg(v.position).arg(target.id),
               t.importReviewReplacing(account) + QLatin1Char('\n') + detail.join(QStringLiteral(" · ")),
               ImportRowAction::replace, target.id);
    }
    addEntry(QStringLiteral("importRowActionSkip-%1").arg(v.position), t.importReviewActionSkip(),
             ImportRowAction::skip, std::nullopt);
    _chip->setMenu(menu);
    auto* chipLine = new QHBoxLayout;
    chipLine->setContentsMargins(44, 0, 0, 0);
    chipLine->addWidget(_chip);
    chipLine->addStretch();
    outer->addLayout(chipLine);
  }
  _refresh();
}

// Takes over only the parts that can change after building; view, actions and targets stay as
// constructed. This overload hides the repaint functions of the same name in QWidget for calls
// made on an ImportRowTile.
void ImportRowTile::update(ImportRowChoice choice, std::optional<QString> revealedPassword, bool enabled) {
  _content.choice = std::move(choice);
  _content.revealedPassword = std::move(revealedPassword);
  _content.enabled = enabled;
  _refresh();
}

QString ImportRowTile::_actionLabel() const {
  // The catalogue of the moment: a language switch replaces the one the tile was built with.
  const AppLocalizations& t = catalogueOrEnglish(this);
  if (_content.choice.action == ImportRowAction::replace) {
    for (const ImportTargetView& target : _content.replaceTargets) {
      if (target.id == _content.choice.targetId) {
        return t.importReviewReplacing(target.username.isEmpty() ? t.importReviewNoUsername()
                                                                 : userTextForDisplay(target.username));
      }
    }
  }
  // Also reached when the action is replace but no target has the chosen id; the chip then shows
  // the general wording for the action.
  return ImportText::reviewAction(t, _content.view.group, _content.choice.action);
}

// Brings the existing widgets in line with _content without building new ones. It can run any
// number of times and calls neither callback.
void ImportRowTile::_refresh() {
  const bool chosen = _content.choice.action != ImportRowAction::skip;
  if (_check) {
    _check->setChecked(chosen);
    _check->setEnabled(_content.enabled);
  }
  if (_password) {
    const bool shown = _content.revealedPassword.has_value();
    // The name tells a masked label from a revealed one. takeTexts() skips a pair with different
    // names, so the mask in a freshly built copy does not overwrite a password that is being
    // shown.
    _password->setObjectName(QStringLiteral("%1-%2")
                                 .arg(shown ? QStringLiteral("importRowPassword") : QStringLiteral("importRowMask"))
                                 .arg(_content.view.position));
    // The stored text as it is: plain text, never trimmed.
    _password->setText(shown ? *_content.revealedPassword : QString(8, QChar(0x2022)));
    const QColor color = KvThemeBuildContext::kv(this).accentText();
    _reveal->setIcon(MaterialIcons::icon(shown ? u"visibility_off" : u"visibility", 20, color));
    const AppLocalizations& t = catalogueOrEnglish(this);
    _reveal->setToolTip(shown ? t.importReviewHidePassword() : t.importReviewShowPassword());
    _reveal->setEnabled(_content.enabled);
  }
  if (_chip) {
    _chip->setVisible(chosen);
    _chip->setText(_actionLabel() + QStringLiteral("  ▾"));
    _chip->setEnabled(_content.enabled);
    // Qt toggles a checkable entry when it is picked, so picking the ticked one again would clear
    // it. Setting each tick from the stored choice puts that right on the next refresh.
    for (QAction* entry : _chip->menu()->actions()) {
      const QString key = entry->objectName();
      if (key.startsWith(QStringLiteral("importRowActionAdd-"))) {
        entry->setChecked(_content.choice.action == ImportRowAction::add);
      } else if (key.startsWith(QStringLiteral("importRowReplace-"))) {
        // The hyphen before the id prevents a match on part of a number: a key ending in "-12"
        // does not end in "-2". With no target chosen, nothing but the hyphen is compared.
        entry->setChecked(_content.choice.action == ImportRowAction::replace &&
                          key.endsWith(QLatin1Char('-') + _content.choice.targetId.value_or(QString())));
      }
    }
  }
}

}  // namespace kv
