#pragma once

// The page that lists the default tags and the user's own with their usage, and the settings row that opens it.

#include <QWidget>

#include <memory>

#include "app/services/tag_service.h"

class QLabel;

namespace kv {

// Follows the catalogue provider of the root scope; keeps no state of its own.
class ManageTagsScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit ManageTagsScreen(QWidget* parent = nullptr);
  ~ManageTagsScreen() override;

  // Opens the editor sheet for a new tag.
  void addTag();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void openEditor(const VaultTagEntry& entry);

  struct Parts;
  Parts* _parts;
  std::shared_ptr<VaultTagCatalogNotifier> _catalog;
};

// The settings row ("settings_manage_tags_tile"); a tap pushes ManageTagsScreen on the nearest navigator.
class ManageTagsSettingsTile final : public QWidget {
  Q_OBJECT

 public:
  explicit ManageTagsSettingsTile(QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void open();
  void retranslate();

  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
};

}  // namespace kv
