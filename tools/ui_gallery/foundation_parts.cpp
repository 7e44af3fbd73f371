// The theme itself: colours, type scale, buttons and fields, a card, a sheet, a dialog and a snack bar.
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/ui_host_styles.h"
#include "platform/async/timer.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"
#include "tools/ui_gallery/gallery_registry.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace {

using namespace kv;

// Chooses by the same `dark` flag that main() goes by when it installs a theme, so the sheet,
// dialog and snack bar options match the page beneath them.
const KvThemeData& themeOf(bool dark) { return dark ? AppTheme::darkTheme() : AppTheme::lightTheme(); }

// The font goes on the label directly, the colour through a style sheet of the label's own, which
// wins over a colour rule inherited from the page. A style without a colour leaves the label with
// whatever it inherits.
QLabel* styledLabel(const QString& text, const KvTextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(style.toFont());
  // HexArgb keeps the alpha that a plain name() drops: black at alpha 128 becomes "#80000000",
  // which Qt style sheets read as ARGB.
  if (style.color) label->setStyleSheet(QStringLiteral("color: %1;").arg(style.color->name(QColor::HexArgb)));
  return label;
}

// A card drawn with the theme's card box.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Fetched anew on each paint for this widget, so the card stores no colours that could fall
    // out of step with the theme.
    AppTheme::cardDecoration(this).paint(p, rect());
  }
};

class Swatch : public QWidget {
 public:
  Swatch(QColor color, QColor border, QWidget* parent) : QWidget(parent), _color(color), _border(border) {
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_border, 0.5));
    p.setBrush(_color);
    // The half-pixel inset keeps the border inside the widget: the 28 pixel square becomes an
    // outline from 0.5 to 27.5, and the 0.5 wide pen reaches 0.25 to either side of it. Without
    // the inset the outer half of the border would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  }

 private:
  QColor _color, _border;
};

// Hands back two things: the card as the result and its column through `inner`, which the caller
// fills. The card is a child of `page` but not yet in the page's layout, so each caller has to add
// it there itself.
QWidget* cardWith(QWidget* page, QLayout*& inner) {
  auto* card = new Card(page);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(8);
  inner = column;
  return card;
}

}  // namespace

// The id is also the sort key and the start of the file name, as in "theme_colors-light.png". The
// body runs once per theme, so the table of roles is built inside it from `dark` and must not
// become static.
KV_GALLERY_PART(theme_colors, 560, 560) {
  const KvSemanticColors kv(dark);
  const struct {
    const char* name;
    QColor color;
  } roles[] = {
      {"textPrimary", kv.textPrimary()},     {"textSecondary", kv.textSecondary()},
      {"textTertiary", kv.textTertiary()},   {"separator", kv.separator()},
      {"separatorOpaque", kv.separatorOpaque()}, {"accent", kv.accent()},
      {"accentText", kv.accentText()},       {"actionText", kv.actionText()},
      {"accentTint", kv.accentTint()},       {"surface", kv.surface()},
      {"background", kv.background()},       {"fill", kv.fill()},
      {"danger", kv.danger()},               {"dangerText", kv.dangerText()},
      {"warning", kv.warning()},             {"warningText", kv.warningText()},
      {"success", kv.success()},             {"successText", kv.successText()},
      {"cautionText", kv.cautionText()},     {"barBackground", kv.barBackground()},
  };
  QLayout* inner = nullptr;
  QWidget* card = cardWith(page, inner);
  inner->addWidget(styledLabel(QStringLiteral("Semantic colours"), KvTypography::headline(kv.textPrimary()), card));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  int i = 0;
  for (const auto& role : roles) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new Swatch(role.color, kv.separator(), card));
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    text->addWidget(styledLabel(QString::fromLatin1(role.name), KvTypography::label(kv.textPrimary(), 13), card));
    // Upper case comes before the replacement so that the "x" stays small: "#ff102030" becomes
    // "#FF102030" and then "0xFF102030".
    text->addWidget(styledLabel(role.color.name(QColor::HexArgb).toUpper().replace(QStringLiteral("#"), QStringLiteral("0x")),
                                KvTypography::mono(kv.textSecondary(), {.size = 11}), card));
    row->addLayout(text, 1);
    // Fills two columns row by row: `accent`, at index 5, lands in row 2, column 1. The twenty
    // roles take ten rows.
    grid->addLayout(row, i / 2, i % 2);
    ++i;
  }
  // `inner` is a plain QLayout pointer, which has addItem() but no addLayout(). Unlike
  // addLayout(), addItem() gives the widgets inside the nested layout no parent, so they are
  // created with `card` as theirs.
  inner->addItem(grid);
  page->layout()->addWidget(card);
}

