#pragma once

// The 50-px bar under the caption strip: sidebar toggle, search box, layout and mode switches, palette and
// quick access, generator, settings, lock and the new-item button. It keeps nothing; the shell passes values
// and actions. Controls whose flows are not in this program yet are built but stay hidden.

#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace kv {

class DeskButton;
class DeskSegmented;
class DeskVSep;

struct DeskToolbarInput {
  bool compact = false;
  bool sidebarVisible = true;
  bool settingsOpen = false;
};

class DeskToolbar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskToolbar(QWidget* parent = nullptr);
  void setInput(const DeskToolbarInput& input);
  QLineEdit* searchField() const { return search_; }

  std::function<void()> onToggleSidebar;
  std::function<void(const QString&)> onSearchChanged;
  std::function<void()> onLock;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DeskButton* sidebar_ = nullptr;
  QWidget* searchBox_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* searchKbd_ = nullptr;
  DeskSegmented* layout_ = nullptr;
  DeskSegmented* mode_ = nullptr;
  DeskButton* palette_ = nullptr;
  DeskButton* quick_ = nullptr;
  DeskVSep* sep_ = nullptr;
  DeskButton* generator_ = nullptr;
  DeskButton* settings_ = nullptr;
  DeskButton* lock_ = nullptr;
  DeskButton* newItem_ = nullptr;
  DeskToolbarInput input_;
};

}  // namespace kv
