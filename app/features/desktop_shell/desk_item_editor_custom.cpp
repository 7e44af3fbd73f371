// The inline editor's custom fields (named, typed, hidden, reordered, removed), its websites section, and the
// picker rows of Wi-Fi security and country.

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_editor_parts.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_formats.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/editor/add_item_screen_state.h"
#include "app/features/editor/secret_clipboard.h"
#include "app/features/editor/text_model_binding.h"
#include "app/l10n/app_localizations.h"
#include "app/models/field_format/field_validation.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/parts/primary_selection_guard.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

// Builds the editor's rows from the form's single list of custom fields, split by format: fields
// of the URL format go to the websites section, the others to a list that can be reordered by
// dragging. A change to the list, to a field's type or to its hidden state is announced through
// form_->changed(), while revealing a value only rebuilds the rows. Rows and their callbacks hold
// raw field pointers, so a drop and the disposal of a removed field wait for a later turn of the
// event loop. Object names carry a field's position in the whole list, and the focus after a
// removal depends on that numbering.
bool isPlainFormat(FieldFormat f) {
  return f == FieldFormat::text || f == FieldFormat::multiline || f == FieldFormat::password ||
         f == FieldFormat::number;
}

bool isPickerFormat(FieldFormat f) { return f == FieldFormat::wifiSecurity || f == FieldFormat::country; }

}  // namespace

// The handle of one entry of the reorderable list: a press starts the drag, moves carry the entry along, the
// release drops it where its middle is.
class DeskDragHandle final : public QWidget {
 public:
  // index is the entry's place within the dragged section, not in the whole field list; it is
  // handed back unchanged as the drop's from. The handle ignores presses until entry has been set.
  DeskDragHandle(const QString& tooltip, std::function<void(int from, int to)> onDrop, int index,
                 QWidget* parent = nullptr)
      : QWidget(parent), onDrop_(std::move(onDrop)), index_(index) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::OpenHandCursor);
    setFixedSize(18, 28);
  }
  // The list entry this handle drags, and the entries of the list in order.
  QWidget* entry = nullptr;
  // Read at the release to find the drop place, so it must hold all entries of the section, the
  // dragged one included.
  QList<QWidget*> entries;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(DeskPalette::of(this).textMuted(), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Three grip lines, 5 pixels apart around the middle: at the fixed height of 28 they lie at 9,
    // 14 and 19.
    for (int n = -1; n <= 1; ++n) {
      const double y = height() / 2.0 + n * 5;
      painter.drawLine(QPointF(3, y), QPointF(width() - 3, y));
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !entry) return;
    dragging_ = true;
    // Global coordinates, because the handle sits inside the entry and moves with it; a position
    // local to the handle would shift under the pointer during the drag.
    grabY_ = event->globalPosition().y();
    startTop_ = entry->y();
    setCursor(Qt::ClosedHandCursor);
    // Brings the entry in front of its siblings, which it would otherwise slide beneath as it
    // passes them.
    entry->raise();
    entry->setProperty("deskDragging", true);
    // Setting a dynamic property does not repaint by itself, and DeskReorderEntry draws its raised
    // frame only while this one is true.
    entry->update();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_ || !entry) return;
    // Worked out from the start of the drag each time instead of being added up move by move, so
    // the dropped fractions of a pixel do not accumulate.
    const int top = startTop_ + static_cast<int>(event->globalPosition().y() - grabY_);
    entry->move(entry->x(), top);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!dragging_ || !entry) return;
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    entry->setProperty("deskDragging", false);
    const int middle = startTop_ + static_cast<int>(event->globalPosition().y() - grabY_) + entry->height() / 2;
    // The final index: the other entries whose middle lies above the dropped entry's middle.
    int to = 0;
    for (QWidget* other : entries) {
      // With entries 40 high at 0, 40 and 80, dragging the first down by 50 puts its middle at 70.
      // Only the entry with its middle at 60 lies above that, so to is 1. The dragged entry is
      // left out, which makes the count its index after the move.
      if (other != entry && other->y() + other->height() / 2 < middle) ++to;
    }
    event->accept();
    if (onDrop_) onDrop_(index_, to);
  }

 private:
  std::function<void(int, int)> onDrop_;
  int index_;
  bool dragging_ = false;
  double grabY_ = 0;
  int startTop_ = 0;
};

namespace {

// An entry of the reorderable list, drawn raised while dragged.
class DeskReorderEntry final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!property("deskDragging").toBool()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DeskPalette palette = DeskPalette::of(this);
    painter.setPen(QPen(palette.accent(), 1));
    painter.setBrush(palette.surface());
    // The half-pixel inset keeps the 1-wide outline wholly inside the widget, where the edge would
    // otherwise cut it.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

}  // namespace

// Takes the section's fields out, reorders them and puts them back into the places they came from.
// For a, url, b, c with from 0 and to 2, the places are 0, 2 and 3 and the section a, b, c becomes
// b, c, a, so the list ends as b, url, c, a. The fields themselves stay at their addresses; only
// their owning pointers move.
void deskReorderCustomFields(std::vector<std::unique_ptr<AddItemCustomField>>& fields, int from, int to) {
  std::vector<std::size_t> places;
  std::vector<std::unique_ptr<AddItemCustomField>> section;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->format == FieldFormat::url) continue;
    places.push_back(i);
    section.push_back(std::move(fields[i]));
  }
  const int count = static_cast<int>(section.size());
  // The loop above has already emptied the section's slots, so even a refused move must put the
  // fields back before returning, or the list would keep null pointers.
  if (from < 0 || from >= count) {
    for (std::size_t n = 0; n < places.size(); ++n) fields[places[n]] = std::move(section[n]);
    return;
  }
  // Past the check on from the section has at least one field, so the upper bound is never below
  // zero. A to beyond the end means the last place.
  to = std::clamp(to, 0, count - 1);
  std::unique_ptr<AddItemCustomField> moved = std::move(section[static_cast<std::size_t>(from)]);
  section.erase(section.begin() + from);
  // to counts places after the move, so it is used as it stands once the moved field has been
  // erased; no correction is needed when moving down.
  section.insert(section.begin() + to, std::move(moved));
  // URL fields keep their places; the others fill the places the others held, in their new order.
  for (std::size_t n = 0; n < places.size(); ++n) fields[places[n]] = std::move(section[n]);
}

QWidget* DeskItemEditor::_pickerRow(TextFieldModel& model, FieldFormat format, const QString& key,
                                    const QString& label, std::function<void()> onChanged,
                                    QList<QWidget*> extraActions, QWidget* labelPart, QWidget* leadingPart) {
  // Created with the first picker row and then reused by later ones.
  if (!formats_) formats_ = new AddItemFormats(*form_, {}, this);
  // The cast is unchecked: it relies on buildPickerControl returning a FormatPickerControl.
  auto* control = static_cast<FormatPickerControl*>(
      formats_->buildPickerControl(model, format, label, std::move(onChanged), false, false));
  if (QComboBox* combo = control->comboBox()) {
    combo->setObjectName(QStringLiteral("desk_edit_field_") + key);
    combo->setAccessibleName(label);
    deskStyleDropDown(combo);
  }
  // The control offers either accessor as null when it lacks that part, so each is checked. The
  // button's accessible name includes the shown choice as well as the label.
  if (QPushButton* box = control->countryButton()) {
    box->setObjectName(QStringLiteral("desk_edit_field_") + key);
    box->setAccessibleName(label + QStringLiteral(": ") + control->shownText());
  }
  if (QWidget* clear = control->clearButton()) clear->setObjectName(QStringLiteral("desk_edit_clear_") + key);
  QWidget* labelWidget = labelPart ? labelPart : deskMutedLabel(label);
  auto* row = new DeskRow(labelWidget, control, extraActions, leadingPart);
  row->setObjectName(QStringLiteral("desk_edit_row_") + key);
  return row;
}