KV_GALLERY_PART(type_scale, 560, 640) {
  const KvSemanticColors kv(dark);
  const QColor text = kv.textPrimary();
  const struct {
    const char* name;
    KvTextStyle style;
  } styles[] = {
      {"display", KvTypography::display(text, true)},
      {"h1", KvTypography::h1(text)},
      {"h2", KvTypography::h2(text)},
      {"h3", KvTypography::h3(text)},
      {"headline", KvTypography::headline(text)},
      {"body", KvTypography::body(text)},
      {"bodySmall", KvTypography::bodySmall(kv.textSecondary())},
      {"caption", KvTypography::caption(kv.textSecondary())},
      {"label 13", KvTypography::label(kv.accentText(), 13)},
      {"mono", KvTypography::mono(text)},
      {"secret", KvTypography::secret(text, 17)},
  };
  QLayout* inner = nullptr;
  QWidget* card = cardWith(page, inner);
  for (const auto& s : styles) {
    auto* row = new QHBoxLayout;
    auto* name = styledLabel(QString::fromLatin1(s.name), KvTypography::caption(kv.textTertiary()), card);
    // One fixed width for the names makes the samples start at the same x in each row.
    name->setFixedWidth(72);
    row->addWidget(name);
    // The sample follows from the row's name: "secret" must match exactly, "mono" as a prefix, and
    // other names get the plain words. Renaming a row in the table can therefore change the text
    // it shows.
    const QString sample = QString::fromLatin1(s.name) == QLatin1String("secret") ? QStringLiteral("•••• 4821 •••• 90")
                           : QString::fromLatin1(s.name).startsWith(QLatin1String("mono"))
                               ? QStringLiteral("482 913")
                               : QStringLiteral("Kestravin vault");
    row->addWidget(styledLabel(sample, s.style, card), 1);
    inner->addItem(row);
  }
  page->layout()->addWidget(card);
}

KV_GALLERY_PART(controls, 520, 420) {
  const KvSemanticColors kv(dark);
  QLayout* inner = nullptr;
  QWidget* card = cardWith(page, inner);
  inner->addWidget(styledLabel(QStringLiteral("Sign in"), KvTypography::h3(kv.textPrimary()), card));
  auto* field = new QLineEdit(card);
  field->setPlaceholderText(QStringLiteral("Master password"));
  inner->addWidget(field);
  auto* error = new QLineEdit(QStringLiteral("not-an-address"), card);
  // A style sheet selector on a dynamic property is evaluated when the widget is polished, so the
  // property is set before the field is on show. Changing it later would take a re-polish.
  error->setProperty("kvError", true);
  inner->addWidget(error);
  auto* buttons = new QHBoxLayout;
  // No kind is set here, nor on the disabled button, so both show the look a QPushButton has by
  // default in the theme.
  auto* filled = new QPushButton(QStringLiteral("Unlock"), card);
  auto* outlined = new QPushButton(QStringLiteral("Recovery key"), card);
  AppTheme::setButtonKind(outlined, KvButtonKind::outlined);
  auto* text = new QPushButton(QStringLiteral("Forgot?"), card);
  AppTheme::setButtonKind(text, KvButtonKind::text);
  auto* disabled = new QPushButton(QStringLiteral("Disabled"), card);
  disabled->setEnabled(false);
  buttons->addWidget(filled);
  buttons->addWidget(outlined);
  buttons->addWidget(text);
  buttons->addWidget(disabled);
  inner->addItem(buttons);
  auto* progress = new QProgressBar(card);
  progress->setValue(62);
  inner->addWidget(progress);
  auto* icons = new QHBoxLayout;
  for (const char* name : {"lock", "visibility_off", "content_copy", "shield", "fingerprint", "cloud_done"}) {
    // The result of codepoint() is dereferenced at once, so a name added to this list must be one
    // that MaterialIcons knows.
    auto* glyph = new QLabel(MaterialIcons::text(*MaterialIcons::codepoint(QString::fromLatin1(name))), card);
    glyph->setFont(MaterialIcons::font(22));
    // The icon is a character of a font, so the text colour is what tints it.
    glyph->setStyleSheet(QStringLiteral("color: %1;").arg(kv.accent().name(QColor::HexArgb)));
    icons->addWidget(glyph);
  }
  icons->addStretch(1);
  inner->addItem(icons);
  page->layout()->addWidget(card);
}

