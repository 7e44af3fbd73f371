/*
 * Runs the password generator panel. An options object holds the settings and the current
 * password, and its setters make a new password at once; the panel's handlers then call
 * showPassword to bring the widgets up to date. The password leaves through two callbacks, one
 * behind the use button, which is guarded against a quick second press, and one behind a
 * create-item button that exists while its callback is set. Changing between the sheet and the
 * embedded form rebuilds the widgets, while options, clock and hold live on. The hold follows the
 * visible flag until the destructor releases it.
 */
#include "app/features/generator/password_generator_sheet.h"

#include "app/models/password_generator.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/help/help_widgets.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "platform/async/time_providers.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <QPointer>

namespace kv {

namespace {

constexpr double kPasswordSize = 22;
constexpr int kPasswordWeight = 600;
constexpr double kPasswordSpacing = 1.1;
constexpr int kButtonHeight = 50;

QFont passwordFont() {
  KvTextStyle style = KvTypography::secret(std::nullopt, kPasswordSize).withWeight(kPasswordWeight);
  style.letterSpacing = kPasswordSpacing;
  return style.toFont();
}

// A switch: a rounded track with a round thumb, announced as a check box with its label.
class GeneratorSwitch final : public QAbstractButton {
 public:
  explicit GeneratorSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(51, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const bool dark = KvThemeBuildContext::isDarkMode(this);
    const KvThemeData& theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget is 44 high and the track 31, so the area that takes a press reaches 6.5 above and
    // below what is drawn.
    const QRectF track(0, (height() - 31) / 2.0, 51, 31);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.switchTheme.trackOn : theme.switchTheme.trackOff);
    p.drawRoundedRect(track, 15.5, 15.5);
    const double d = 27;
    // The thumb of 27 keeps a gap of 2 inside the track of 31. Off puts it at x = 2, on at 51 - 2
    // - 27 = 22.
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(theme.switchTheme.thumb);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(KvSemanticColors(dark).accent(), 2));
      // The radius grows with the rectangle, 15.5 plus 1, so the focus ring runs parallel to the
      // track's edge.
      p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 16.5, 16.5);
    }
  }
};

QWidget* hairline(QWidget* parent) { return pickerDivider(parent); }

}  // namespace

// ---- Options ----

PasswordGeneratorOptions::PasswordGeneratorOptions() { generate(); }

void PasswordGeneratorOptions::setLength(int length) {
  // 5 becomes 8 and 100 becomes 64. A password is made even when the length stays the same, so a
  // caller that wants to keep the present one has to compare first, as the slider's handler does.
  _length = std::clamp(length, kMinLength, kMaxLength);
  generate();
}

// Like the two setters below, this replaces the password even when the value is unchanged. The
// switches call it from toggled, which fires on a real change.
void PasswordGeneratorOptions::setUppercase(bool on) {
  _uppercase = on;
  generate();
}

void PasswordGeneratorOptions::setNumbers(bool on) {
  _numbers = on;
  generate();
}

void PasswordGeneratorOptions::setSymbols(bool on) {
  _symbols = on;
  generate();
}

void PasswordGeneratorOptions::generate() {
  _password = PasswordGenerator::generate(_length, _uppercase, _numbers, _symbols);
  // The guard belongs to one password. Without this reset, a new one made within 500 ms of the
  // last use would have its first press ignored.
  _lastAcceptedUse.reset();
}

bool PasswordGeneratorOptions::acceptUse(qint64 nowMs) {
  // After a use at 1000, a press at 1300 is refused and one at 1500 is accepted, since 500 is not
  // less than the guard. A refused press leaves the recorded time alone, so steady pressing cannot
  // keep the action shut.
  if (_lastAcceptedUse && nowMs - *_lastAcceptedUse < kUseGuardMs) return false;
  _lastAcceptedUse = nowMs;
  return true;
}

// ---- Password text ----

GeneratedPasswordText::GeneratedPasswordText(QWidget* parent) : QWidget(parent) {
  setLayoutDirection(Qt::LeftToRight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setFont(passwordFont());
}

void GeneratedPasswordText::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  // The number of lines can change with the text, so the layout has to ask for the height again; a
  // repaint alone would draw into the old height.
  updateGeometry();
  update();
}

