/*
 * Builds the editor form for one tag and turns its buttons into calls of the tag service.
 * showTagEditorSheet puts the form on a modal route and waits; save and confirmDelete run as
 * coroutines and close that route with a string or an invalid QVariant, which the waiting function
 * turns into a name or none. The busy flag ties them together: it turns away a second call and,
 * through restyle, disables the buttons. The form can be destroyed while a service call is
 * pending, so each coroutine checks a QPointer after waiting, before it touches a member again.
 */
#include "app/features/tags/tag_editor_sheet.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/tags/tag_wrap_layout.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "app/services/tag_service.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/modal_route.h"

namespace kv {
namespace {

constexpr double kCircle = 34;
constexpr double kCircleGap = 10;
constexpr Argb kDeleteRedLight = 0xFFFF3B30;
constexpr Argb kDeleteRedDark = 0xFFFF453A;

Argb sheetBackground(bool dark) { return dark ? 0xFF1C1C1E : 0xFFFFFFFF; }

// One circle of the palette: a button for screen readers, labelled with its colour.
class TagColorCircle final : public QAbstractButton {
 public:
  // The label serves as both accessible name and object name suffix, so 0xFF0A84FF gives a circle
  // named "tag_color_#0A84FF".
  TagColorCircle(Argb color, QWidget* parent) : QAbstractButton(parent), _color(color) {
    // A button that says whether it is the chosen colour, not a check box.
    ui::setAccessibleRole(this, QAccessible::Button);
    const QString label = tagColorLabel(color);
    setObjectName(QStringLiteral("tag_color_") + label);
    setAccessibleName(label);
    // Checkable only to hold the chosen state: with nextCheckState empty, a click emits clicked
    // and leaves the state to TagEditorSheet::choose.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(static_cast<int>(kCircle), static_cast<int>(kCircle));
  }
  Argb color() const { return _color; }

 protected:
  // The sheet decides which circle is chosen.
  void nextCheckState() override {}
  // Qt calls this from setChecked, which keeps the accessible selected state in step with the ring
  // drawn in paintEvent.
  void checkStateSet() override { ui::setAccessibleSelected(this, isChecked()); }
  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(_color));
    // The inset of 1 leaves room for the rings below: a pen 2 wide is centred on the outline and
    // would otherwise be cut at the widget's edge.
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    if (isChecked()) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(kv.dark() ? QColor(Qt::white) : kv.textPrimary(), 2));
      painter.drawEllipse(box.adjusted(1, 1, -1, -1));
      // In the 34 by 34 box the centre is 17, so the mark covers 8 to 26 on both axes.
      const double mark = 18;
      paintGlyph(painter, KvGlyph::check, QRectF(box.center().x() - mark / 2, box.center().y() - mark / 2, mark, mark),
                 Qt::white);
    }
    // Drawn last and dotted, so the ring of a chosen circle still shows between the dots.
    if (hasFocus()) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(kv.accent(), 2, Qt::DotLine));
      painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
  }

 private:
  Argb _color;
};

// The question before a delete: Cancel first, the destructive action second in red. Anything else is Cancel.
QCoro::Task<bool> confirmTagDelete(QWidget* context, QString name) {
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("tag_delete_dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  auto* title = new QLabel(l10n.tagDeleteConfirm(name), content);
  title->setObjectName(QStringLiteral("tag_delete_title"));
  // The question contains the user's tag name; left to detect the format itself, the label could
  // render a name that looks like markup.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  styleLabel(title, KvTypography::headline(), kv.textPrimary());
  column->addWidget(title);
  column->addSpacing(16);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("tag_delete_cancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  auto* confirm = new QPushButton(l10n.tagDelete(), content);
  confirm->setObjectName(QStringLiteral("tag_delete_confirm"));
  AppTheme::setButtonKind(confirm, KvButtonKind::text);
  confirm->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kv.dark() ? kDeleteRedDark : kDeleteRedLight).name()));
  row->addWidget(cancel);
  row->addWidget(confirm);
  column->addLayout(row);
  // Both buttons end the dialog by closing its route with a bool, which is what the co_await below
  // receives.
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(confirm, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = kv.surface();
  const QVariant answer = co_await ui::DialogHost::showForResult(context, content, options);
  // A dialog closed without either button yields no valid answer, and that counts as a refusal.
  co_return answer.isValid() && answer.toBool();
}

}  // namespace