// Gives the index in the whole list, URL fields counted, or -1 when the field is not in it.
// Identity is compared by address, so two fields with equal contents are still told apart.
int DeskItemEditor::_positionOf(const AddItemCustomField* field) const {
  const auto& list = form_->customFields;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == field) return static_cast<int>(i);
  }
  return -1;
}

void DeskItemEditor::_removeCustom(AddItemCustomField* target) {
  auto& list = form_->customFields;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != target) continue;
    // Ownership passes to a shared pointer because the timer's callback has to be copyable. Taking
    // it before the erase keeps the field alive, since the rows still on screen point to it.
    std::shared_ptr<AddItemCustomField> gone(std::move(*it));
    list.erase(it);
    // Its holders go once the rows drawn with them are gone.
    QTimer::singleShot(0, [gone] { gone->dispose(); });
    break;
  }
  form_->changed();
}

QWidget* DeskItemEditor::_customRow(AddItemCustomField& field, bool websiteMode, std::optional<int> dragIndex,
                                    DeskDragHandle** handleOut) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const QString lang = form_->languageCode;
  // The position in the whole list keeps object names distinct between the websites and the custom
  // fields. It differs from dragIndex as soon as a URL field stands earlier in the list.
  const QString n = QString::number(_positionOf(&field));
  // Stays valid while fields are added or reordered, since the list owns each field through a
  // pointer and the object itself does not move.
  AddItemCustomField* target = &field;

  auto* namePart = new QWidget;
  auto* nameLine = new QHBoxLayout(namePart);
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->setSpacing(4);
  auto* name = new QLineEdit(namePart);
  name->setObjectName(QStringLiteral("desk_edit_custom_label_") + n);
  name->setFrame(false);
  // The theme's input style would give the name the value's size.
  name->setStyleSheet(QStringLiteral("QLineEdit{font-size:12px;font-weight:600;color:%1;background:transparent;"
                                     "border:none;padding:0;}")
                          .arg(DeskPalette::of(this).textMuted().name()));
  name->setPlaceholderText(t.addItemCustomFieldNameHint());
  name->setAccessibleName(t.addItemCustomFieldNameHint());
  bindTextModel(name, field.labelController.get());
  nameLine->addWidget(name, 1);
  auto* typeMenu = new DeskTypeMenu(
      field.format, field.isObscured,
      [this, target, lang](FieldFormat format) {
        target->retype(format, lang);
        form_->changed();
      },
      [this, target] {
        // Reads the state at the time of the click, so it flips the field's current setting and
        // not the one the menu was built with.
        target->setHidden(!target->isObscured);
        form_->changed();
      },
      namePart);
  typeMenu->setObjectName(QStringLiteral("desk_edit_custom_type_") + n);
  nameLine->addWidget(typeMenu);

  DeskDragHandle* handle = nullptr;
  if (dragIndex) {
    handle = new DeskDragHandle(t.deskDragToReorder(), [this](int from, int to) {
      // After the release has been handled: the drop rebuilds the rows, this handle with them.
      QTimer::singleShot(0, this, [this, from, to] {
        // The editor may have begun to close between the release and this later turn.
        if (closing_ || from == to) return;
        deskReorderCustomFields(form_->customFields, from, to);
        form_->changed();
      });
    }, *dragIndex);
    handle->setObjectName(QStringLiteral("desk_edit_custom_drag_") + n);
  }
  // Passed back so that the caller can set the handle's entry and entries, which do not exist as a
  // complete list yet. It is null for a row without a drag index.
  if (handleOut) *handleOut = handle;

  auto* remove = new DeskButton({.icon = QStringLiteral("close"), .tooltip = t.delete_(), .height = 26});
  remove->setObjectName(QStringLiteral("desk_edit_custom_delete_") + n);
  connect(remove, &QAbstractButton::clicked, this, [this, target, remove] {
    // The keyboard goes on at the row that takes this one's place, not at the editor's frame.
    if (remove->hasFocus()) focusAfterRebuild_ = _neighbourAfterRemoving(target);
    // Must come after the neighbour is worked out: once the target has left the list,
    // _neighbourAfterRemoving can no longer find it and would fall back to the add button.
    _removeCustom(target);
  });

  // Picker formats end here: they have no typed text, so the masking, the input hints, the secret
  // clipboard and the issue line below do not apply to them.
  if (isPickerFormat(field.format)) {
    QWidget* row = _pickerRow(*field.valueController, field.format, QStringLiteral("custom_") + n, QString(),
                              [this, target] {
                                // A pick is a complete edit, so the field counts as touched at
                                // once; a typed value gets there only when the focus leaves it.
                                target->touched = true;
                                form_->changed();
                              },
                              {remove}, namePart, handle);
    ui::orderTabStopsAround(row, {name}, {typeMenu, remove});
    return row;
  }

  TextFieldModel& value = *field.valueController;
  const FieldFormat format = field.format;
  const bool formatted = !isPlainFormat(format);
  // Wider than masked: a field that was stored hidden, or whose format is secure by default, keeps
  // the guarded clipboard and input hints even after it is unhidden or revealed in this edit.
  const bool secret = field.isObscured || isSecureByDefault(format) || (field.original && field.original->isObscured);
  // Text that already holds a line break gets the multi-line input whatever its format, because a
  // QLineEdit cannot keep the breaks.
  const bool multiline = format == FieldFormat::multiline || value.text().contains(u'\n');
  const bool masked = field.isObscured && !field.revealed;
  const QString hint = FieldFormatL10n::fieldFormatHint(t, format).value_or(t.addItemCustomFieldValueHint());

  auto* valueBox = new QWidget;
  auto* valueCol = new QVBoxLayout(valueBox);
  valueCol->setContentsMargins(0, 0, 0, 0);
  valueCol->setSpacing(2);
  QWidget* input = nullptr;
  // QPlainTextEdit has no password echo mode, so a masked multi-line value is replaced by a button
  // that reveals it. Its dots are a fixed number and do not give away the length. An empty value
  // has nothing to cover and falls through to the password-mode line below.
  if (masked && multiline && !value.text().isEmpty()) {
    auto* box = new QPushButton(QStringLiteral("••••••••••••"));
    box->setObjectName(QStringLiteral("desk_edit_custom_masked_") + n);
    box->setFlat(true);
    box->setFont(DeskText::mono(13.5));
    box->setStyleSheet(QStringLiteral("text-align:left;"));
    connect(box, &QAbstractButton::clicked, this, [this, target] {
      // Revealing changes only what is shown, so the rows are rebuilt directly without reporting a
      // change to the form.
      target->revealed = true;
      _rebuild();
    });
    input = box;
  } else if (multiline && !masked) {
    auto* area = new QPlainTextEdit;
    area->setObjectName(QStringLiteral("desk_edit_custom_value_") + n);
    // By default Tab would type a tab character here and hold the keyboard in the field.
    area->setTabChangesFocus(true);
    area->setFixedHeight(area->fontMetrics().lineSpacing() * 4 + 12);
    area->setPlaceholderText(hint);
    bindTextModel(area, &value);
    input = area;
  } else {
    auto* line = new QLineEdit;
    line->setObjectName(QStringLiteral("desk_edit_custom_value_") + n);
    line->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (masked) styleFieldFont(line, DeskText::mono(13.5));
    applyAddItemFormat(line, formatted ? std::optional<FieldFormat>(format) : std::nullopt, lang, AddItemKeyboard::text,
                       layoutDirection());
    // Starts from the hints already on the line after applyAddItemFormat, so the flags below add
    // to them and replace none.
    Qt::InputMethodHints hints = line->inputMethodHints();
    if (format == FieldFormat::iban || format == FieldFormat::totp) hints |= Qt::ImhUppercaseOnly;
    if (secret) hints |= Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
    if (formatted) hints |= Qt::ImhNoPredictiveText;
    line->setInputMethodHints(hints);
    line->setPlaceholderText(hint);
    bindTextModel(line, &value);
    input = line;
  }
  // False only for the button that stands in for a masked multi-line value; it takes no text, so
  // it needs neither the clipboard guards nor the focus watcher.
  const bool editable = qobject_cast<QLineEdit*>(input) || qobject_cast<QPlainTextEdit*>(input);
  if (secret && editable) {
    keepOutOfPrimarySelection(input);
    // The callback checks this pointer because it may be called after the editor is gone.
    QPointer<DeskItemEditor> self(this);
    installSecretClipboard(input, &value, [self] {
      if (self) self->_secretCopied();
    });
  }
  if (editable) {
    // A changed value that was left may show its issue.
    new FocusWatcher(input, [this, target](bool hasFocus, Qt::FocusReason reason) {
      // Opening a context menu or switching windows takes the focus away for a moment; the user
      // has not left the field, so no issue should appear yet.
      if (hasFocus || reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
      // Once touched there is nothing left to switch on, which spares the form a change report at
      // each later loss of focus.
      if (!target->isValueChanged() || target->touched) return;
      target->touched = true;
      form_->changed();
    });
  }
  // The value is read under the field's own name, as the eye reads it under the name above it.
  const auto nameValue = [input, valueHint = t.addItemCustomFieldValueHint(), hidden = editable ? QString() : t.deskHidden()](
                             const QString& label) {
    // A blank name falls back to the generic value hint, so the input is never announced without a
    // name. The hidden word is added only for the masking button: a field named PIN is read as PIN
    // followed by that word.
    const QString own = label.trimmed().isEmpty() ? valueHint : label.trimmed();
    input->setAccessibleName(hidden.isEmpty() ? own : own + QStringLiteral(", ") + hidden);
  };
  nameValue(field.labelController->text());
  // The input is the connection's context, so renaming the field updates the accessible name live
  // and the connection ends with the input.
  connect(field.labelController.get(), &TextFieldModel::textChanged, input, nameValue);
  valueCol->addWidget(input);
  if (formatted) {
    auto* issueLine = new FieldIssueLine(valueBox);
    issueLine->setObjectName(QStringLiteral("desk_edit_custom_issue_") + n);
    const auto refresh = [this, target, issueLine, input] {
      // The text model can still signal when the form has been disposed, and validating then would
      // use a form that is finished.
      if (form_->isDisposed) return;
      std::optional<FieldIssue> issue;
      // Holds the issue back only while a changed value is still being typed. An unchanged value
      // shows its issue as soon as the row is built; the first edit hides it, and leaving the
      // field or showAllFormatIssues brings it back.
      if (!(target->isValueChanged() && !target->touched && !form_->showAllFormatIssues)) {
        issue = target->validate(form_->languageCode).primary();
      }
      issueLine->setIssue(issue);
      // Only a blocking issue marks the input as wrong; a milder one appears in the line below and
      // leaves the input as it is.
      deskMarkInputError(input, issue && issue->blocking);
    };
    refresh();
    connect(&value, &TextFieldModel::textChanged, issueLine, refresh);
    valueCol->addWidget(issueLine);
  }

  QList<QWidget*> actions;
  if (!websiteMode && field.isObscured) {
    auto* reveal = new DeskButton({.icon = masked ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                   .tooltip = masked ? t.deskShow() : t.deskHide(), .height = 28});
    reveal->setObjectName(QStringLiteral("desk_edit_custom_reveal_") + n);
    connect(reveal, &QAbstractButton::clicked, this, [this, target] {
      target->revealed = !target->revealed;
      _rebuild();
    });
    actions << reveal;
  }
  actions << remove;
  auto* row = new DeskRow(namePart, valueBox, actions, handle);
  row->setObjectName(QStringLiteral("desk_edit_custom_") + n);
  // Reading order: the name, the value, then the row's buttons; a Space meant for the value never deletes it.
  ui::orderTabStopsAround(row, {name}, QList<QWidget*>{typeMenu} << actions);
  return row;
}