namespace {

// Lays the text out left to right, breaking between any two characters; the layout's height.
double layoutLines(QTextLayout& layout, double width) {
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  // Measuring and painting share this loop, so at the same width the height asked for fits the
  // lines drawn.
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A widget can be asked for its height at width 0; the line width is then raised to 1.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, y));
    // The next line starts where this one ends, and after the last line the sum is the height of
    // the whole text.
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

int GeneratedPasswordText::heightForWidth(int width) const {
  // An empty text is measured as one blank, which keeps the height of a line.
  QTextLayout layout(_text.isEmpty() ? QStringLiteral(" ") : _text, font());
  // Rounded up, since a height of 52.4 cut to 52 would clip the last line.
  return static_cast<int>(std::ceil(layoutLines(layout, width)));
}

QSize GeneratedPasswordText::sizeHint() const {
  const QFontMetricsF metrics(font());
  // The width is that of the text on a single line. The height goes with the widget's present
  // width, with 400 in place of a width of 0.
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(_text))), heightForWidth(width() > 0 ? width() : 400));
}

QSize GeneratedPasswordText::minimumSizeHint() const {
  // The text may break between any two characters, so the widget can shrink to 40, far below the
  // width of one unbroken line.
  return QSize(40, static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
}

void GeneratedPasswordText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(KvThemeBuildContext::kv(this).textPrimary());
  QTextLayout layout(_text, font());
  layoutLines(layout, width());
  layout.draw(&p, QPointF(0, 0));
}

void GeneratedPasswordText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The call below raises this event again; by then the direction is left to right, so the second
  // pass stops at this test.
  if (event->type() == QEvent::LayoutDirectionChange && layoutDirection() != Qt::LeftToRight) {
    // The password reads left to right under every interface language.
    setLayoutDirection(Qt::LeftToRight);
  }
  // paintEvent reads the colour afresh each time, so a repaint is enough.
  if (isThemeChange(event->type())) update();
}

// ---- Panel ----

PasswordGeneratorSheet::PasswordGeneratorSheet(Params params, QWidget* parent, std::shared_ptr<const Clock> clock,
                                               std::unique_ptr<SensitiveRevealHold> hold)
    : QWidget(parent),
      _params(std::move(params)),
      _clock(clock ? std::move(clock) : rootScope().readShared(clockProvider)),
      _hold(hold ? std::move(hold) : std::make_unique<SensitiveRevealHold>()) {
  setObjectName(QStringLiteral("password_generator"));
  // The hold is brought in line with the flag before buildUi and showPassword, so it is in place
  // by the time the password reaches a widget.
  _hold->update(_params.visible);
  // The options generated the first password on construction.
  buildUi();
  showPassword();
}

// A panel destroyed while visible gives up its hold here, without a setPanelVisible(false) first.
PasswordGeneratorSheet::~PasswordGeneratorSheet() { _hold->release(); }

void PasswordGeneratorSheet::setParams(Params params) {
  // Has to be read before the move below overwrites the old parameters.
  const bool embeddedChanged = params.embedded != _params.embedded;
  _params = std::move(params);
  _hold->update(_params.visible);
  if (embeddedChanged) {
    // The frame and header belong to the form: build them again around the same options and password.
    _actions = nullptr;
    // A copy, because deleting a child takes it out of the panel's own list during the walk. The
    // layout is a child too but not a widget, so it is deleted separately.
    const QObjectList kids = children();
    for (QObject* child : kids) {
      if (child->isWidgetType()) delete child;
    }
    // A widget that still has a layout does not take a second one, so the old layout goes before
    // buildUi installs its own.
    delete layout();
    buildUi();
    // buildUi sets the slider and the switches from the options but leaves the password and the
    // length label empty; this call fills them.
    showPassword();
    return;
  }
  // The form is the same, but the create-item callback may have come or gone with the new
  // parameters.
  syncCreateItemButton();
}

