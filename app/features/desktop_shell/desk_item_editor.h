#pragma once

// The inline editor of the desktop pane: it shows and changes one AddItemForm (the narrow editor's form
// model) and saves through it. The form is registered with the draft store, so a lock seals unsaved edits;
// save, cancel and the move to the trash share one busy flag, so none runs while another does.

#include <QCoroTask>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/models/field_format.h"
#include "app/features/editor/add_item_draft.h"
#include "app/features/editor/add_item_save.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/state/sensitive_reveal_hold.h"

class QLabel;
class QVBoxLayout;

namespace kv {

class AddItemCustomField;
class AddItemForm;
class AddItemFormats;
class DeskDragHandle;
class TextFieldModel;

// Moves the custom field at `from` of the custom-field section (the fields not of the URL format) to `to`, its
// index after the move; URL fields keep their places in the whole list.
void deskReorderCustomFields(std::vector<std::unique_ptr<AddItemCustomField>>& fields, int from, int to);

// Where the generator panel (330 wide) opens under its button: inside the editor where it fits, always inside
// the window; none when there is nothing to measure.
QRect deskGeneratorPanelRect(const QRect& button, const QRect& editor, const QSize& layer);

class DeskItemEditor final : public QWidget, public AddItemSaveHost {
  Q_OBJECT

 public:
  // The saved row or none, and whether the item went to the trash.
  using OnClosed = std::function<void(std::optional<VaultItem> saved, bool trashed)>;

  DeskItemEditor(VaultDesktopHost& host, DeskPaneController& controller, std::optional<VaultItem> item,
                 std::optional<DeskNewSeed> seed, std::optional<AddItemDraft> draft, OnClosed onClosed,
                 QWidget* parent = nullptr);
  ~DeskItemEditor() override;

  AddItemForm& form() { return *form_; }
  // The shell's tags, which give the tag chips their names and colours.
  void setTagCatalog(QList<DeskTag> tags);
  bool isNew() const;
  bool dirty() const;
  // Save, cancel or trash running.
  bool busy() const { return busy_; }
  // The edit as a draft for the narrow editor when the window narrows, with the baseline it is compared
  // against; none while a save, a discard question or a load is under way, or when the load failed.
  std::optional<AddItemDraft> handOver() const;

  QCoro::Task<> save();
  QCoro::Task<> cancel();
  QCoro::Task<> trash();

  // AddItemSaveHost
  bool isStillShown() const override;
  void showNotice(AddItemNotice notice) override;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _bindLocale();
  void _takeBaselineLater();
  void _scheduleRebuild();
  void _rebuild();
  void _focusTitle();
  void _rebuildBar();
  bool _barIsWide() const;
  QWidget* _editBar();
  QWidget* _header();
  // The type's glyph and name; the type is chosen in the new-item picker, so nothing here takes the focus.
  QWidget* _typeLine(QWidget* parent);
  QList<QWidget*> _mainRows();
  DeskTag _tagRecord(const QString& name) const;
  void _editTags();
  void _pickIcon();
  QWidget* _customSection();
  QWidget* _customRow(AddItemCustomField& field, bool websiteMode, std::optional<int> dragIndex,
                      DeskDragHandle** handleOut);
  int _positionOf(const AddItemCustomField* field) const;
  void _removeCustom(AddItemCustomField* field);
  // The control that takes the keyboard once `field` is removed: the name of the row that takes its place, else of
  // the one before, else the section's add button.
  QString _neighbourAfterRemoving(const AddItemCustomField* field) const;
  QWidget* _notesRow();
  QList<QWidget*> _websiteRows();
  QWidget* _websitesSection(QList<QWidget*> rows);
  QWidget* _pickerRow(TextFieldModel& model, FieldFormat format, const QString& key, const QString& label,
                      std::function<void()> onChanged, QList<QWidget*> extraActions = {},
                      QWidget* labelPart = nullptr, QWidget* leadingPart = nullptr);
  QWidget* _trashBand();

  struct RowOptions {
    QString formatKey;
    bool secret = false;
    bool hidden = false;
    bool multiline = false;
    bool password = false;
    // The one-time-code row: the "2FA on" pill under it while the seed is usable.
    bool totp = false;
    std::function<void()> toggle;
    QString hint;
  };
  QWidget* _textRow(TextFieldModel& model, const QString& key, const QString& label, RowOptions options);
  void _openGenerator(QWidget* button, TextFieldModel& model, std::function<void()> afterGenerate);
  QCoro::Task<> _pickDate(QString key, QPointer<TextFieldModel> model);
  void _secretCopied();

  VaultDesktopHost& host_;
  DeskPaneController& controller_;
  std::unique_ptr<AddItemForm> form_;
  OnClosed onClosed_;
  std::optional<QString> baseline_;
  QList<DeskTag> tagCatalog_;
  AddItemFormats* formats_ = nullptr;
  QSet<QString> revealedCardSecrets_;
  SensitiveRevealHold hold_;
  bool closing_ = false;
  bool busy_ = false;
  bool rebuildQueued_ = false;
  // The control the next rebuild gives the keyboard to when the one holding it goes with it (a removed row's or
  // tag's button).
  QString focusAfterRebuild_;
  bool shownOnce_ = false;
  QWidget* bar_ = nullptr;
  bool barWide_ = false;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv
