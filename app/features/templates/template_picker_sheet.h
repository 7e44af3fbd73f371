#pragma once

#include "app/models/password_template.h"

#include <QList>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kv {

class ProviderScope;

// The picker's answer: a template, or none for manual entry. No result at all (the sheet was dismissed) is
// an empty optional of this.
struct TemplatePickerResult {
  std::optional<PasswordTemplate> template_;
};

// Starts a new login from a template or by manual entry. The search text and the selected category live in
// templateSearchQueryProvider and selectedTemplateCategoryProvider; every opening resets both.
class TemplatePickerSheet final : public QWidget {
  Q_OBJECT

 public:
  using QWidget::show;
  // The providers are read from scope (the root scope by default).
  explicit TemplatePickerSheet(QWidget* parent = nullptr, ProviderScope* scope = nullptr);
  ~TemplatePickerSheet() override;

  // Opens the picker as a draggable bottom sheet over the calling screen; none when it is dismissed.
  static QCoro::Task<std::optional<TemplatePickerResult>> show(QWidget* context);

  // Parts, for tests (object names in brackets).
  QLineEdit* searchField() const { return _search; }           // "template_picker_search"
  QAbstractButton* cancelButton() const { return _cancel; }    // "template_picker_cancel"
  QWidget* chipRow() const { return _chips; }                  // "template_picker_chips"; chips "template_chip_<id>"
  // Rows in order: "template_manual_entry", then "template_<id>" per shown template.
  QWidget* listArea() const { return _list; }                  // "template_picker_list"
  QStringList shownTemplateIds() const;

  // A change of the selected chip moves the chips' colours over this time.
  static constexpr int kChipAnimationMs = 150;

 signals:
  void chosen(const kv::TemplatePickerResult& result);
  void cancelRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildChips();
  void updateChipSelection();
  void rebuildList();

  struct Watch;
  std::unique_ptr<Watch> _watch;
  QLineEdit* _search = nullptr;
  QAbstractButton* _cancel = nullptr;
  QWidget* _chips = nullptr;
  QVBoxLayout* _chipLayout = nullptr;
  QList<QAbstractButton*> _chipButtons;
  QWidget* _list = nullptr;
  QVBoxLayout* _listLayout = nullptr;
};

}  // namespace kv

Q_DECLARE_METATYPE(kv::TemplatePickerResult)
