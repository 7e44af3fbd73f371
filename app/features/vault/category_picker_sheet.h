#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QAbstractButton;

namespace kv {

// The category of an item among the 16 built-in presets, in the groups basic, finance and network.
// selectedId only marks a tile (a check mark); every preset can be chosen.
class CategoryPickerSheet final : public QWidget {
  Q_OBJECT

 public:
  using QWidget::show;
  explicit CategoryPickerSheet(std::optional<QString> selectedId = std::nullopt, QWidget* parent = nullptr);

  // Opens the picker as a draggable bottom sheet; the chosen preset id, or none when it is dismissed.
  static QCoro::Task<std::optional<QString>> show(QWidget* context,
                                                  std::optional<QString> selectedId = std::nullopt);

  // Parts, for tests: the close button "category_picker_close"; each tile "category_tile_<id>" (with the
  // dynamic property "selectedTile"); each group caption "category_group_<group>".
  QAbstractButton* closeButton() const { return _close; }
  QAbstractButton* tile(const QString& id) const;

 signals:
  void chosen(const QString& id);
  void closeRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();

  std::optional<QString> _selectedId;
  QAbstractButton* _close = nullptr;
};

}  // namespace kv