void PasswordGeneratorSheet::setOnUsePassword(PasswordCallback callback) { _params.onUsePassword = std::move(callback); }

void PasswordGeneratorSheet::setOnCreateItem(PasswordCallback callback) {
  _params.onCreateItem = std::move(callback);
  syncCreateItemButton();
}

void PasswordGeneratorSheet::setPanelVisible(bool visible) {
  _params.visible = visible;
  _hold->update(visible);
}

void PasswordGeneratorSheet::buildUi() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  QWidget* columnHost = this;
  if (!_params.embedded) {
    auto* scroll = transparentScrollArea(this, QStringLiteral("generator_scroll"));
    columnHost = new QWidget(scroll);
    scroll->setWidget(columnHost);
    outer->addWidget(scroll);
  }

  // Embedded, the column is the outer layout itself: its margins stay at zero and its spacing
  // becomes 16. As a sheet, the column is a layout of its own inside the scroll area, with padding
  // around it.
  auto* column = columnHost == this ? outer : new QVBoxLayout(columnHost);
  if (columnHost != this) column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(16);

  if (!_params.embedded) {
    auto* handleRow = new QHBoxLayout;
    auto* handle = new QWidget(columnHost);
    handle->setObjectName(QStringLiteral("generator_handle"));
    handle->setFixedSize(36, 5);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(kv.separatorOpaque().name(QColor::HexArgb)));
    handleRow->addStretch(1);
    handleRow->addWidget(handle);
    handleRow->addStretch(1);
    column->addLayout(handleRow);

    auto* header = new QHBoxLayout;
    auto* help = new HelpButton(HelpTopic::generator, 20, columnHost);
    help->setObjectName(QStringLiteral("generator_help"));
    auto* spacer = new QWidget(columnHost);
    // As wide as the help button at the other end, so that the title stands in the middle of the
    // panel and not of the space left over.
    spacer->setFixedSize(help->sizeHint());
    auto* title = new QLabel(l10n.generatePassword(), columnHost);
    title->setObjectName(QStringLiteral("generator_title"));
    title->setAlignment(Qt::AlignCenter);
    ui::markHeading(title);
    styleLabel(title, KvTypography::headline(), kv.textPrimary());
    header->addWidget(spacer);
    header->addWidget(title, 1);
    header->addWidget(help);
    column->addLayout(header);
  }

  // Password card.
  auto* passwordCard = new PickerCard(columnHost);
  passwordCard->setObjectName(QStringLiteral("generator_password_card"));
  auto* passwordRow = new QHBoxLayout(passwordCard);
  passwordRow->setContentsMargins(16, 14, 8, 14);
  _passwordText = new GeneratedPasswordText(passwordCard);
  _passwordText->setObjectName(QStringLiteral("generator_password"));
  // Drawn, not a label: read as text, as the eye reads it.
  ui::makeReadableText(_passwordText, l10n.passwordLabel());
  passwordRow->addWidget(_passwordText, 1);
  auto* refresh = new QToolButton(passwordCard);
  refresh->setObjectName(QStringLiteral("generator_refresh"));
  refresh->setIcon(MaterialIcons::icon(u"refresh", 24, kv.accent()));
  refresh->setIconSize(QSize(24, 24));
  refresh->setFixedSize(44, 44);
  refresh->setAutoRaise(true);
  refresh->setCursor(Qt::PointingHandCursor);
  refresh->setToolTip(l10n.generatePassword());
  refresh->setAccessibleName(l10n.generatePassword());
  connect(refresh, &QToolButton::clicked, this, &PasswordGeneratorSheet::_generate);
  _refresh = refresh;
  passwordRow->addWidget(refresh, 0, Qt::AlignVCenter);
  column->addWidget(passwordCard);

  // Options card.
  auto* optionsCard = new PickerCard(columnHost);
  optionsCard->setObjectName(QStringLiteral("generator_options"));
  auto* options = new QVBoxLayout(optionsCard);
  options->setContentsMargins(16, 4, 16, 4);
  options->setSpacing(0);

  auto* lengthRow = new QWidget(optionsCard);
  auto* lengthColumn = new QVBoxLayout(lengthRow);
  lengthColumn->setContentsMargins(0, 10, 0, 6);
  _lengthLabel = new QLabel(lengthRow);
  _lengthLabel->setObjectName(QStringLiteral("generator_length_label"));
  styleLabel(_lengthLabel, KvTypography::bodyStrong(), kv.textPrimary());
  lengthColumn->addWidget(_lengthLabel);
  _slider = new QSlider(Qt::Horizontal, lengthRow);
  _slider->setObjectName(QStringLiteral("generator_length"));
  _slider->setRange(PasswordGeneratorOptions::kMinLength, PasswordGeneratorOptions::kMaxLength);
  _slider->setSingleStep(1);
  _slider->setPageStep(1);
  // With tracking on, a drag reports each value it passes, so password and label change while the
  // thumb moves.
  _slider->setTracking(true);
  // Set before the slider is connected, so taking over the kept length in a rebuild does not reach
  // the options.
  _slider->setValue(_options.length());
  _slider->setMinimumHeight(44);
  connect(_slider, &QSlider::valueChanged, this, [this](int value) {
    // setLength makes a new password whatever it is given, so a value already in force is dropped
    // here.
    if (value == _options.length()) return;
    _options.setLength(value);
    showPassword();
  });
  lengthColumn->addWidget(_slider);
  options->addWidget(lengthRow);

  // Each switch stores its option, then generates.
  const struct {
    QString label;
    bool value;
    // Address of the panel's member for this switch. _buildSwitchRow stores the new switch there,
    // and the connect in the loop reads it back, so the row has to be built first.
    QAbstractButton** out;
    const char* name;
    // The setter as a member pointer lets one loop wire all three switches.
    void (PasswordGeneratorOptions::*set)(bool);
  } switches[] = {
      {l10n.uppercaseLetters(), _options.uppercase(), &_uppercase, "generator_uppercase",
       &PasswordGeneratorOptions::setUppercase},
      {l10n.numbers(), _options.numbers(), &_numbers, "generator_numbers", &PasswordGeneratorOptions::setNumbers},
      {l10n.symbols(), _options.symbols(), &_symbols, "generator_symbols", &PasswordGeneratorOptions::setSymbols},
  };
  for (const auto& sw : switches) {
    options->addWidget(hairline(optionsCard));
    options->addWidget(_buildSwitchRow(sw.label, sw.value, sw.out, QString::fromLatin1(sw.name)));
    // `set` is copied into the handler because the table is gone once buildUi returns. The switch
    // got its starting value before this connection, so building the row makes no new password.
    connect(*sw.out, &QAbstractButton::toggled, this, [this, set = sw.set](bool on) {
      (_options.*set)(on);
      showPassword();
    });
  }
  column->addWidget(optionsCard);

  // Actions.
  _actions = new QWidget(columnHost);
  auto* actions = new QVBoxLayout(_actions);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(12);
  _use = new QPushButton(l10n.usePassword(), _actions);
  _use->setObjectName(QStringLiteral("generator_use"));
  _use->setFixedHeight(kButtonHeight);
  _use->setCursor(Qt::PointingHandCursor);
  AppTheme::setButtonKind(_use, KvButtonKind::filled);
  connect(_use, &QPushButton::clicked, this, &PasswordGeneratorSheet::_usePassword);
  actions->addWidget(_use);
  // In a rebuild the old button was deleted with the other widgets. Left as it was, the pointer
  // would make syncCreateItemButton take the button as present and add none.
  _createItem = nullptr;
  syncCreateItemButton();
  column->addWidget(_actions);
  // Spare height in the sheet gathers below the buttons instead of spreading between the cards.
  if (columnHost != this) column->addStretch(1);
}

