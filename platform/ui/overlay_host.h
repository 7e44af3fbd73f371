#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace kv::ui {

// The layer above a window's content: entries are child widgets of the root that cover it entirely, stay
// above the content in insertion order and follow the root's size. Entries draw only where they want to be
// seen; a modal entry takes every click.
class OverlayHost : public QObject {
  Q_OBJECT

 public:
  explicit OverlayHost(QWidget* root);
  ~OverlayHost() override;

  // The host of context's window, made on first use (its parent is that window).
  static OverlayHost& of(QWidget* context);

  QWidget* root() const { return _root; }

  // Reparents entry to the root, sizes it to the root and raises it above every other entry.
  void insert(QWidget* entry);
  // Takes entry out and deletes it later. Unknown entries are ignored.
  void remove(QWidget* entry);
  QList<QWidget*> entries() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutEntries();

  QPointer<QWidget> _root;
  QList<QPointer<QWidget>> _entries;
};

}  // namespace kv::ui