// The mask drops the alpha byte and the field width restores leading zeros: 0xFF00C7BE becomes
// 00c7be, then "#00C7BE". Without the width it would shorten to "#C7BE".
QString tagColorLabel(Argb color) {
  return QStringLiteral("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString tagNameErrorText(const AppLocalizations& catalogue, VaultTagNameError error) {
  switch (error) {
    case VaultTagNameError::empty:
      return catalogue.tagNameEmpty();
    case VaultTagNameError::tooLong:
      return catalogue.tagNameTooLong();
    case VaultTagNameError::invalidChars:
      return catalogue.tagNameInvalidChars();
    case VaultTagNameError::reserved:
      return catalogue.tagNameReserved();
    case VaultTagNameError::duplicate:
      return catalogue.tagNameTaken();
  }
  // Reached only by a value outside the cases above. The switch has no default, so compilers can
  // warn when an enumerator is added without its text.
  return catalogue.tagNameEmpty();
}

// The colour is read from the member _entry, since the parameter has already been moved from; this
// relies on _entry being declared before _color. build must come first, because retranslate and
// restyle write to the widgets it creates.
TagEditorSheet::TagEditorSheet(std::optional<VaultTagEntry> entry, std::shared_ptr<TagService> service,
                               QWidget* parent)
    : QWidget(parent),
      _entry(std::move(entry)),
      _service(std::move(service)),
      _color(_entry ? _entry->color : kTagPalette.front()) {
  setObjectName(QStringLiteral("tag_editor_sheet"));
  build();
  retranslate();
  restyle();
}

TagEditorSheet::~TagEditorSheet() = default;

const AppLocalizations& TagEditorSheet::texts() const { return catalogueOrEnglish(this); }

// Creates the widgets without their captions and colours, which retranslate and restyle fill in.
// _delete and _inUse are made together and only for a custom tag, so the other methods test
// _delete alone, and a set _delete also means that _entry has a value.
void TagEditorSheet::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(0);

  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("tag_editor_title"));
  column->addWidget(_title);
  column->addSpacing(16);

  _nameLabel = new QLabel(this);
  column->addWidget(_nameLabel);
  column->addSpacing(6);
  _name = new QLineEdit(this);
  _name->setObjectName(QStringLiteral("tag_name_field"));
  // QLineEdit cuts longer input at this length, counted in the same QChar units as the counter's
  // text.size().
  _name->setMaxLength(static_cast<int>(VaultTags::kMaxNameLength));
  if (_entry) _name->setText(_entry->name);
  _nameLabel->setBuddy(_name);
  column->addWidget(_name);
  auto* under = new QHBoxLayout;
  _errorLabel = new QLabel(this);
  _errorLabel->setObjectName(QStringLiteral("tag_name_error"));
  _errorLabel->setWordWrap(true);
  _errorLabel->hide();
  _counter = new QLabel(this);
  _counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
  under->addWidget(_errorLabel, 1);
  under->addWidget(_counter, 0, Qt::AlignRight | Qt::AlignTop);
  column->addSpacing(4);
  column->addLayout(under);
  connect(_name, &QLineEdit::textChanged, this, [this](const QString& text) {
    _counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(VaultTags::kMaxNameLength));
  });
  // The task returned by save is dropped here and at the buttons: a QCoro coroutine starts at once
  // and runs on without its handle.
  connect(_name, &QLineEdit::returnPressed, this, [this] {
    if (!_busy) save();
  });
  // The name was set before textChanged was connected, so the first count has to be written by
  // hand.
  _counter->setText(QStringLiteral("%1/%2").arg(_name->text().size()).arg(VaultTags::kMaxNameLength));

  column->addSpacing(16);
  _colorCaption = new QLabel(this);
  column->addWidget(_colorCaption);
  column->addSpacing(10);
  auto* paletteBox = new QWidget(this);
  paletteBox->setObjectName(QStringLiteral("tag_palette"));
  auto* wrap = new TagWrapLayout(kCircleGap, kCircleGap, paletteBox);
  for (const Argb color : kTagPalette) {
    auto* circle = new TagColorCircle(color, paletteBox);
    // A tag whose colour is not in the palette opens with no circle checked; _color still holds
    // that colour, and a save keeps it unless a circle is clicked.
    circle->setChecked(color == _color);
    connect(circle, &QAbstractButton::clicked, this, [this, color] { choose(color); });
    wrap->addWidget(circle);
    _circles.append(circle);
  }
  column->addWidget(paletteBox);
  column->addSpacing(22);

  _save = new QPushButton(this);
  _save->setObjectName(QStringLiteral("tag_save"));
  AppTheme::setButtonKind(_save, KvButtonKind::filled);
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  column->addWidget(_save);

  if (_entry && _entry->kind == VaultTagKind::custom) {
    column->addSpacing(8);
    _delete = new QPushButton(this);
    _delete->setObjectName(QStringLiteral("tag_delete"));
    AppTheme::setButtonKind(_delete, KvButtonKind::text);
    connect(_delete, &QPushButton::clicked, this, [this] { confirmDelete(); });
    column->addWidget(_delete);
    _inUse = new QLabel(this);
    _inUse->setObjectName(QStringLiteral("tag_delete_in_use"));
    _inUse->setAlignment(Qt::AlignHCenter);
    _inUse->setWordWrap(true);
    column->addWidget(_inUse);
  }
}

