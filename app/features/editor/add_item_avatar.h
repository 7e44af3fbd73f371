#pragma once

// The item's avatar at the top of the editor (what the vault list will show, opening the icon picker when
// tapped) and, under it, the one-tap offer of a brand logo that the title or URL names.

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/models/password_template.h"
#include "app/ui/parts/item_avatar_model.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace kv {

class AddItemForm;
class ItemAvatar;
class TextFieldModel;

// What the avatar of the form's item shows: title, colour, icon, logo template and fallback glyph, at size.
ItemAvatarInput addItemAvatarInput(AddItemForm& form, double size);

// Opens the shared icon picker over context; every choice goes into the form while it lives and, when given,
// stillShown answers true.
void openItemIconPickerFor(QWidget* context, AddItemForm& form, std::function<bool()> stillShown = {});

// The avatar button: a 64-pixel ItemAvatar with a pencil badge, one accessible button "Change icon".
class AddItemIconButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr double kAvatarSize = 64;
  static constexpr double kBadgeSize = 24;
  static constexpr double kBadgeOverlap = 6;

  explicit AddItemIconButton(AddItemForm& form, QWidget* parent = nullptr);

  ItemAvatar* avatar() const { return _avatar; }
  // Builds the avatar again from the form (title, colour, icon, logo template, fallback glyph).
  void refresh();
  // "vault_item_icon_" + the item id when an existing item is edited, the list avatar's tag; else empty.
  QString heroTag() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  void placeBadge();

  QPointer<AddItemForm> _form;
  ItemAvatar* _avatar = nullptr;
  QWidget* _badge = nullptr;
};

// The brand offer: logo, "Use the … logo" and a dismiss button; hidden without a suggestion.
class AddItemIconSuggestion final : public QWidget {
  Q_OBJECT

 public:
  explicit AddItemIconSuggestion(AddItemForm& form, QWidget* parent = nullptr);

  // The template offered now, or none (the widget is hidden then).
  const std::optional<PasswordTemplate>& suggestion() const { return _suggestion; }
  QPushButton* acceptButton() const { return _accept; }
  QToolButton* dismissButton() const { return _dismiss; }
  QLabel* textLabel() const { return _text; }
  void refresh();

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  void accept();
  void dismiss();

  QPointer<AddItemForm> _form;
  std::optional<PasswordTemplate> _suggestion;
  QPushButton* _accept = nullptr;
  QWidget* _logoSlot = nullptr;
  QLabel* _text = nullptr;
  QToolButton* _dismiss = nullptr;
};

// The avatar row: the button centred, the suggestion 14 pixels under it. Follows the title, the URL and the
// template's "field_url" text as they are typed, and every change of the form.
class AddItemAvatarRow final : public QWidget {
  Q_OBJECT

 public:
  // Opens the icon picker for the form; by default the shared item icon picker sheet, whose apply action sets
  // the form's icon and colour.
  using IconPickerOpener = std::function<void(QWidget* context, AddItemForm& form)>;

  explicit AddItemAvatarRow(AddItemForm& form, QWidget* parent = nullptr);

  AddItemIconButton* iconButton() const { return _button; }
  AddItemIconSuggestion* suggestion() const { return _suggestion; }
  void setIconPickerOpener(IconPickerOpener opener) { _opener = std::move(opener); }
  // Starts following a text model created after the row (the template's "field_url" row).
  void watchController(TextFieldModel* controller);
  void refresh();
  // A tap on the avatar.
  void showIconPicker();

 signals:
  void iconPickerRequested();

 protected:
  void showEvent(class QShowEvent* event) override;

 private:
  void watchFieldUrl();

  QPointer<AddItemForm> _form;
  AddItemIconButton* _button;
  AddItemIconSuggestion* _suggestion;
  IconPickerOpener _opener;
  QPointer<TextFieldModel> _fieldUrl;
};

}  // namespace kv
