#pragma once

#include <QList>
#include <QWidget>

#include <utility>

class QAbstractButton;

namespace kv {

// The buttons at the foot of a dialog: one row, the leading ones at the start and the others at the end,
// while their labels fit side by side; otherwise the leading ones a line each above one row of the others, or,
// where even those do not fit, one button a line, aligned to the end. No label is cut.
class KvDialogActions final : public QWidget {
  Q_OBJECT

 public:
  explicit KvDialogActions(QWidget* parent = nullptr);

  void addLeading(QAbstractButton* button);
  void addTrailing(QAbstractButton* button);
  // True while the buttons stand one a line.
  bool stacked() const { return _stacked; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // A line: the buttons at its start, the buttons at its end.
  using Line = std::pair<QList<QAbstractButton*>, QList<QAbstractButton*>>;
  using Lines = QList<Line>;

  QList<QAbstractButton*> all() const;
  Lines linesAt(int width) const;
  static int rowWidth(const QList<QAbstractButton*>& buttons);
  static int lineHeight(const Line& line);
  void place();

  QList<QAbstractButton*> _leading;
  QList<QAbstractButton*> _trailing;
  bool _stacked = false;
};

}  // namespace kv