// Changes captions only, so a name being typed survives a change of language.
void TagEditorSheet::retranslate() {
  const AppLocalizations& l10n = texts();
  _title->setText(_entry ? l10n.tagEditTitle() : l10n.tagNew());
  _nameLabel->setText(l10n.tagNameLabel());
  _name->setAccessibleName(l10n.tagNameLabel());
  _colorCaption->setText(l10n.tagColorLabel());
  _save->setText(l10n.tagSave());
  if (_delete) {
    _delete->setText(l10n.tagDelete());
    _inUse->setText(l10n.tagDeleteInUse(_entry->usageCount));
  }
}

// The one place that derives the enabled states from _busy and the usage count, which is why
// setBusy calls it as well as theme changes.
void TagEditorSheet::restyle() {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  styleLabel(_title, KvTypography::headline(), kv.textPrimary());
  styleLabel(_nameLabel, KvTypography::caption(std::nullopt), kv.textSecondary());
  styleLabel(_counter, KvTypography::caption(std::nullopt), kv.textSecondary());
  styleLabel(_errorLabel, KvTypography::caption(std::nullopt), kv.dangerText());
  styleLabel(_colorCaption, KvTypography::caption(std::nullopt), kv.textSecondary());
  _save->setEnabled(!_busy);
  if (_delete) {
    // The count is the one the sheet was opened with. With 0 the delete button is red and enabled;
    // with 3 it is grey and disabled, and the label below it gives the reason.
    const bool inUse = _entry->usageCount > 0;
    _delete->setEnabled(!_busy && !inUse);
    const QColor red = QColor::fromRgba(kv.dark() ? kDeleteRedDark : kDeleteRedLight);
    // HexArgb keeps any transparency of the tertiary text colour, which the plain name() would
    // lose.
    _delete->setStyleSheet(QStringLiteral("color: %1;").arg(inUse ? kv.textTertiary().name(QColor::HexArgb) : red.name()));
    _inUse->setVisible(inUse);
    styleLabel(_inUse, KvTypography::caption(std::nullopt), kv.textSecondary());
  }
}

void TagEditorSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (isThemeChange(event->type())) restyle();
}

void TagEditorSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a new tag takes the keyboard at once, and only on the first show, so a later show does
  // not pull the focus back to the name.
  if (!_entry && !_focusedOnce) {
    _focusedOnce = true;
    // After the route has placed its own focus.
    QTimer::singleShot(0, _name, [name = _name] { name->setFocus(Qt::OtherFocusReason); });
  }
}

// The circles form no exclusive group, so each one is set or cleared here. The cast holds because
// build puts nothing but TagColorCircle in _circles, and setChecked does not emit clicked, so this
// does not call itself.
void TagEditorSheet::choose(Argb color) {
  _color = color;
  for (QAbstractButton* circle : _circles) {
    circle->setChecked(static_cast<TagColorCircle*>(circle)->color() == color);
  }
}

void TagEditorSheet::setBusy(bool busy) {
  _busy = busy;
  restyle();
}

