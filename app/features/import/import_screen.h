#pragma once

// The import wizard: where the passwords come from, how to export them, the file, a column mapping for a plain
// CSV, a preview against the vault, the review per row, the write and the result with its reminder to delete the
// unencrypted export. The screen owns every byte of the export it is given or picks and overwrites them as soon
// as they are no longer needed; a lock forgets the file, the preview and the choices at once.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/import/generic_csv_source.h"
#include "app/services/import/import_file_picker.h"
#include "app/services/import/import_review.h"
#include "app/services/import/import_service.h"
#include "app/services/import/import_source.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace kv {

class AppLocalizations;
class ImportRowTile;

class ImportScreen final : public QWidget {
  Q_OBJECT

 public:
  enum class Step { source, instructions, mapping, preview, group, result };
  enum class ExportFile { plain, zip, onePux };
  struct Error {
    std::optional<QString> title;
    QString message;
  };

  ImportScreen(std::optional<PickedImportFile> file, std::optional<ImportSourceId> source, bool inSettingsPane,
               QWidget* parent = nullptr);
  ~ImportScreen() override;

  // Takes a file from elsewhere: recognises and previews it (not awaited). False, with the bytes zeroed, while
  // busy or while a picked export waits to be imported.
  bool openFile(PickedImportFile file);
  // Leaves as the back button on the source step does, unless busy.
  QCoro::Task<> leave();

  Step step() const { return _step; }
  bool busy() const { return _busy; }
  bool detecting() const { return _detecting; }
  const std::optional<Error>& error() const { return _error; }
  const std::optional<ImportPreview>& preview() const { return _preview; }
  const std::optional<ImportReviewSelection>& selection() const { return _selection; }
  const std::optional<ImportApplyResult>& applyResult() const { return _applyResult; }
  const ImportSource* source() const { return _source.get(); }
  bool recognised() const { return _recognised; }
  bool holdsFile() const { return _heldFile.has_value(); }
  // A picked export that has not been imported yet (the user is reminded to delete it on leaving).
  bool holdsUnimportedFile() const { return _reminderNeeded && !_applyResult; }
  std::optional<int> revealedRow() const { return _revealedRow; }
  QString deleteReminderText() const;

 signals:
  // The screen asks its opener to close it: true when an import was written.
  void finished(bool imported);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:

  // --- Flows ---
  QCoro::Task<> _detectAndPreview(std::optional<PickedImportFile> chosen);
  QCoro::Task<> _pickAndPreview();
  QCoro::Task<std::optional<PickedImportFile>> _pick(QStringList extensions, QString title);
  void _notePicked(const PickedImportFile& file);
  QCoro::Task<bool> _readRecognised(std::shared_ptr<const ImportSource> source, PickedImportFile* file);
  QCoro::Task<> _previewWith(std::shared_ptr<const ImportSource> source, const PickedImportFile* file,
                             bool recognised = false);
  QCoro::Task<bool> _openMapping(PickedImportFile* file, bool recognised = false);
  QCoro::Task<> _previewMapping();
  void _setPreview(ImportPreview preview);
  static void _requireUnlocked();
  void _showError(std::exception_ptr failure, std::optional<bool> named = std::nullopt);
  // The error shown, written from the catalogue of the moment, now and after a language switch.
  void _setError(std::function<Error(const AppLocalizations&)> text);
  QCoro::Task<> _apply();
  void _back();
  QCoro::Task<> _leave();
  QCoro::Task<> _deleteOriginal();
  void _chooseSource(ImportSourceId id);
  void _openList(std::optional<ImportReviewGroup> group);
  void _choose(int position, ImportRowAction action, std::optional<QString> targetId);
  void _chooseAll(const QList<ImportReviewRow>& rows, ImportRowAction action);
  void _toggleReveal(int position);
  void _hideRevealed();
  void _clearSearch();
  void _close(bool imported);

  void _forgetFileData();
  void _forgetReview();
  void _forgetRecognised();
  void _releaseHeldFile();
  bool _shown() const { return !_ended; }
  void _setBusy(bool busy, bool detecting = false);

  // --- Frame ---
  void _rebuild();
  // The shown step's texts in the language of the moment, in the widgets that show them.
  void _retranslate();
  QWidget* _stepFrame(const AppLocalizations& t);
  void _refreshChoices();
  QString _title(const AppLocalizations& t) const;
  int _wizardStep() const;
  QWidget* _sourceStep(const AppLocalizations& t);
  QWidget* _instructionsStep(const AppLocalizations& t);
  QWidget* _mappingStep(const AppLocalizations& t);
  QWidget* _previewStep(const AppLocalizations& t);
  QWidget* _groupStep(const AppLocalizations& t);
  QWidget* _resultStep(const AppLocalizations& t);
  QWidget* _errorCard();
  QWidget* _deleteReminderCard(const AppLocalizations& t);
  QPushButton* _importButton(const AppLocalizations& t, const ImportSelectionCheck& check);
  std::optional<QString> _problem(const AppLocalizations& t, const ImportSelectionCheck& check) const;
  QString _ignoredColumns(const QStringList& names, const AppLocalizations& t) const;
  void _buildMoreRows();

  Step _step = Step::source;
  std::shared_ptr<const ImportSource> _source;
  bool _recognised = false;
  std::optional<ImportPreview> _preview;
  std::optional<ImportReviewSelection> _selection;
  QList<ImportRowView> _rowViews;
  std::optional<ImportReviewGroup> _openGroup;
  QString _searchText;
  std::optional<int> _revealedRow;
  QTimer* _revealTimer = nullptr;
  std::optional<ImportApplyResult> _applyResult;
  std::optional<QString> _exportPath;
  bool _pickedThroughLink = false;
  bool _busy = false;
  bool _detecting = false;
  bool _exportDeleted = false;
  bool _reminderDismissed = false;
  std::optional<Error> _error;
  std::function<Error(const AppLocalizations&)> _errorText;
  // A copy of the shown step is being built for its texts alone: it holds no secret.
  bool _retranslating = false;
  bool _reminderNeeded = false;
  std::optional<ImportSourceId> _chosenSourceId;
  ExportFile _exportKind = ExportFile::plain;
  std::optional<PickedImportFile> _heldFile;
  std::optional<CsvInspection> _inspection;
  std::optional<CsvColumnMapping> _mapping;
  QSet<int> _revealedColumns;
  std::optional<PickedImportFile> _handedFile;
  bool _leaving = false;
  bool _ended = false;
  bool _inSettingsPane = false;
  std::shared_ptr<ImportService> _service;

  // Widgets of the current build.
  QLabel* _titleLabel = nullptr;
  QToolButton* _leading = nullptr;
  QVBoxLayout* _bodyHost = nullptr;
  QWidget* _body = nullptr;
  // A step drawn while busy may have no control to take the focus: where it went meanwhile, so the next step
  // takes it back from there.
  bool _focusParked = false;
  QPointer<QWidget> _parkedFocus;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _rowsColumn = nullptr;
  QList<ImportReviewRow> _shownRows;
  QList<ImportRowTile*> _tiles;
  QLabel* _countLabel = nullptr;
  QLabel* _problemLabel = nullptr;
  QPushButton* _confirm = nullptr;
  QLineEdit* _search = nullptr;
};

}  // namespace kv
