// The inline editor's header: the icon tile that opens the icon picker, the title, the type line, and the tag
// chips with the tag dialog.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_editor_parts.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_avatar.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/text_model_binding.h"
#include "app/features/tags/tag_picker_field.h"
#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"
#include "app/models/vault_tags.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/ui_host_styles.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// The 56-px avatar over its "Icon" badge, one button "Change icon".
class DeskIconTile final : public QAbstractButton {
 public:
  DeskIconTile(AddItemForm& form, const QString& badge, const QString& label, QWidget* parent = nullptr)
      : QAbstractButton(parent), form_(&form) {
    setObjectName(QStringLiteral("desk_edit_icon"));
    setAccessibleName(label);
    setToolTip(label);
    setCursor(Qt::PointingHandCursor);
    AppTheme::trackKeyboardFocus(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(4);
    slot_ = new QWidget(this);
    slot_->setFixedSize(56, 56);
    slot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(slot_, 0, Qt::AlignHCenter);
    QLabel* caption = deskMutedLabel(badge, this, 10.5);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(caption);
    // The badge's line as the face that draws it needs: Urdu's Nastaliq stands taller than the font.
    setFixedSize(64, std::max(80, 56 + 4 + ui::lineHeightOf(badge, caption->font())));
    refresh();
    connect(form.titleController.get(), &TextFieldModel::textChanged, this, [this] { refresh(); });
  }

  void refresh() {
    if (!form_ || form_->isDisposed) return;
    delete avatar_;
    avatar_ = new ItemAvatar(addItemAvatarInput(*form_, 56), slot_);
    avatar_->setGeometry(0, 0, 56, 56);
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : avatar_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar_->show();
  }

 protected:
  // Only the ring where the keyboard is: the avatar and the badge draw themselves.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    deskDrawKeyboardRing(painter, this, 10);
  }

 private:
  QPointer<AddItemForm> form_;
  QWidget* slot_ = nullptr;
  ItemAvatar* avatar_ = nullptr;
};

}  // namespace

QWidget* DeskItemEditor::_header() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  AddItemForm& f = *form_;
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 12);
  row->setSpacing(14);
  auto* tile = new DeskIconTile(f, t.deskIconLabel(), t.itemIconChange(), header);
  connect(tile, &QAbstractButton::clicked, this, [this] { _pickIcon(); });
  row->addWidget(tile, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  auto* title = new QLineEdit(header);
  title->setObjectName(QStringLiteral("desk_edit_field_title"));
  title->setAccessibleName(t.titleLabel());
  title->setPlaceholderText(t.titleHint());
  title->setFont(DeskText::base(18, 650));
  title->setMaximumWidth(460);
  title->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid %1;border-radius:8px;padding:4px 8px;}"
                                      "QLineEdit:focus{border:1.5px solid %2;}")
                           .arg([this] {
                             QColor c = DeskPalette::of(this).accent();
                             c.setAlphaF(0.7);
                             return c.name(QColor::HexArgb);
                           }(), DeskPalette::of(this).accent().name()));
  bindUserTextModel(title, f.titleController.get());
  ui::holdWholeLine(title);
  column->addWidget(title);

  // The type: the template's name, else the category's title.
  column->addWidget(_typeLine(header));

  // The tags, in the form's order, then the add chip.
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  QStringList keys;
  for (const QString& name : f.selectedTags) {
    const QString key = VaultTagNames::keyOf(name);
    if (!keys.contains(key)) keys << key;
  }
  for (const QString& name : f.selectedTags) {
    const DeskTag tag = _tagRecord(name);
    auto* chip = new DeskTagEditChip(tag, t.deskRemoveTag(name), [this, key = tag.key, keys] {
      // The keyboard goes on at the next chip, else the one before, else the add chip.
      QWidget* focus = QApplication::focusWidget();
      if (focus && focus->objectName() == QStringLiteral("desk_edit_tag_remove_") + key) {
        const qsizetype at = keys.indexOf(key);
        const QString next = at + 1 < keys.size() ? keys.at(at + 1) : at > 0 ? keys.at(at - 1) : QString();
        focusAfterRebuild_ =
            next.isEmpty() ? QStringLiteral("desk_edit_add_tag") : QStringLiteral("desk_edit_tag_remove_") + next;
      }
      // Every spelling of the tag goes.
      QStringList kept;
      for (const QString& other : form_->selectedTags) {
        if (VaultTagNames::keyOf(other) != key) kept << other;
      }
      form_->selectedTags = kept;
      form_->changed();
    }, header);
    chip->setObjectName(QStringLiteral("desk_edit_tag_") + tag.key);
    chips->addWidget(chip);
  }
  auto* add = new DeskAddChip(t.deskAddTag(), header);
  add->setObjectName(QStringLiteral("desk_edit_add_tag"));
  connect(add, &QAbstractButton::clicked, this, [this] { _editTags(); });
  chips->addWidget(add);
  chips->addStretch(1);
  column->addLayout(chips);
  row->addLayout(column, 1);
  return header;
}

