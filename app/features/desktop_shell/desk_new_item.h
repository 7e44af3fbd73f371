#pragma once

// The first step of a new item in the desktop pane: a search over the item types and the templates, a grid
// of type tiles and of template tiles; picking one gives the seed the inline editor starts from.

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/models/category_presets.h"
#include "app/models/password_template.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kv {

class AppLocalizations;

// The presets whose title or hint holds the query (trimmed, lower case), in table order.
QList<CategoryPreset> deskMatchingTypes(const QString& query, const AppLocalizations& t);
// With a query: the first 24 templates whose name or an address holds it; without: the popular ones loaded.
QList<PasswordTemplate> deskMatchingTemplates(const QString& query, const QList<PasswordTemplate>& all);
QString deskTypeHint(const CategoryPreset& preset, const AppLocalizations& t);

class DeskNewItemPicker final : public QWidget {
  Q_OBJECT

 public:
  DeskNewItemPicker(std::function<void(DeskNewSeed)> onPicked, std::function<void()> onCancel,
                    QWidget* parent = nullptr);
  QLineEdit* searchField() const { return search_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _rebuild();
  // Moves the focus by an arrow key from the search field or a tile; false when the key is not for the picker.
  bool _moveFocus(QWidget* from, int key);
  std::function<void(DeskNewSeed)> onPicked_;
  std::function<void()> onCancel_;
  QList<PasswordTemplate> templates_;
  QLineEdit* search_ = nullptr;
  QWidget* results_ = nullptr;
  QVBoxLayout* resultsLayout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QList<QPointer<QWidget>> grids_;  // the tile grids, in their order
  bool focusAsked_ = false;
};

// The two-step indicator; `current` is 1 or 2.
QWidget* deskNewSteps(int current, QWidget* parent = nullptr);

}  // namespace kv
