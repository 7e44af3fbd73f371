// The inline editor's type: the header's type button, the menu of types, and the question asked before a
// change that turns fields into custom fields.

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_dialog.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_type_change.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/async/uncaught_errors.h"

namespace kv {

namespace {

// The type's glyph and name with a chevron; a hover fill shows that it opens a menu.
class DeskTypeButton final : public QAbstractButton {
 public:
  // The button has no text of its own: glyph, name and chevron are child labels in a layout, and
  // the layout also gives the button its size. The muted colour is read once, from the parent's
  // palette.
  DeskTypeButton(ItemGlyph glyph, const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("desk_edit_type_change"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    const QColor muted = DeskPalette::of(parent).textMuted();
    auto* icon = new QLabel(this);
    icon->setFont(MaterialIcons::font(15));
    icon->setText(MaterialIcons::text(glyph));
    QPalette p = icon->palette();
    p.setColor(QPalette::WindowText, muted);
    icon->setPalette(p);
    row->addWidget(icon);
    QLabel* label = deskMutedLabel(name, this, 12);
    label->setObjectName(QStringLiteral("desk_edit_type"));
    row->addWidget(label);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(deskGlyph(QStringLiteral("expand_more"), 14, muted).pixmap(14, 14));
    row->addWidget(chevron);
    // The labels cover most of the button, so they let the mouse through: press, click and hover
    // then belong to the button itself.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The labels draw themselves, so at rest there is nothing to paint here. The fill appears for
    // hover or focus, the accent outline for focus alone.
    if (!underMouse() && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DeskPalette pal = DeskPalette::of(this);
    painter.setPen(hasFocus() ? QPen(pal.accent(), 1) : Qt::NoPen);
    painter.setBrush(pal.hoverFill());
    // The half pixel inset centres the 1 px outline on whole pixels and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  // paintEvent depends on underMouse(), so entering and leaving both ask for a repaint; without
  // that the hover fill could come late or stay behind.
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }
};

// A name as a menu shows it: an ampersand stays an ampersand, not a mnemonic mark.
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Asks before the change; the fields that become custom fields are listed by name.
QCoro::Task<bool> confirmTypeChange(QWidget* context, QString typeName, QStringList toCustom) {
  // typeName and toCustom are taken by value: a coroutine keeps its parameters in its frame, so
  // the copies stay valid while the question waits for an answer.
  const AppLocalizations& t = catalogueOrEnglish(context);
  const DeskDialogFrame frame =
      deskDialogFrame(context, QStringLiteral("desk_type_change"), t.deskTypeChangeTitle(typeName), 16,
                      QMargins(20, 18, 12, 14), 10, QStringLiteral("desk_type_change_body"));
  QWidget* content = frame.content;
  content->setMinimumWidth(380);
  QLabel* body = deskPlainLabel(t.deskTypeChangeBody(typeName), DeskText::base(13), frame.body);
  body->setWordWrap(true);
  frame.rows->addWidget(body);
  for (qsizetype i = 0; i < toCustom.size(); ++i) {
    QLabel* field = deskPlainLabel(QStringLiteral("•  ") + toCustom.at(i), DeskText::base(13, 600), frame.body);
    field->setObjectName(QStringLiteral("desk_type_change_field_%1").arg(i));
    frame.rows->addWidget(field);
  }
  deskDialogAddBody(frame, 320);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new DeskButton({.label = t.cancel(), .tooltip = t.cancel(), .outlined = true}, content);
  cancel->setObjectName(QStringLiteral("desk_type_change_cancel"));
  // Both buttons just close the route with their answer, which the co_await below receives. With
  // content as the connection's context, the connection ends with the dialog.
  QObject::connect(cancel, &QAbstractButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, QVariant(false)); });
  actions->addWidget(cancel);
  auto* change =
      new DeskButton({.label = t.deskChangeType(), .tooltip = t.deskChangeType(), .primary = true}, content);
  change->setObjectName(QStringLiteral("desk_type_change_confirm"));
  QObject::connect(change, &QAbstractButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, QVariant(true)); });
  actions->addWidget(change);
  frame.column->addLayout(actions);
  const QVariant answer = co_await showDeskDialog(context, content, 460);
  // An invalid answer, one that neither button gave, counts as a no.
  co_return answer.isValid() && answer.toBool();
}

}  // namespace