QWidget* PasswordGeneratorSheet::_buildSwitchRow(const QString& label, bool value, QAbstractButton** out,
                                                 const QString& objectName) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // Made without a parent; adding it to the options layout in buildUi gives it one.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* text = new QLabel(label, row);
  text->setObjectName(objectName + QStringLiteral("_label"));
  styleLabel(text, KvTypography::body(kv.textPrimary()), kv.textPrimary());
  layout->addWidget(text, 1);
  auto* toggle = new GeneratorSwitch(row);
  toggle->setObjectName(objectName);
  toggle->setChecked(value);
  toggle->setAccessibleName(label);
  text->setBuddy(toggle);
  layout->addWidget(toggle);
  *out = toggle;
  return row;
}

void PasswordGeneratorSheet::syncCreateItemButton() {
  // buildUi calls this again once the action column exists, so a call without one loses nothing.
  if (!_actions) return;
  const bool wanted = static_cast<bool>(_params.onCreateItem);
  // One callback put in place of another needs no new button, because the press handler reads the
  // callback from _params at that moment.
  if (wanted == (_createItem != nullptr)) return;
  if (!wanted) {
    delete _createItem;
    _createItem = nullptr;
    return;
  }
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  _createItem = new QPushButton(l10n.createItemWithPassword(), _actions);
  _createItem->setObjectName(QStringLiteral("generator_create_item"));
  _createItem->setFixedHeight(kButtonHeight);
  _createItem->setCursor(Qt::PointingHandCursor);
  _createItem->setIcon(MaterialIcons::icon(u"add_circle_outline", 20, KvThemeBuildContext::kv(this).accent()));
  AppTheme::setButtonKind(_createItem, KvButtonKind::outlined);
  connect(_createItem, &QPushButton::clicked, this, &PasswordGeneratorSheet::_createItemWithPassword);
  _actions->layout()->addWidget(_createItem);
}