namespace {

// Gives the sheet, dialog and snack bar parts something to stand over. It puts the card in the
// page's layout itself, so its callers can ignore the result.
QWidget* pageContent(QWidget* page, bool dark) {
  const KvSemanticColors kv(dark);
  QLayout* inner = nullptr;
  QWidget* card = cardWith(page, inner);
  inner->addWidget(styledLabel(QStringLiteral("Netflix"), KvTypography::headline(kv.textPrimary()), card));
  inner->addWidget(styledLabel(QStringLiteral("alex@example.com"), KvTypography::bodySmall(kv.textSecondary()), card));
  page->layout()->addWidget(card);
  return card;
}

}  // namespace

KV_GALLERY_PART(sheet, 420, 520) {
  pageContent(page, dark);
  const KvThemeData& theme = themeOf(dark);
  const KvSemanticColors kv(dark);
  // Made without a parent and filled completely before the sheet host receives it; the labels and
  // the search field are children of `content`, not of `page`.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 4, 16, 16);
  column->setSpacing(10);
  column->addWidget(styledLabel(QStringLiteral("Choose country"), KvTypography::headline(kv.textPrimary()), content));
  auto* search = new QLineEdit(content);
  search->setPlaceholderText(QStringLiteral("Search"));
  column->addWidget(search);
  for (const char* name : {"Germany", "Spain", "Türkiye"}) {
    // fromUtf8 is needed for the "ü", which takes two bytes in UTF-8: fromLatin1, enough for the
    // ASCII names elsewhere, would show "TÃ¼rkiye".
    column->addWidget(styledLabel(QString::fromUtf8(name), KvTypography::body(kv.textPrimary()), content));
  }
  // Takes up the height left over when the sheet is taller than its rows, which would otherwise be
  // spread apart.
  column->addStretch(1);
  // Starts from the theme's options and changes just two fields, so the rest of the look follows
  // the theme.
  ui::SheetOptions options = themedSheetOptions(theme);
  options.showGrabHandle = true;
  options.heightFactor = 0.6;
  ui::SheetHost::showModalBottomSheet(page, content, options);
}

KV_GALLERY_PART(dialog, 420, 360) {
  pageContent(page, dark);
  const KvThemeData& theme = themeOf(dark);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(8);
  column->addWidget(styledLabel(QStringLiteral("Move to trash?"), theme.dialog.titleStyle, content));
  auto* body = styledLabel(QStringLiteral("The item stays in the trash for 30 days."), theme.dialog.contentStyle, content);
  // Without wrapping, the label would ask for the width of the whole sentence on one line and push
  // the dialog wider.
  body->setWordWrap(true);
  column->addWidget(body);
  auto* row = new QHBoxLayout;
  // The stretch comes first and so pushes both buttons to the end of the row.
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  row->addWidget(cancel);
  row->addWidget(new QPushButton(QStringLiteral("Move"), content));
  column->addItem(row);
  ui::DialogOptions options = themedDialogOptions(theme);
  options.barrierDismissible = false;
  ui::DialogHost::showDialog(page, content, options);
}

KV_GALLERY_PART(snack_bar, 420, 240) {
  pageContent(page, dark);
  // Static because the host stays on the page after this body returns and may still need the
  // timers. The light and the dark run share the one factory.
  static QtTimerFactory timers;
  auto* host = new ui::SnackBarHost(page, timers);
  host->setStyle(themedSnackBarStyle(themeOf(dark)));
  host->show(ui::SnackBarRequest{QStringLiteral("trash"), QStringLiteral("Moved to trash"), nullptr,
                                 ui::SnackBarAction{QStringLiteral("Undo"), {}}, 0, {}});
}