// An empty text clears the message and hides its label; both service calls start that way to
// remove the previous failure.
void TagEditorSheet::setError(QString text) {
  _error = std::move(text);
  _errorLabel->setText(_error);
  _errorLabel->setVisible(!_error.isEmpty());
}

// Everything the service call needs is copied to locals before the first wait, because the sheet
// and its members may be gone while the call runs. The local shared_ptr keeps the service alive
// for the same time.
QCoro::Task<> TagEditorSheet::save() {
  if (_busy) co_return;
  const QPointer<TagEditorSheet> self(this);
  std::shared_ptr<TagService> service = _service;
  const QString text = _name->text();
  const Argb color = _color;
  setBusy(true);
  setError({});
  std::optional<QString> saved;
  std::optional<VaultTagNameError> nameError;
  bool failed = false;
  try {
    if (_entry) {
      // A copy in the coroutine frame, so the argument outlives the sheet's own _entry.
      const VaultTagEntry entry = *_entry;
      co_await service->update(entry, color, text);
      // The result of update is not used, so the name to report is worked out here by cleaning the
      // typed text; create returns its name itself.
      saved = VaultTags::clean(text);
    } else {
      saved = co_await service->create(text, color);
    }
  } catch (const VaultTagNameException& error) {
    nameError = error.error();
  } catch (...) {
    // Logs the type of the error, not its message or the tag's name.
    log::print(QStringLiteral("Tags: save failed (%1)").arg(currentErrorTypeName()));
    failed = true;
  }
  // Success and both kinds of failure pass through this check, so the handlers above just record
  // what happened and leave the widgets alone.
  if (!self) co_return;
  if (saved) {
    // Set directly rather than through setBusy, so the buttons are not enabled again while the
    // route closes.
    _busy = false;
    ui::ModalRoute::closeRouteOf(this, *saved);
    co_return;
  }
  // After a failure the sheet stays open with the typed name and chosen colour, ready for another
  // try.
  if (nameError) setError(tagNameErrorText(texts(), *nameError));
  if (failed) setError(texts().tagSaveFailed());
  setBusy(false);
}

QCoro::Task<> TagEditorSheet::confirmDelete() {
  if (_busy || !_entry) co_return;
  const QPointer<TagEditorSheet> self(this);
  const bool confirmed = co_await confirmTagDelete(this, _entry->name);
  // The sheet is not marked busy while the question is open, so a save may have begun meanwhile;
  // hence the second look at _busy.
  if (!self || !confirmed || _busy) co_return;
  std::shared_ptr<TagService> service = _service;
  const VaultTagEntry entry = *_entry;
  setBusy(true);
  setError({});
  std::optional<int> inUse;
  bool failed = false;
  try {
    co_await service->delete_(entry);
  } catch (const VaultTagInUseException& error) {
    // The service can find the tag in use although the sheet opened with a count of 0; its own
    // number is the one shown.
    inUse = error.usageCount();
  } catch (...) {
    log::print(QStringLiteral("Tags: delete failed (%1)").arg(currentErrorTypeName()));
    failed = true;
  }
  if (!self) co_return;
  if (!inUse && !failed) {
    _busy = false;
    // The invalid QVariant is what showTagEditorSheet reports as no name.
    ui::ModalRoute::closeRouteOf(this, QVariant());
    co_return;
  }
  if (inUse) setError(texts().tagDeleteInUse(*inUse));
  if (failed) setError(texts().tagSaveFailed());
  setBusy(false);
}

QCoro::Task<std::optional<QString>> showTagEditorSheet(QWidget* context, std::optional<VaultTagEntry> entry) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  auto* sheet = new TagEditorSheet(std::move(entry), rootScope().readShared(tagServiceProvider));
  ui::SheetOptions options;
  options.style.background = QColor::fromRgba(sheetBackground(dark));
  options.style.topRadius = 14;
  options.style.handleColor = KvSemanticColors(dark).separatorOpaque();
  options.showGrabHandle = true;
  options.maxHeightFactor = 0.94;
  options.maxWidth = 650;
  const QVariant result = co_await ui::SheetHost::showForResult(context, sheet, options);
  // The type is checked before converting, because toString would turn the invalid result of a
  // delete into an empty string instead of none.
  if (result.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return result.toString();
}

}  // namespace kv