// Returns an object name for the rows as they will be after the removal. For text A, url, text B,
// text C, removing B gives positions 0 and 2 with at 1, so the focus goes to number 2, which is C.
// Removing C gives the same positions with at 2, held to the last one, so it goes to B.
QString DeskItemEditor::_neighbourAfterRemoving(const AddItemCustomField* target) const {
  // The fields of the removed one's section (websites or custom fields), in order, as the next build numbers them.
  const bool website = target->format == FieldFormat::url;
  QList<int> positions;
  int at = -1;
  int position = 0;
  for (const auto& field : form_->customFields) {
    if (field.get() == target) {
      at = static_cast<int>(positions.size());
      // Skips the increment below, so fields after the target get the number they will have once
      // it is gone.
      continue;
    }
    if ((field->format == FieldFormat::url) == website) positions << position;
    ++position;
  }
  if (positions.isEmpty() || at < 0) {
    return website ? QStringLiteral("desk_edit_add_address") : QStringLiteral("desk_edit_add_field");
  }
  return QStringLiteral("desk_edit_custom_label_") + QString::number(positions.at(std::min(at, int(positions.size()) - 1)));
}

QWidget* DeskItemEditor::_customSection() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* card = new DeskCard;
  QList<AddItemCustomField*> section;
  for (const auto& field : form_->customFields) {
    if (field->format != FieldFormat::url) section << field.get();
  }
  if (!section.isEmpty()) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("desk_edit_custom_list"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QList<QWidget*> entries;
    QList<DeskDragHandle*> handles;
    for (int i = 0; i < section.size(); ++i) {
      auto* entry = new DeskReorderEntry(list);
      auto* entryColumn = new QVBoxLayout(entry);
      entryColumn->setContentsMargins(0, 0, 0, 0);
      entryColumn->setSpacing(0);
      DeskDragHandle* handle = nullptr;
      // i counts within the section, matching the from and to that deskReorderCustomFields takes.
      entryColumn->addWidget(_customRow(*section[i], false, i, &handle));
      // The divider belongs to the entry, so it travels with the row during a drag.
      auto* divider = new QFrame(entry);
      divider->setFrameShape(QFrame::HLine);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("color:%1;").arg(DeskPalette::of(this).line().name()));
      entryColumn->addWidget(divider);
      column->addWidget(entry);
      entries << entry;
      if (handle) handle->entry = entry;
      handles << handle;
    }
    // A second pass, because the first handles are made before the later entries exist.
    for (DeskDragHandle* handle : handles) {
      if (handle) handle->entries = entries;
    }
    card->add(list);
  }
  auto* add = new DeskAddRow(t.deskAddFieldHint(), QString(), DeskPalette::of(this).accentText());
  add->setObjectName(QStringLiteral("desk_edit_add_field"));
  connect(add, &QAbstractButton::clicked, this, [this] {
    // Appending keeps the numbers of the existing fields unchanged.
    form_->customFields.push_back(std::make_unique<AddItemCustomField>());
    form_->changed();
  });
  card->add(add);
  auto* box = new DeskSection(t.addItemCustomFields(), card);
  box->setObjectName(QStringLiteral("desk_edit_sec_custom"));
  return box;
}

QWidget* DeskItemEditor::_websitesSection(QList<QWidget*> rows) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  for (const auto& field : form_->customFields) {
    // Website rows get no drag index, hence no handle, and keep the order they have in the form's
    // list.
    if (field->format == FieldFormat::url) rows << _customRow(*field, true, std::nullopt, nullptr);
  }
  auto* add = new DeskAddRow(t.deskAddAddress(), t.deskUrlLinkOnly(), DeskPalette::of(this).accentText());
  add->setObjectName(QStringLiteral("desk_edit_add_address"));
  connect(add, &QAbstractButton::clicked, this, [this] {
    // Looked up again at the click, so the new address is labelled in the language in use then.
    const AppLocalizations& l10n = catalogueOrEnglish(this);
    // The URL format is what places the new field in this section; without it the field would
    // appear among the custom fields.
    form_->customFields.push_back(std::make_unique<AddItemCustomField>(l10n.deskAddressLabel(), QString(), false,
                                                                       FieldFormat::url));
    form_->changed();
  });
  rows << add;
  return deskCardSection(t.deskSecWebsites(), rows, QStringLiteral("desk_edit_sec_websites"));
}

}  // namespace kv
