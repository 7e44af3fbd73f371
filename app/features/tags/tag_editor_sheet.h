#pragma once

// The one sheet that creates, renames, recolours or deletes a user tag. It only calls the tag service and
// shows its answers.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "app/ui/parts/contrast.h"
#include "app/models/vault_tags.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QAbstractButton;

namespace kv {

class AppLocalizations;
class TagService;

// The 12 colours of the sheet, in order; the first one is a new tag's colour.
inline constexpr std::array<Argb, 12> kTagPalette = {0xFFFF3B30, 0xFFFF9500, 0xFFFFCC00, 0xFF34C759,
                                                     0xFF00C7BE, 0xFF30B0C7, 0xFF32ADE6, 0xFF0A84FF,
                                                     0xFF5856D6, 0xFFAF52DE, 0xFFFF2D55, 0xFFA2845E};

// "#" and six upper-case hexadecimal digits: the palette circle's label and, after "tag_color_", its key.
QString tagColorLabel(Argb color);

// The localized text of a name error.
QString tagNameErrorText(const AppLocalizations& catalogue, VaultTagNameError error);

// The content of the sheet. Closes its route with the saved name, or with none after a delete.
class TagEditorSheet final : public QWidget {
  Q_OBJECT

 public:
  TagEditorSheet(std::optional<VaultTagEntry> entry, std::shared_ptr<TagService> service, QWidget* parent = nullptr);
  ~TagEditorSheet() override;

  bool busy() const { return _busy; }
  Argb chosenColor() const { return _color; }
  QString errorText() const { return _error; }
  QLineEdit* nameField() const { return _name; }

  // The service calls; each does nothing while busy.
  QCoro::Task<> save();
  QCoro::Task<> confirmDelete();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void retranslate();
  void restyle();
  void choose(Argb color);
  void setBusy(bool busy);
  void setError(QString text);
  const AppLocalizations& texts() const;

  std::optional<VaultTagEntry> _entry;
  std::shared_ptr<TagService> _service;
  Argb _color;
  bool _busy = false;
  bool _focusedOnce = false;
  QString _error;

  QLabel* _title = nullptr;
  QLabel* _nameLabel = nullptr;
  QLineEdit* _name = nullptr;
  QLabel* _counter = nullptr;
  QLabel* _errorLabel = nullptr;
  QLabel* _colorCaption = nullptr;
  QList<QAbstractButton*> _circles;
  QPushButton* _save = nullptr;
  QPushButton* _delete = nullptr;
  QLabel* _inUse = nullptr;
};

// Opens the sheet over context's window: the saved tag's cleaned name after a save; none after a delete or a
// dismissal. The tag service comes from the root scope.
QCoro::Task<std::optional<QString>> showTagEditorSheet(QWidget* context,
                                                       std::optional<VaultTagEntry> entry = std::nullopt);

}  // namespace kv