// The options announce no change of their own, so each handler that changes them has to call this
// afterwards, or the panel goes on showing the old password.
void PasswordGeneratorSheet::showPassword() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  _passwordText->setText(_options.password());
  _lengthLabel->setText(l10n.length(QString::number(_options.length())));
  // The slider says what it sets; its value is read as its own.
  _slider->setAccessibleName(_lengthLabel->text());
}

void PasswordGeneratorSheet::_generate() {
  _options.generate();
  showPassword();
}

void PasswordGeneratorSheet::_usePassword() {
  // Monotonic time does not jump when the system clock is set, so the guard keeps its length.
  if (!_options.acceptUse(_clock->monotonicMs())) return;
  // The password, the guarded pointer and the decision to close are all taken before the callback
  // runs, since it may destroy the panel or give it other callbacks. `self` turns null in the
  // first case, and the route is then left alone.
  const QString password = _options.password();
  const QPointer<PasswordGeneratorSheet> self(this);
  // With a create-item callback the panel stays open after a use, so the same password can still
  // go into a new item.
  const bool closes = !_params.onCreateItem;
  if (_params.onUsePassword) _params.onUsePassword(password);
  // Only the panel's own modal route is closed; a host page around an embedded panel stays.
  if (self && closes) ui::ModalRoute::closeRouteOf(this);
}

void PasswordGeneratorSheet::_createItemWithPassword() {
  if (_params.onCreateItem) _params.onCreateItem(_options.password());
}

void PasswordGeneratorSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event->type())) update();
}

void PasswordGeneratorSheet::paintEvent(QPaintEvent*) {
  // Embedded, the panel draws no background and the host's shows through.
  if (_params.embedded) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  KvBoxDecoration frame;
  frame.color = kv.background();
  frame.topRadius = 14;
  // The sheet stands on the bottom edge, so its top corners alone are rounded.
  frame.bottomRadius = 0;
  frame.borderColor = kv.separator();
  frame.borderWidth = 0.5;
  frame.paint(p, QRectF(rect()));
}

ui::SheetRoute* PasswordGeneratorSheet::show(QWidget* context, PasswordCallback onUsePassword) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  // No create-item callback is passed, and that is what makes _usePassword close the sheet after a
  // use.
  auto* panel = new PasswordGeneratorSheet(Params{std::move(onUsePassword), {}, false, true});
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme(), true);
  options.showGrabHandle = false;  // the panel draws its own
  options.maxHeightFactor = 0.9;
  return ui::SheetHost::showModalBottomSheet(context, panel, options);
}

}  // namespace kv
