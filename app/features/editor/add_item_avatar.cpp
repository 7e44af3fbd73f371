/*
 * Shows the edited item's avatar at the top of the editor and, below it, an offer to use a
 * matching brand logo. The form holds all the data: the widgets read it in refresh() and write
 * choices back into it, and they keep only guarded pointers, since the form may be disposed or
 * deleted first. The row drives both parts, refreshing them whenever the form reports an update or
 * the title, URL or "field_url" text changes. A click on the avatar opens the icon picker, whose
 * choices land in the form through a callback that checks the form again each time.
 */
#include "app/features/editor/add_item_avatar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/item_icon/item_icon_picker_sheet.h"
#include "app/models/category_presets.h"

namespace kv {

namespace {

// A template's own brand colour wins in both light and dark mode; only without one does the mode
// pick between the two looked-up colours.
std::uint32_t brandTileColor(const PasswordTemplate& templ, bool dark) {
  if (const auto own = templ.brandColor()) return *own;
  const DualColor color = brandColorForTemplate(templ.id, templ.categoryId);
  return dark ? color.dark : color.light;
}

// The flag is set on the widget and on all descendants that exist at this moment, so call it after
// the children are built. Children added later need the flag set on their own.
void transparentForMouse(QWidget* widget) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (auto* child : widget->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

ItemAvatarInput addItemAvatarInput(AddItemForm& form, double size) {
  ItemAvatarInput input;
  input.title = form.titleController->text();
  // The form stores the colour as a 64-bit value and the avatar takes the low 32 bits. Without a
  // chosen colour, itemColor keeps its default.
  if (form.selectedColor) input.itemColor = static_cast<std::uint32_t>(*form.selectedColor);
  input.iconRef = form.selectedIcon;
  input.logoTemplate = form.resolveLogoTemplate();
  input.fallbackGlyph = form.fallbackItemGlyph();
  input.size = size;
  return input;
}

// The shared picker, applying every choice to the form while it lives and the editor still shows it.
void openItemIconPickerFor(QWidget* context, AddItemForm& form, std::function<bool()> stillShown) {
  // The callback below can run after the form has been deleted, so it holds a guarded pointer
  // instead of the reference.
  QPointer<AddItemForm> target(&form);
  ItemIconPickerParams params;
  params.title = form.titleController->text();
  params.icon = form.selectedIcon;
  params.color = form.selectedColor ? static_cast<std::uint32_t>(*form.selectedColor) : 0;
  params.fallbackGlyph = form.fallbackItemGlyph();
  params.logoTemplate = form.resolveLogoTemplate();
  params.suggestedTemplate = form.brandSuggestion(true);
  params.onApply = [target, stillShown = std::move(stillShown)](const std::optional<QString>& icon, std::uint32_t color) {
    // The order matters: target is tested before isDisposed is read through it. Disposal is tested
    // apart from deletion, as a disposed form can still exist as an object. An empty stillShown
    // counts as "still shown".
    if (!target || target->isDisposed || (stillShown && !stillShown())) return;
    target->selectedIcon = icon;
    target->selectedColor = static_cast<std::int64_t>(color);
    target->changed();
  };
  showItemIconPicker(context, std::move(params));
}

// --- AddItemIconButton ---

AddItemIconButton::AddItemIconButton(AddItemForm& form, QWidget* parent) : QAbstractButton(parent), _form(&form) {
  setObjectName(QStringLiteral("item_icon_button"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
  setAccessibleName(catalogueOrEnglish(this).itemIconChange());
  // The tag is stored once, from the item the form holds at construction; refresh() does not renew
  // it.
  setProperty("heroTag", heroTag());

  _badge = new QWidget(this);
  _badge->setObjectName(QStringLiteral("item_icon_badge"));
  _badge->setFixedSize(static_cast<int>(kBadgeSize), static_cast<int>(kBadgeSize));
  auto* badgeLayout = new QHBoxLayout(_badge);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  auto* pencil = new QLabel(_badge);
  const auto palette = KvThemeBuildContext::kv(this);
  pencil->setPixmap(MaterialIcons::icon(u"edit", 14, Qt::white).pixmap(14, 14));
  pencil->setAlignment(Qt::AlignCenter);
  badgeLayout->addWidget(pencil);
  _badge->setStyleSheet(QStringLiteral("#item_icon_badge { background: %1; border-radius: 12px; border: 2px solid %2; }")
                            .arg(palette.accent().name(QColor::HexArgb), palette.surface().name(QColor::HexArgb)));
  // The pencil badge lies over the button, so it lets mouse events through to it.
  transparentForMouse(_badge);
  refresh();
}

QSize AddItemIconButton::sizeHint() const {
  // 64 + 24 - 6 gives a side of 82, just enough for the avatar and the part of the badge that
  // sticks out.
  const int side = static_cast<int>(kAvatarSize + kBadgeSize - kBadgeOverlap);
  return {side, side};
}

QString AddItemIconButton::heroTag() const {
  if (!_form || !_form->existingItem) return {};
  return QStringLiteral("vault_item_icon_") + _form->existingItem->id;
}

// The avatar is replaced, not updated, so a pointer obtained from avatar() is invalid after the
// next refresh.
void AddItemIconButton::refresh() {
  if (!_form || _form->isDisposed) return;
  delete _avatar;
  _avatar = new ItemAvatar(addItemAvatarInput(*_form, kAvatarSize), this);
  _avatar->setObjectName(QStringLiteral("item_icon_avatar"));
  _avatar->setGeometry(0, 0, static_cast<int>(kAvatarSize), static_cast<int>(kAvatarSize));
  transparentForMouse(_avatar);
  // A child created after its parent is already visible stays hidden until it is shown explicitly.
  _avatar->show();
  // The new avatar is stacked above the older badge, so the badge has to be raised again.
  placeBadge();
}

void AddItemIconButton::placeBadge() {
  if (!_badge) return;
  // Overlaps the avatar's bottom-end corner by 6 pixels.
  const int offset = static_cast<int>(kAvatarSize - kBadgeOverlap);
  // Left to right, the avatar sits at 0 and the badge at 64 - 6 = 58, ending at 82. Right to left,
  // the badge sits at 0 and the avatar at 82 - 64 = 18, which leaves the same overlap on the other
  // side.
  const int x = layoutDirection() == Qt::RightToLeft ? 0 : offset;
  if (_avatar) _avatar->move(layoutDirection() == Qt::RightToLeft ? width() - static_cast<int>(kAvatarSize) : 0, 0);
  _badge->move(x, offset);
  _badge->raise();
}

void AddItemIconButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeBadge();
}

void AddItemIconButton::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(KvThemeBuildContext::kv(this).accent(), 2));
  painter.setBrush(Qt::NoBrush);
  const int x = _avatar ? _avatar->x() : 0;
  // A 2-pixel pen straddles its path, so the inset of 1 keeps the outline inside the avatar's
  // 64-pixel square. x follows the avatar, which is shifted in right-to-left layouts.
  painter.drawRoundedRect(QRectF(x + 1, 1, kAvatarSize - 2, kAvatarSize - 2), 12, 12);
}

// --- AddItemIconSuggestion ---

AddItemIconSuggestion::AddItemIconSuggestion(AddItemForm& form, QWidget* parent) : QWidget(parent), _form(&form) {
  setObjectName(QStringLiteral("item_icon_suggestion"));
  const auto& l10n = catalogueOrEnglish(this);
  const auto palette = KvThemeBuildContext::kv(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 0, 0);
  row->setSpacing(0);

  _accept = new QPushButton(this);
  _accept->setObjectName(QStringLiteral("item_icon_suggestion_accept"));
  _accept->setFlat(true);
  _accept->setMinimumHeight(44);
  _accept->setCursor(Qt::PointingHandCursor);
  _accept->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  auto* acceptRow = new QHBoxLayout(_accept);
  acceptRow->setContentsMargins(6, 6, 6, 6);
  acceptRow->setSpacing(8);
  _logoSlot = new QWidget(_accept);
  _logoSlot->setFixedSize(28, 28);
  // The slot starts empty; refresh() puts the logo in once there is a suggestion.
  new QHBoxLayout(_logoSlot);
  _logoSlot->layout()->setContentsMargins(0, 0, 0, 0);
  acceptRow->addWidget(_logoSlot);
  _text = new QLabel(_accept);
  _text->setObjectName(QStringLiteral("item_icon_suggestion_text"));
  _text->setWordWrap(true);
  const KvTextStyle style = KvTypography::bodySmall(palette.accentText()).withWeight(600);
  _text->setFont(style.toFont());
  _text->setStyleSheet(QStringLiteral("color: %1;").arg(palette.accentText().name(QColor::HexArgb)));
  // At most two lines.
  _text->setMaximumHeight(static_cast<int>(std::ceil(style.lineHeightPx() * 2)));
  acceptRow->addWidget(_text, 1);
  // The slot and the label cover the button's face, so both pass mouse events on to it.
  transparentForMouse(_logoSlot);
  _text->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(_accept, &QPushButton::clicked, this, &AddItemIconSuggestion::accept);
  row->addWidget(_accept, 1);

  _dismiss = new QToolButton(this);
  _dismiss->setObjectName(QStringLiteral("item_icon_suggestion_dismiss"));
  _dismiss->setIcon(MaterialIcons::icon(u"clear", 18, palette.textSecondary()));
  _dismiss->setIconSize(QSize(18, 18));
  _dismiss->setMinimumSize(44, 44);
  _dismiss->setAutoRaise(true);
  _dismiss->setToolTip(l10n.itemIconSuggestionDismiss());
  _dismiss->setAccessibleName(l10n.itemIconSuggestionDismiss());
  connect(_dismiss, &QToolButton::clicked, this, &AddItemIconSuggestion::dismiss);
  row->addWidget(_dismiss);
  setMaximumWidth(360);
  refresh();
}

void AddItemIconSuggestion::refresh() {
  std::optional<PasswordTemplate> next;
  if (_form && !_form->isDisposed) next = _form->brandSuggestion();
  // This must be compared before next is moved into _suggestion. An unchanged offer keeps its logo
  // and label, which spares a rebuild on each typed character; the empty-text test makes sure they
  // have been filled at least once.
  const bool unchanged = next == _suggestion && !_text->text().isEmpty();
  _suggestion = std::move(next);
  setVisible(_suggestion.has_value());
  if (!_suggestion || unchanged) return;
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  // Only direct children are listed, because deleting one also deletes its own children; a
  // recursive list would then hold pointers to widgets already gone.
  for (auto* old : _logoSlot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete old;
  auto* logo = new TemplateLogo(QStringLiteral("assets/logos/") + _suggestion->icon, _suggestion->name,
                                brandTileColor(*_suggestion, dark), 28, 10, _logoSlot);
  logo->setAccessibleName(QString());
  // The logo is created after the constructor marked the slot's children, so it needs the flag
  // itself.
  logo->setAttribute(Qt::WA_TransparentForMouseEvents);
  _logoSlot->layout()->addWidget(logo);
  const QString text = catalogueOrEnglish(this).itemIconSuggestionUse(_suggestion->name);
  _text->setText(text);
  _accept->setAccessibleName(text);
}

void AddItemIconSuggestion::accept() {
  if (!_form || !_suggestion || _form->isDisposed) return;
  // The copy keeps the template valid through the call: if the form's reaction leads back to
  // refresh(), _suggestion is overwritten.
  const PasswordTemplate templ = *_suggestion;
  _form->acceptBrandSuggestion(templ);
}

void AddItemIconSuggestion::dismiss() {
  if (!_form || !_suggestion || _form->isDisposed) return;
  // The dismissal is kept in the form, not here. This widget hides only when a later refresh()
  // gets no suggestion from the form.
  _form->dismissedSuggestionId = _suggestion->id;
  _form->changed();
}

void AddItemIconSuggestion::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto palette = KvThemeBuildContext::kv(this);
  KvBoxDecoration box{palette.surface(), 14};
  box.borderColor = palette.separator();
  box.borderWidth = 0.5;
  box.paint(painter, QRectF(rect()));
}

// --- AddItemAvatarRow ---

AddItemAvatarRow::AddItemAvatarRow(AddItemForm& form, QWidget* parent)
    : QWidget(parent), _form(&form), _opener([](QWidget* context, AddItemForm& form) { openItemIconPickerFor(context, form); }) {
  setObjectName(QStringLiteral("item_avatar_row"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  // Both parts are created before any signal is connected, since refresh() uses them without a
  // null check.
  _button = new AddItemIconButton(form, this);
  column->addWidget(_button, 0, Qt::AlignHCenter);
  _suggestion = new AddItemIconSuggestion(form, this);
  column->addWidget(_suggestion, 0, Qt::AlignHCenter);
  connect(_button, &QAbstractButton::clicked, this, &AddItemAvatarRow::showIconPicker);

  connect(&form, &AddItemForm::updated, this, [this] {
    // The model is looked for first, because the update may be the moment it came into being; from
    // then on its typing is followed too.
    watchFieldUrl();
    refresh();
  });
  connect(form.titleController.get(), &TextFieldModel::textChanged, this, &AddItemAvatarRow::refresh);
  connect(form.urlController.get(), &TextFieldModel::textChanged, this, &AddItemAvatarRow::refresh);
  watchFieldUrl();
  // A template's URL row may create its model later in the same build: look once more after the frame.
  QPointer<AddItemAvatarRow> self(this);
  // A zero timer runs once control is back in the event loop. If the model was found meanwhile
  // there is nothing to do, and the row is refreshed only when this look finds it.
  QTimer::singleShot(0, this, [self] {
    if (!self || self->_fieldUrl) return;
    self->watchFieldUrl();
    if (self->_fieldUrl) self->refresh();
  });
}

void AddItemAvatarRow::watchFieldUrl() {
  // Once found, the model is not looked up again. _fieldUrl turns null by itself when the model is
  // deleted, so a later call can pick up its successor.
  if (!_form || _form->isDisposed || _fieldUrl) return;
  watchController(_form->dynamicController(QStringLiteral("field_url")));
}

void AddItemAvatarRow::watchController(TextFieldModel* controller) {
  if (!controller) return;
  // Only the "field_url" model is remembered in _fieldUrl; another controller passed in is merely
  // connected.
  if (_form && controller == _form->dynamicController(QStringLiteral("field_url"))) {
    if (_fieldUrl == controller) return;
    _fieldUrl = controller;
  }
  // The unique connection makes repeated calls for the same model harmless: one text change still
  // causes one refresh.
  connect(controller, &TextFieldModel::textChanged, this, &AddItemAvatarRow::refresh, Qt::UniqueConnection);
}

void AddItemAvatarRow::refresh() {
  if (!_form || _form->isDisposed) return;
  _button->refresh();
  _suggestion->refresh();
}

void AddItemAvatarRow::showIconPicker() {
  emit iconPickerRequested();
  // The form is checked after the signal, as a slot connected to it may have disposed the form. An
  // empty opener leaves just the signal.
  if (_opener && _form && !_form->isDisposed) _opener(this, *_form);
}

void AddItemAvatarRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the row is shown it looks again, until the model is found, which covers a model
  // created after the constructor's delayed look.
  if (!_fieldUrl) {
    watchFieldUrl();
    if (_fieldUrl) refresh();
  }
}

}  // namespace kv