QWidget* DeskItemEditor::_typeLine(QWidget* parent) {
  AddItemForm& f = *form_;
  const std::optional<PasswordTemplate> templ = f.resolveTemplate();
  const QString name =
      templ ? templ->name
            : lookupCategoryPresetTitle(f.localizations, CategoryPresets::byId(f.selectedCategoryType).titleKey);
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("desk_edit_type_line"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(line);
  icon->setFont(MaterialIcons::font(15));
  icon->setText(MaterialIcons::text(f.fallbackItemGlyph()));
  QPalette p = icon->palette();
  p.setColor(QPalette::WindowText, DeskPalette::of(parent).textMuted());
  icon->setPalette(p);
  row->addWidget(icon);
  QLabel* label = deskMutedLabel(name, line, 12);
  label->setObjectName(QStringLiteral("desk_edit_type"));
  row->addWidget(label);
  row->addStretch(1);
  return line;
}

DeskTag DeskItemEditor::_tagRecord(const QString& name) const {
  const QString key = VaultTagNames::keyOf(name);
  for (const DeskTag& tag : tagCatalog_) {
    if (tag.key == key) return tag;
  }
  return DeskTag{key, key, key, VaultTags::fallbackColor(key)};
}

void DeskItemEditor::_editTags() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("desk_edit_tags_dialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  auto* scroll = new QScrollArea(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The chips take the keyboard; the area around them shows no ring and is no stop.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setMinimumHeight(160);
  scroll->setMinimumWidth(420);
  scroll->viewport()->setAutoFillBackground(false);
  QPointer<DeskItemEditor> self(this);
  // Every change replaces the form's list at once; closing in any way keeps what was changed.
  auto shown = std::make_shared<QPointer<TagPickerField>>();
  std::shared_ptr<bool> alive = alive_;
  auto* picker = new TagPickerField(form_->selectedTags, [self, alive, shown](QStringList tags) {
    if (!*alive || !self || self->closing_) return;
    self->form_->selectedTags = tags;
    self->form_->changed();
    if (*shown) (*shown)->setChosen(std::move(tags));
  });
  *shown = picker;
  picker->setObjectName(QStringLiteral("desk_edit_tags_picker"));
  scroll->setWidget(picker);
  picker->setAutoFillBackground(false);  // after setWidget, which turns it on
  column->addWidget(scroll, 1);
  // The dialog opens with the keyboard on the first chip.
  content->setFocusProxy(picker);
  auto* done = new DeskButton({.label = t.itemIconDone(), .tooltip = t.itemIconDone(), .primary = true});
  done->setObjectName(QStringLiteral("desk_edit_tags_done"));
  connect(done, &QAbstractButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content); });
  column->addWidget(done, 0, Qt::AlignRight);
  ui::DialogOptions options =
      themedDialogOptions(KvThemeBuildContext::isDarkMode(this) ? AppTheme::darkTheme() : AppTheme::lightTheme());
  options.maxWidth = 520;
  ui::DialogRoute* route = ui::DialogHost::showDialog(this, content, options);
  // A lock or a save takes the dialog with the editor.
  QPointer<ui::DialogRoute> routeRef(route);
  connect(this, &QObject::destroyed, route, [routeRef] {
    if (routeRef) routeRef->close();
  });
  // The add chip that opened it was built again while the tags changed: the keyboard goes back to the one shown
  // now, after the turn in which the closed dialog let go of it.
  connect(route, &ui::ModalRoute::closed, this, [self, alive, routeRef] {
    QTimer::singleShot(0, self.data(), [self, alive, routeRef] {
      if (!*alive || !self || self->closing_ || !self->body_) return;
      // Another dialog opened meanwhile keeps the keyboard.
      for (const ui::ModalRoute* other : self->window()->findChildren<ui::ModalRoute*>()) {
        if (other != routeRef && other->isVisible()) return;
      }
      QWidget* add = nullptr;
      for (QWidget* w : self->body_->findChildren<QWidget*>(QStringLiteral("desk_edit_add_tag"))) {
        if (w->isVisibleTo(self->body_)) add = w;
      }
      if (!add) return;
      // Let go from the dialog's hidden chip first: a focus that comes from a control that went is one the shell
      // takes for itself.
      if (QWidget* left = QApplication::focusWidget(); left && !left->isVisible()) left->clearFocus();
      add->setFocus(Qt::OtherFocusReason);
    });
  });
}

void DeskItemEditor::_pickIcon() {
  std::shared_ptr<bool> alive = alive_;
  QPointer<DeskItemEditor> self(this);
  openItemIconPickerFor(this, *form_, [self, alive] { return *alive && self && !self->closing_; });
}

}  // namespace kv