// The name comes from the template if the form resolves one, otherwise from the preset of the
// selected type. Name, glyph and enabled state are read once, so a button already built does not
// follow later changes of the form by itself.
QWidget* DeskItemEditor::_typeButton(QWidget* parent) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  AddItemForm& f = *form_;
  const std::optional<PasswordTemplate> templ = f.resolveTemplate();
  const QString name =
      templ ? templ->name
            : lookupCategoryPresetTitle(f.localizations, CategoryPresets::byId(f.selectedCategoryType).titleKey);
  auto* button = new DeskTypeButton(f.fallbackItemGlyph(), name, parent);
  button->setToolTip(t.deskChangeType());
  // The visible name sits in a child label, so the button needs an accessible name of its own,
  // giving both the action and the current type.
  button->setAccessibleName(t.deskChangeType() + QStringLiteral(": ") + name);
  // _changeType tests these conditions again, as saving or loading may begin while the menu is
  // open.
  button->setEnabled(!busy_ && !f.isSaving && !f.isLoadingPayload && !f.loadFailed);
  connect(button, &QAbstractButton::clicked, this, [this, button] { _openTypeMenu(button); });
  return button;
}

// Walks the presets in order and starts a heading whenever the group differs from the one before.
// Presets of one group must therefore be neighbours: groups A, A, B give two headings and one
// separator, while A, B, A would head A twice.
void DeskItemEditor::_openTypeMenu(QWidget* anchor) {
  AddItemForm& f = *form_;
  auto* menu = new QMenu(anchor);
  menu->setObjectName(QStringLiteral("desk_edit_type_menu"));
  // The menu is built anew at each opening and deletes itself on closing; as a child of the anchor
  // it also goes when the button does.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPalette p = menu->palette();
  p.setColor(QPalette::Window, DeskPalette::of(this).surface());
  menu->setPalette(p);
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  QString group;
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    if (preset.group != group) {
      if (!group.isEmpty()) menu->addSeparator();
      group = preset.group;
      // The group's name as a small capitalised heading that cannot be chosen, as the sidebar heads its groups.
      QAction* heading = menu->addAction(menuText(lookupGroupLabel(f.localizations, group).toUpper()));
      heading->setEnabled(false);
      QFont small = heading->font();
      small.setBold(true);
      // A font sized in points reports a pixel size of -1, so the size is scaled in the unit it
      // was set in: 13 px gives 11.05, rounded to 11 px.
      if (small.pixelSize() > 0) {
        small.setPixelSize(qRound(small.pixelSize() * 0.85));
      } else {
        small.setPointSizeF(small.pointSizeF() * 0.85);
      }
      heading->setFont(small);
    }
    const QColor tint = QColor::fromRgba(dark ? preset.color.dark : preset.color.light);
    QAction* entry = menu->addAction(itemGlyphIcon(preset.icon, 18, tint),
                                     menuText(lookupCategoryPresetTitle(f.localizations, preset.titleKey)));
    entry->setObjectName(QStringLiteral("desk_edit_type_") + preset.id);
    entry->setCheckable(true);
    entry->setChecked(preset.id == f.selectedCategoryType);
    if (entry->isChecked()) {
      QFont bold = entry->font();
      bold.setBold(true);
      entry->setFont(bold);
    }
    // The handler holds its own share of the flag, so it can be read without touching the editor.
    std::shared_ptr<bool> alive = alive_;
    connect(entry, &QAction::triggered, this, [this, alive, id = preset.id] {
      if (*alive) startDetached(_changeType(id));
    });
  }
  // popup() returns at once, unlike exec(), so no nested event loop runs here; the choice arrives
  // later through triggered.
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QCoro::Task<> DeskItemEditor::_changeType(QString categoryType) {
  AddItemForm& f = *form_;
  if (closing_ || busy_ || f.isSaving || f.isLoadingPayload || f.loadFailed) co_return;
  // Choosing the entry that is already checked also leads here and has nothing to change.
  if (categoryType == f.selectedCategoryType) co_return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  // The plan decides whether to ask and supplies the names to list. The change itself is made by
  // applyAddItemTypeChange, which is given the form and not this plan.
  const AddItemTypeChangePlan plan = planAddItemTypeChange(f, t, categoryType);
  if (!plan.toCustom.isEmpty()) {
    std::shared_ptr<bool> alive = alive_;
    QPointer<DeskItemEditor> self(this);
    // Raised before the wait, so that a second call during the question stops at the check above.
    busy_ = true;
    const QString typeName =
        lookupCategoryPresetTitle(f.localizations, CategoryPresets::byId(categoryType).titleKey);
    const bool confirmed = co_await confirmTypeChange(this, typeName, plan.toCustom);
    // The editor may be gone after the wait. This test must stay ahead of any member access: even
    // clearing busy_ would then write to freed memory.
    if (!*alive || !self) co_return;
    busy_ = false;
    // busy_ is already down, so a refusal does not leave the editor blocked. closing_ is read
    // again because closing may have begun during the question.
    if (!confirmed || closing_) co_return;
  }
  // The outgoing rows may still refer to the former models until they are gone.
  for (auto& model : applyAddItemTypeChange(*form_, t, categoryType)) replacedModels_.push_back(std::move(model));
  // What was revealed under the former type must not count for the new type's rows.
  revealedCardSecrets_.clear();
  // Comes last, so that whatever reacts to the change finds the new type in place and the former
  // models kept.
  form_->changed();
}

}  // namespace kv
