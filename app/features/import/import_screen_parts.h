#pragma once

// The small pieces the import wizard's steps are made of: cards, hairlines, text lines, the source badges, the
// export steps list, the file types line, list tiles, the step indicator and the review row tile.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/import/import_records.h"
#include "app/services/import/import_review.h"
#include "app/ui/theme/app_theme.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kv {

class AppLocalizations;

namespace import_parts {

// A column of children in a card box.
QWidget* card(const QList<QWidget*>& children, const QString& key = {});
QWidget* divider(int indent = 16);
QLabel* text(const QString& value, KvTextRole role = KvTextRole::primary, int pixelSize = 15, int weight = 400,
             const QString& key = {});
QLabel* sectionLabel(const QString& value);
QWidget* countRow(const QString& value, KvTextRole role = KvTextRole::primary);
QWidget* sourceBadge(ImportSourceId id, int size);
QWidget* stepsList(const QString& steps);
QWidget* stepsCard(const QString& heading, const QString& steps);
QWidget* fileTypes(const QString& label, const QStringList& extensions);
// A tappable list entry: leading widget (or none), title over detail, a chevron or a spinner at the end.
QWidget* tile(const QString& key, QWidget* leading, const QString& title, const QString& detail, bool spinning,
              std::function<void()> onTap);
QWidget* wizardSteps(const AppLocalizations& t, int step, bool finished);
QWidget* gap(int height = 12);
// A scrolling area holding content centred in it, no wider than content's maximum width.
QScrollArea* centredScroll(QWidget* content, const QString& key);
// Gives each widget of `shown` the texts of its counterpart in `copy`, a tree built the same way: labels, buttons,
// drop-down entries, menu entries, placeholders, tool tips and accessible names. A widget whose counterpart is of
// another kind or name keeps its own, and so do the widgets beneath it.
void takeTexts(QWidget* shown, const QWidget* copy);

}  // namespace import_parts

// One review row: the tick, its texts, the password line and the action chip.
class ImportRowTile final : public QWidget {
  Q_OBJECT

 public:
  struct Content {
    ImportRowView view;
    QList<ImportRowAction> actions;
    QList<ImportTargetView> replaceTargets;
    ImportRowChoice choice;
    std::optional<QString> earlierPosition;
    std::optional<QString> revealedPassword;
    bool enabled = true;
  };
  using Choose = std::function<void(ImportRowAction, std::optional<QString>)>;

  ImportRowTile(const AppLocalizations& t, Content content, Choose choose, std::function<void()> toggleReveal,
                QWidget* parent = nullptr);
  int position() const { return _content.view.position; }
  // Redraws the parts that follow the choice and the reveal.
  void update(ImportRowChoice choice, std::optional<QString> revealedPassword, bool enabled);

 private:
  void _refresh();
  QString _actionLabel() const;

  Content _content;
  Choose _choose;
  std::function<void()> _toggleReveal;
  QCheckBox* _check = nullptr;
  QLabel* _password = nullptr;
  QToolButton* _reveal = nullptr;
  QToolButton* _chip = nullptr;
};

}  // namespace kv
