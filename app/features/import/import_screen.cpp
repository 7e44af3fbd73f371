/*
 * Drives an import as a small state machine: `_step` picks the page, handlers change state, and
 * `_rebuild` throws away the old page and draws a new one from that state. Reading, previewing and
 * writing are coroutines that raise `_busy` on entry, which turns user actions away until they
 * end. After an await they check that the screen still exists before touching members, and compare
 * the vault key with the one held at the start. Export bytes stay in a coroutine's local file
 * unless the CSV mapping keeps them, and are wiped on the other ways out.
 */
#include "app/features/import/import_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/features/auth/auth_notifier.h"
#include "app/features/import/import_screen_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/services/import/import_archive.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/texts/import_text.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"

namespace kv {

namespace {

// How long a revealed row stays readable: 30,000 ms, or 30 seconds, counted again from each
// reveal.
constexpr int kRevealMs = 30'000;
// The widest the wizard's column grows in a wide window: a readable line, centred.
constexpr int kColumnMaxWidth = 720;

// Wraps a reference from the source registry in a shared_ptr whose deleter does nothing, so that
// the last copy going away does not delete an object the screen does not own.
std::shared_ptr<const ImportSource> registered(ImportSourceId id) {
  return {&ImportSources::byId(id), [](const ImportSource*) {}};
}

// Overwrites before dropping: reset alone would free the memory with the export still readable in
// it. An empty optional is left as it is, so repeated calls do no harm.
void wipeFile(std::optional<PickedImportFile>& file) {
  if (file) file->wipe();
  file.reset();
}

}  // namespace

// Sets up the bar and an empty body host once; later steps replace only what is in the host. A
// file handed in is read after construction, from the event loop, so the screen first appears on
// its source step.
ImportScreen::ImportScreen(std::optional<PickedImportFile> file, std::optional<ImportSourceId> source,
                           bool inSettingsPane, QWidget* parent)
    : QWidget(parent), _inSettingsPane(inSettingsPane), _service(rootScope().readShared(importServiceProvider)) {
  setObjectName(QStringLiteral("import_screen"));
  _handedFile = std::move(file);
  // A source given up front skips the source step. It is ignored when a file came too, since
  // detection then decides the source, and for credentialExchange, which does not start from the
  // instructions.
  if (source && *source != ImportSourceId::credentialExchange && !_handedFile) {
    _source = registered(*source);
    _step = Step::instructions;
  }
  _revealTimer = new QTimer(this);
  _revealTimer->setSingleShot(true);
  // Running out does the same as hiding by hand: the state is cleared first, then the choices are
  // refreshed from it.
  connect(_revealTimer, &QTimer::timeout, this, [this] {
    _hideRevealed();
    _refreshChoices();
  });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("import_app_bar"));
  bar->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(4, 0, 12, 0);
  _leading = new QToolButton(bar);
  _leading->setObjectName(QStringLiteral("importLeading"));
  _leading->setFixedSize(44, 44);
  _leading->setIconSize(QSize(22, 22));
  _leading->setIcon(MaterialIcons::icon(u"close", 22, KvThemeBuildContext::kv(this).accent()));
  AppTheme::setIconButton(_leading);
  // `_back` does not look at `_busy` itself, so its callers here test it first; going back in the
  // middle of a read or write would change the step under the running coroutine.
  connect(_leading, &QToolButton::clicked, this, [this] {
    if (!_busy) _back();
  });
  _titleLabel = import_parts::text(QString(), KvTextRole::primary, 17, 600, QStringLiteral("importTitle"));
  _titleLabel->setWordWrap(false);
  barRow->addWidget(_leading);
  barRow->addWidget(_titleLabel, 1);
  outer->addWidget(bar);
  auto* bodyHolder = new QWidget(this);
  _bodyHost = new QVBoxLayout(bodyHolder);
  _bodyHost->setContentsMargins(0, 0, 0, 0);
  _bodyHost->setSpacing(0);
  outer->addWidget(bodyHolder, 1);

  // The lock forgets everything of the file at once; the step stays, showing nothing of it.
  rootScope().read(authProvider).listen(this, [this](const AuthState& state) {
    // Every state other than unlocked counts as a lock. `_busy` is left alone, because a running
    // flow still owns it and clears it when it ends.
    if (state != AuthState::unlocked && _shown()) {
      _forgetFileData();
      _rebuild();
    }
  });
  if (_handedFile) {
    // Waits for the event loop, so the constructor has returned before detection starts. With
    // `this` as context the call is dropped if the screen dies first; the destructor then wipes
    // the file.
    QTimer::singleShot(0, this, [this] {
      std::optional<PickedImportFile> handed = std::move(_handedFile);
      // A moved-from optional still holds a value, so it is emptied by hand; otherwise
      // `_handedFile` would go on looking like a waiting file.
      _handedFile.reset();
      if (!_shown()) {
        wipeFile(handed);
        return;
      }
      _detectAndPreview(std::move(handed));
    });
  }
  _rebuild();
}

// `_ended` comes first: it makes `_shown` false, so `_rebuild` and `_retranslate` return at once
// if something calls them while the screen is being taken down.
ImportScreen::~ImportScreen() {
  _ended = true;
  wipeFile(_handedFile);
  _forgetFileData();
}

bool ImportScreen::event(QEvent* event) {
  // The application leaving the foreground hides a revealed password.
  if (event->type() == QEvent::WindowDeactivate && _revealedRow) {
    _hideRevealed();
    _refreshChoices();
  }
  // Escape acts as the back button. It is consumed even while busy, so it does not travel on to a
  // parent that might close the screen during a read or write.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (!_busy) _back();
    return true;
  }
  return QWidget::event(event);
}

// `detecting` defaults to false, so a plain `_setBusy(false)` ends both states. The widgets do not
// change until the next `_rebuild`.
void ImportScreen::_setBusy(bool busy, bool detecting) {
  _busy = busy;
  _detecting = detecting;
}

void ImportScreen::_requireUnlocked() {
  if (!CryptoService::isUnlocked()) throw ImportVaultLockedException();
}

// Takes ownership of the bytes either way: a refused file is wiped here. True says only that
// reading has begun; success or failure shows up later in the step and the error.
bool ImportScreen::openFile(PickedImportFile file) {
  // A picked export blocks another one until it has been imported; once `_applyResult` is set, a
  // new file is accepted again.
  if (_busy || (_reminderNeeded && !_applyResult) || !_shown()) {
    file.wipe();
    return false;
  }
  _detectAndPreview(std::move(file));
  return true;
}

QCoro::Task<> ImportScreen::leave() {
  if (_busy) co_return;
  co_await _leave();
}

// Records what the reminder to delete the export needs. It runs as soon as a file is known, before
// any check, so the reminder also appears for a file that later turns out to be unreadable.
void ImportScreen::_notePicked(const PickedImportFile& file) {
  _reminderNeeded = true;
  _reminderDismissed = false;
  // The name is tested before the content, because a .1pux file is itself a zip archive and would
  // otherwise be noted as a plain zip. Lowercasing lets "Export.1PUX" match as well.
  if (file.name.toLower().endsWith(QStringLiteral(".1pux"))) {
    _exportKind = ExportFile::onePux;
  } else if (ImportArchive::isZip(file.bytes)) {
    _exportKind = ExportFile::zip;
  } else {
    _exportKind = ExportFile::plain;
  }
}

// Shows the file dialog and returns the choice, or nothing when none was made. The caller owns the
// returned bytes and must wipe them.
QCoro::Task<std::optional<PickedImportFile>> ImportScreen::_pick(QStringList extensions, QString title) {
  const QPointer<ImportScreen> self(this);
  AuthNotifier::ReleaseHold release = rootScope().read(authProvider).holdLifecycle();
  std::optional<PickedImportFile> file;
  std::exception_ptr failure;
  try {
    auto picking = ImportFilePicker::pick(rootScope().readShared(fileDialogsProvider), window(), title, extensions);
    file = co_await std::move(picking);
  } catch (...) {
    failure = std::current_exception();
  }
  // Released on both paths, before the failure is thrown on; a hold left behind would outlive the
  // dialog it was taken for.
  if (release) release();
  if (failure) std::rethrow_exception(failure);
  // The dialog can outlive the screen, so the members are touched only if the screen is still
  // there. The file is returned regardless, for the caller to wipe.
  if (file && self) _notePicked(*file);
  co_return file;
}

// Reads a file whose source is not known yet: the given one, or one picked here when `chosen` is
// empty. The file lives in this coroutine's frame, and the single wipe near the end covers cancel,
// refusal, failure and a finished preview.
QCoro::Task<> ImportScreen::_detectAndPreview(std::optional<PickedImportFile> chosen) {
  const QPointer<ImportScreen> self(this);
  if (_busy) {
    wipeFile(chosen);
    co_return;
  }
  _setBusy(true, true);
  _error.reset();
  _rebuild();
  std::optional<PickedImportFile> file = std::move(chosen);
  bool held = false;
  try {
    // Noted before the lock check, so a file that arrives while the vault is locked still leads to
    // the reminder. A file picked below is noted by `_pick`.
    if (file) _notePicked(*file);
    _requireUnlocked();
    if (!file) {
      const QStringList extensions = ImportSources::allExtensions();
      auto picking = _pick(extensions, ImportText::pickerTitleFor(catalogueOrEnglish(this), extensions));
      file = co_await std::move(picking);
    }
    if (file && self && _shown()) {
      // The user named no source for this file, so a name left from an earlier pick must not
      // appear in the reminder text.
      _chosenSourceId.reset();
      _requireUnlocked();
      // Background detection works on the bytes of the local `file`, which therefore has to stay
      // alive and unwiped until the await returns.
      auto detecting = ImportService::detectInBackground(file->bytes, file->name);
      const ImportDetection detection = co_await std::move(detecting);
      if (!self || !_shown()) {
        wipeFile(file);
        co_return;
      }
      if (!detection.source) {
        _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importDetectFailed()}; });
      } else if (detection.encrypted) {
        _setError([](const AppLocalizations& t) { return Error{t.importEncryptedTitle(), t.importErrorEncryptedExport()}; });
      } else {
        auto reading = _readRecognised(registered(*detection.source), &*file);
        held = co_await std::move(reading);
      }
    }
  } catch (...) {
    if (self) _showError(std::current_exception(), false);
    held = false;
  }
  // `held` is true only when `_readRecognised` opened the column mapping, which goes on needing
  // the bytes. A preview leaves it false, as the parsed result no longer needs the file.
  if (!held) wipeFile(file);
  if (self && _shown()) {
    _setBusy(false);
    _rebuild();
  }
}

// Picks and reads a file for the source chosen by the user. If the reader finds that the export
// belongs to another source, the same file is read again as that source without a second dialog.
QCoro::Task<> ImportScreen::_pickAndPreview() {
  const QPointer<ImportScreen> self(this);
  if (!_source || _busy) co_return;
  _setBusy(true);
  _error.reset();
  _recognised = false;
  _rebuild();
  std::shared_ptr<const ImportSource> source = _source;
  std::optional<PickedImportFile> file;
  bool held = false;
  bool redirected = false;
  try {
    _requireUnlocked();
    auto picking = _pick(source->fileExtensions(), ImportText::pickerTitle(catalogueOrEnglish(this), *source));
    file = co_await std::move(picking);
    if (file && self && _shown()) {
      _chosenSourceId = source->id();
      if (source->id() == ImportSourceId::genericCsv) {
        auto opening = _openMapping(&*file);
        held = co_await std::move(opening);
      } else {
        // Kept outside the try because C++ does not allow co_await inside a catch block: the
        // handler only notes the source, and the second read starts after it.
        std::optional<ImportSourceId> detected;
        try {
          auto previewing = _previewWith(source, &*file);
          co_await std::move(previewing);
        } catch (const ImportFormatException& e) {
          // Only a mismatch that names a different source leads to a second read. Without a name,
          // or with the same source again, the retry would have nothing new to try, so the error
          // goes on to the outer handler.
          if (e.error != ImportFormatError::otherSource || !e.detected || *e.detected == source->id()) throw;
          detected = e.detected;
        }
        if (detected && self && _shown()) {
          // The reminder must not name the source the user picked, since the file turned out to
          // come from another one.
          _chosenSourceId.reset();
          redirected = true;
          auto reading = _readRecognised(registered(*detected), &*file);
          held = co_await std::move(reading);
        }
      }
    }
  } catch (...) {
    // After a redirect the source that failed is not the one the user chose, so the message is
    // asked for in its unnamed form.
    if (self) _showError(std::current_exception(), redirected ? std::optional<bool>(false) : std::optional<bool>(true));
    held = false;
  }
  if (!held) wipeFile(file);
  if (self && _shown()) {
    _setBusy(false);
    _rebuild();
  }
}

// Reads a file whose source was detected. Returns true when the column mapping opened and the
// caller must not wipe the file, false when a preview was made and the bytes are done with.
// Failures are thrown to the caller.
QCoro::Task<bool> ImportScreen::_readRecognised(std::shared_ptr<const ImportSource> source, PickedImportFile* file) {
  // Checked before the parser sees the bytes. The limit belongs to the source, so it can only be
  // tested once detection has named one; a file of exactly the limit passes.
  if (file->bytes.size() > source->maxFileBytes()) throw ImportFormatException(ImportFormatError::tooLarge);
  _requireUnlocked();
  if (source->id() == ImportSourceId::genericCsv) {
    auto opening = _openMapping(file, true);
    const bool opened = co_await std::move(opening);
    co_return opened;
  }
  auto previewing = _previewWith(source, file, true);
  co_await std::move(previewing);
  co_return false;
}

// Parses the file, compares it with the vault and moves to the preview step. Members change only
// after success, so a failed read leaves step, source and earlier state as they were.
QCoro::Task<> ImportScreen::_previewWith(std::shared_ptr<const ImportSource> source, const PickedImportFile* file,
                                         bool recognised) {
  const QPointer<ImportScreen> self(this);
  const AppLocalizations& t = catalogueOrEnglish(this);
  std::shared_ptr<ImportService> service = _service;
  // The file may be let go while the preview runs (a lock releases a held file): only its place is kept.
  const std::optional<QString> path = file->path;
  const bool isLink = file->isLink;
  // A preview that arrives after a lock holds the export's passwords and the vault's titles: it is dropped, also
  // when the vault was unlocked again meanwhile, and so is a failure that the lock caused.
  const CryptoService::KeyHold hold = CryptoService::KeyHold::now();
  std::optional<ImportPreview> preview;
  try {
    auto previewing = service->preview(source, file->bytes, plainExportLabels(t), ImportText::untitledName(t));
    preview = co_await std::move(previewing);
  } catch (...) {
    // With the key still held, the failure is a real one and goes to the caller. Otherwise it is
    // dropped here and the check below reports the lock instead.
    if (hold.held()) throw;
  }
  if (!self || !_shown()) co_return;
  // This also guards the dereference of `preview` further down: it is empty only after a swallowed
  // failure, and that happens only when the key was lost.
  if (!hold.held()) throw ImportVaultLockedException();
  // Set only now, so that a detected source which fails to read does not become the current one.
  // `_recognised` later makes back return to the source step rather than to instructions the user
  // never saw.
  if (recognised) {
    _source = source;
    _recognised = true;
  }
  _setPreview(std::move(*preview));
  _exportPath = path;
  _pickedThroughLink = isLink;
  _revealedColumns.clear();
  _step = Step::preview;
}

// Installs a preview with its default choices, dropping those made on an earlier one. The row
// views are built before the move, which would leave `preview` without its rows. The search and
// the revealed row are cleared because positions refer to the old rows.
void ImportScreen::_setPreview(ImportPreview preview) {
  _selection = preview.review.defaults();
  _rowViews.clear();
  for (const ImportReviewRow& row : preview.review.rows) _rowViews.append(ImportRowView::_of(row));
  _preview = std::move(preview);
  _openGroup.reset();
  _clearSearch();
}

// Throws the stored exception again to sort it by type. When `named` is empty, the message takes
// the named form unless the source was recognised from the file.
void ImportScreen::_showError(std::exception_ptr failure, std::optional<bool> named) {
  if (!_shown()) return;
  try {
    std::rethrow_exception(failure);
  } catch (const ImportFormatException& e) {
    // Worked out now and captured by value: the text function runs again on a language switch,
    // when `_recognised` may have changed.
    const bool isNamed = named.value_or(!_recognised);
    _setError([e, isNamed](const AppLocalizations& t) {
      return Error{e.error == ImportFormatError::encryptedExport ? std::optional<QString>(t.importEncryptedTitle())
                                                                 : std::nullopt,
                   ImportText::formatError(t, e, isNamed)};
    });
  } catch (const ImportVaultLockedException&) {
    _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importErrorLocked()}; });
  } catch (...) {
    // Only the exception's type name is logged, not its text.
    log::print(QStringLiteral("Import: reading the file failed (%1)").arg(currentErrorTypeName()));
    _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importErrorRead()}; });
  }
}

// Keeps the function as well as its result, so `_retranslate` can write the same error in another
// language. Clearing `_error` alone is enough to hide it; the leftover function is then not
// called.
void ImportScreen::_setError(std::function<Error(const AppLocalizations&)> text) {
  _errorText = std::move(text);
  _error = _errorText(catalogueOrEnglish(this));
}

// Writes the chosen rows to the vault. A finished write leads to the result step; every other
// outcome returns to the preview with an error.
QCoro::Task<> ImportScreen::_apply() {
  const QPointer<ImportScreen> self(this);
  if (!_preview || !_selection || _busy) co_return;
  _setBusy(true);
  _error.reset();
  _hideRevealed();
  _rebuild();
  // Copies, because a lock during the write clears `_preview` and `_selection` while the service
  // is still working with them.
  const ImportPreview reviewed = *_preview;
  const ImportReviewSelection selection = *_selection;
  std::shared_ptr<ImportService> service = _service;
  std::optional<ImportApplyResult> result;
  std::exception_ptr failure;
  const CryptoService::KeyHold hold = CryptoService::KeyHold::now();
  try {
    // The catalogue is read here only: a language switch during the write replaces it.
    const AppLocalizations& t = catalogueOrEnglish(this);
    auto applying = service->apply(reviewed, selection, plainExportLabels(t), ImportText::fieldLabels(t));
    result = co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !_shown()) co_return;
  // A fresh preview or a refusal from before a lock is not shown, also when the vault was unlocked again.
  if ((!result || result->status != ImportApplyStatus::done) && !hold.held()) {
    result.reset();
    failure = std::make_exception_ptr(ImportVaultLockedException());
  }
  if (result) {
    switch (result->status) {
      case ImportApplyStatus::done:
        rootScope().read(vaultRefreshProvider).bump();
        _applyResult = std::move(result);
        // Clears the file, preview and choices but not `_applyResult`, nor the export's path and
        // kind, which the result step's reminder text still reads.
        _forgetFileData();
        _reminderDismissed = false;
        _step = Step::result;
        break;
      case ImportApplyStatus::changedSincePreview:
        // Choices made on the old preview may no longer fit the vault, so they start again from
        // the defaults. Without a fresh preview the reviewed copy is put back.
        _setPreview(result->freshPreview ? std::move(*result->freshPreview) : reviewed);
        _step = Step::preview;
        _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importReviewVaultChanged()}; });
        break;
      case ImportApplyStatus::invalidSelection: {
        _step = Step::preview;
        // The selection is checked again against the same review, to turn the refusal into a
        // concrete message; if the check finds nothing to name, the generic text is used.
        const ImportSelectionCheck check = reviewed.review.check(selection);
        _setError([check](const AppLocalizations& t) {
          return Error{std::nullopt, ImportText::reviewProblem(t, check).value_or(t.importErrorGeneric())};
        });
        break;
      }
    }
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const ImportVaultLockedException&) {
      _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importErrorLocked()}; });
    } catch (...) {
      log::print(QStringLiteral("Import: writing the items failed (%1)").arg(currentErrorTypeName()));
      _setError([](const AppLocalizations& t) { return Error{std::nullopt, t.importErrorGeneric()}; });
    }
    _step = Step::preview;
  }
  _setBusy(false);
  _rebuild();
}

// Goes one step back and drops what belonged to the step being left. Branches that close the
// screen return without a rebuild.
void ImportScreen::_back() {
  switch (_step) {
    case Step::source:
      _leave();
      return;
    case Step::instructions:
      _step = Step::source;
      _recognised = false;
      _error.reset();
      break;
    case Step::mapping:
      _releaseHeldFile();
      _error.reset();
      if (_recognised) {
        _forgetRecognised();
        _step = Step::source;
      } else {
        _step = Step::instructions;
      }
      break;
    case Step::preview:
      // This source has no earlier step to return to, so back leaves the wizard.
      if (_source && _source->id() == ImportSourceId::credentialExchange) {
        _leave();
        return;
      }
      _preview.reset();
      _forgetReview();
      _error.reset();
      // A preview made from a column mapping still has its file and inspection, so back returns to
      // the columns without picking again. In other cases there is nothing to return to, and the
      // step depends on how the source was found.
      if (_heldFile && _inspection) {
        _step = Step::mapping;
      } else {
        _releaseHeldFile();
        if (_recognised) {
          _forgetRecognised();
          _step = Step::source;
        } else {
          _step = _source ? Step::instructions : Step::source;
        }
      }
      break;
    case Step::group:
      _clearSearch();
      _step = Step::preview;
      break;
    case Step::result:
      _close(true);
      return;
  }
  _rebuild();
}

// Shows the reminder first when an export was picked but not imported, then closes however the
// dialog was dismissed. `_leaving` stays set, so a second back press while the dialog is open does
// not open another.
QCoro::Task<> ImportScreen::_leave() {
  const QPointer<ImportScreen> self(this);
  if (_leaving) co_return;
  _leaving = true;
  if (_reminderNeeded && !_applyResult) {
    const AppLocalizations& t = catalogueOrEnglish(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("importLeaveReminder"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 12);
    column->addWidget(import_parts::text(t.importDeleteReminderTitle(), KvTextRole::primary, 17, 600));
    column->addWidget(import_parts::text(deleteReminderText(), KvTextRole::secondary, 14));
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(t.ok(), content);
    ok->setObjectName(QStringLiteral("importLeaveReminderOk"));
    AppTheme::setButtonKind(ok, KvButtonKind::text);
    connect(ok, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content); });
    row->addWidget(ok);
    column->addLayout(row);
    ui::DialogOptions options;
    options.style.background = KvThemeBuildContext::kv(this).surface();
    auto showing = ui::DialogHost::showForResult(this, content, options);
    co_await std::move(showing);
    // The dialog may outlast the screen, in which case there is nothing left to close.
    if (!self || !_shown()) co_return;
  }
  _close(_applyResult.has_value());
}

// Data goes before the signal, so a slot that it runs directly finds nothing of the export left.
void ImportScreen::_close(bool imported) {
  _forgetFileData();
  emit finished(imported);
}

// The first match wins, from the most specific text to the most general. For example, a zip picked
// for a chosen source gets the zip text with that source's name, while the same zip found by
// detection has no chosen source and falls through to the link or desktop text.
QString ImportScreen::deleteReminderText() const {
  const AppLocalizations& t = catalogueOrEnglish(this);
  if (_chosenSourceId && _exportKind == ExportFile::onePux) {
    return t.importDeleteExportReminder1pux(ImportText::sourceName(t, *_chosenSourceId));
  }
  if (_chosenSourceId && _exportKind == ExportFile::zip) {
    return t.importDeleteExportReminderZip(ImportText::sourceName(t, *_chosenSourceId));
  }
  if (_exportPath && _step == Step::result) return t.importDeleteFileDesktop();
  if (_pickedThroughLink) return t.importDeleteFileLink();
  if (_chosenSourceId) return ImportText::deleteExportReminder(t, *_chosenSourceId);
  return t.importDeleteFileDesktop();
}

void ImportScreen::_chooseSource(ImportSourceId id) {
  if (_busy) return;
  _source = registered(id);
  _recognised = false;
  _error.reset();
  _step = Step::instructions;
  _rebuild();
}

// Drops everything that could show or rebuild the export's content. The reminder state survives,
// since the file on disk still needs deleting.
void ImportScreen::_forgetFileData() {
  _preview.reset();
  _forgetReview();
  _releaseHeldFile();
}

void ImportScreen::_forgetReview() {
  _selection.reset();
  _rowViews.clear();
  _clearSearch();
}

void ImportScreen::_forgetRecognised() {
  _source.reset();
  _recognised = false;
}

// The inspection and mapping describe the held file's columns, so they go with it; `_back` relies
// on file and inspection being present together.
void ImportScreen::_releaseHeldFile() {
  wipeFile(_heldFile);
  _inspection.reset();
  _mapping.reset();
  _revealedColumns.clear();
}

void ImportScreen::_clearSearch() {
  _searchText.clear();
  _hideRevealed();
}

// Stopping the timer matters as much as clearing the row: a leftover timeout would hide the next
// revealed row too early. The timer is a child widget object, so it still exists when the
// destructor gets here.
void ImportScreen::_hideRevealed() {
  if (_revealTimer) _revealTimer->stop();
  _revealedRow.reset();
}

// At most one row is revealed. Showing row 5 twenty seconds after row 3 hides row 3 and gives row
// 5 its full 30 seconds, since start restarts a running timer.
void ImportScreen::_toggleReveal(int position) {
  if (_busy) return;
  if (_revealedRow == position) {
    _hideRevealed();
  } else {
    _revealedRow = position;
    _revealTimer->start(kRevealMs);
  }
  _refreshChoices();
}

// An empty `group` is a valid choice: it opens the list of rows that are not imported, as `_title`
// shows.
void ImportScreen::_openList(std::optional<ImportReviewGroup> group) {
  if (_busy) return;
  _openGroup = group;
  _clearSearch();
  _step = Step::group;
  _rebuild();
}

void ImportScreen::_choose(int position, ImportRowAction action, std::optional<QString> targetId) {
  if (!_selection || !_preview || _busy) return;
  // `position` counts in the preview's full row list, not in a filtered one. An index outside it,
  // say from a list drawn before the preview changed, is ignored.
  if (position < 0 || position >= _preview->review.rows.size()) return;
  _selection = _selection->choose(_preview->review.rows[position], action, targetId);
  // The error described the earlier choices, so it goes as soon as one of them changes.
  _error.reset();
  _hideRevealed();
  _refreshChoices();
}

void ImportScreen::_chooseAll(const QList<ImportReviewRow>& rows, ImportRowAction action) {
  if (!_selection || _busy) return;
  _selection = _selection->chooseAll(rows, action);
  _error.reset();
  _hideRevealed();
  _refreshChoices();
}

QString ImportScreen::_title(const AppLocalizations& t) const {
  switch (_step) {
    case Step::source: return t.importFromAppTitle();
    case Step::instructions:
      // A missing source shares the Apple title, which keeps the dereference below from meeting a
      // null pointer.
      if (!_source || _source->id() == ImportSourceId::applePasswords) return t.importAppleExportTitle();
      return t.importExportTitle(ImportText::sourceName(t, _source->id()));
    case Step::mapping: return t.importMapTitle();
    case Step::preview: return t.importPreviewTitle();
    case Step::group:
      return _openGroup ? ImportText::reviewGroup(t, *_openGroup) : t.importReviewGroupNotImported();
    case Step::result: return t.importResultTitle();
  }
  return {};
}

// Folds six steps into three numbers for the step bar: source and instructions give 0, mapping 1,
// and preview, group and result 2.
int ImportScreen::_wizardStep() const {
  switch (_step) {
    case Step::source:
    case Step::instructions: return 0;
    case Step::mapping: return 1;
    default: return 2;
  }
}

// Builds the current step as a widget without a parent, which the caller must place or delete. It
// also points `_scroll` and the other widget members at the new build, so a caller building a
// spare copy has to save them first.
QWidget* ImportScreen::_stepFrame(const AppLocalizations& t) {
  auto* frame = new QWidget;
  auto* frameColumn = new QVBoxLayout(frame);
  frameColumn->setContentsMargins(0, 0, 0, 0);
  frameColumn->setSpacing(0);
  if (_inSettingsPane) frameColumn->addWidget(import_parts::wizardSteps(t, _wizardStep(), _step == Step::result));
  QWidget* content = nullptr;
  switch (_step) {
    case Step::source: content = _sourceStep(t); break;
    case Step::instructions: content = _instructionsStep(t); break;
    case Step::mapping: content = _mappingStep(t); break;
    case Step::preview: content = _previewStep(t); break;
    case Step::group: content = _groupStep(t); break;
    case Step::result: content = _resultStep(t); break;
  }
  // The group list goes in without the outer scroll area and takes all the height, since it adds
  // its rows as it scrolls itself.
  if (_step == Step::group) {
    frameColumn->addWidget(content, 1);
  } else {
    // One scrolling column per step, keyed by it, so a new step opens at its top.
    content->setMaximumWidth(kColumnMaxWidth);
    _scroll = import_parts::centredScroll(content, QStringLiteral("importStepScroll"));
    frameColumn->addWidget(_scroll, 1);
  }
  return frame;
}

void ImportScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) _retranslate();
}

void ImportScreen::_retranslate() {
  if (_ended) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  if (_error && _errorText) _error = _errorText(t);
  _titleLabel->setText(_title(t));
  if (!_body) return;
  // The step is not built again: that would lose the user's place in it, the focus and what the search field
  // holds. A copy of it is built from the same state in the new language, never shown, and its texts go into the
  // shown step's widgets, which stand in the same order.
  QScrollArea* const scroll = _scroll;
  QVBoxLayout* const rowsColumn = _rowsColumn;
  const QList<ImportRowTile*> tiles = _tiles;
  QLabel* const countLabel = _countLabel;
  QLabel* const problemLabel = _problemLabel;
  QPushButton* const confirm = _confirm;
  QLineEdit* const search = _search;
  const QList<ImportReviewRow> shownRows = _shownRows;
  // Emptied so that the loop below counts only the copy's rows; the shown tiles are already saved
  // in `tiles`.
  _tiles.clear();
  _retranslating = true;
  const std::unique_ptr<QWidget> copy(_stepFrame(t));
  // The group's list builds its rows as it scrolls: the copy takes as many as the shown list has.
  while (_step == Step::group && _tiles.size() < tiles.size()) {
    const qsizetype before = _tiles.size();
    _buildMoreRows();
    // A call that adds nothing means the rows have run out; without this the loop would never end
    // if the copy had fewer rows than the shown list.
    if (_tiles.size() == before) break;
  }
  _retranslating = false;
  // Points the members back at the shown widgets. The copy is deleted at the end of this function,
  // and pointers into it would be left dangling.
  _scroll = scroll;
  _rowsColumn = rowsColumn;
  _tiles = tiles;
  _countLabel = countLabel;
  _problemLabel = problemLabel;
  _confirm = confirm;
  _search = search;
  _shownRows = shownRows;
  import_parts::takeTexts(_body, copy.get());
}

// Draws the whole screen again from the current state. Call it after the state is complete, as
// nothing drawn here follows later changes by itself.
void ImportScreen::_rebuild() {
  if (_ended) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const KvSemanticColors colors = KvThemeBuildContext::kv(this);
  _titleLabel->setText(_title(t));
  const bool closes = _step == Step::source || _step == Step::result;
  _leading->setIcon(MaterialIcons::icon(closes ? u"close" : u"arrow_back", 22, colors.accent()));
  _leading->setToolTip(closes ? tr("Close") : tr("Back"));
  _leading->setAccessibleName(_leading->toolTip());
  _leading->setEnabled(!_busy);

  const int scrolled = _scroll && _step == Step::group ? _scroll->verticalScrollBar()->value() : 0;
  // The focused control goes with the step it belongs to (or went with a file dialog): the new step's first
  // control takes the keyboard, so a keyboard user goes on where the step begins.
  const QWidget* focus = QApplication::focusWidget();
  const bool parked = _focusParked && focus == _parkedFocus.data();
  // Where the focus waited while no control of the step could take it (a file dialog open meanwhile): the window
  // may hand it back there before the new step shows, which is no choice of the user's.
  const QPointer<QWidget> waitedAt = _focusParked ? _parkedFocus : nullptr;
  _focusParked = false;
  // Decided before the old step is hidden, because hiding it moves the focus. Focus in another
  // part of the window is left where it is.
  const bool focusHere = !focus || focus == this || (_body && _body->isAncestorOf(focus)) || parked;
  if (_body) {
    _body->hide();
    // Deleted later rather than at once, so a handler of one of the old step's widgets that is
    // still running can finish.
    _body->deleteLater();
  }
  // These members point into the old step. They are cleared before the new one is built, since a
  // step sets only those it uses.
  _body = nullptr;
  _scroll = nullptr;
  _rowsColumn = nullptr;
  _tiles.clear();
  _countLabel = nullptr;
  _problemLabel = nullptr;
  _confirm = nullptr;
  _search = nullptr;

  QWidget* frame = _stepFrame(t);
  _body = frame;
  _bodyHost->addWidget(frame);
  if (focusHere) {
    // Once the new step shows: the layout shows it on its next turn.
    // Where hiding the old step moved the focus; not taken back when another control took it meanwhile.
    const QPointer<QWidget> passed = QApplication::focusWidget();
    QTimer::singleShot(0, frame, [this, frame, passed, waitedAt] {
      const QWidget* now = QApplication::focusWidget();
      const bool elsewhere =
          now && now != passed.data() && now != waitedAt.data() && now != this && !isAncestorOf(now);
      if (!frame->isVisible() || elsewhere) return;
      for (QWidget* w : frame->findChildren<QWidget*>()) {
        // Takes the first control that Tab could reach; one with a focus proxy is passed over,
        // because the focus would land on another widget.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(frame) && w->isEnabled() && !w->focusProxy()) {
          w->setFocus(Qt::TabFocusReason);
          return;
        }
      }
      // No control could take the focus, as can happen while busy. The place where it waits is
      // noted, so the next rebuild can tell it from a move made by the user.
      _focusParked = true;
      _parkedFocus = QApplication::focusWidget();
    });
  }
  if (_step == Step::group && _scroll && scrolled > 0) {
    // The new list has no scroll range until it is laid out, and a value set now would be cut to
    // that range: 400 in a range of 0 to 0 becomes 0.
    QTimer::singleShot(0, _scroll, [scroll = QPointer<QScrollArea>(_scroll), scrolled] {
      if (scroll) scroll->verticalScrollBar()->setValue(scrolled);
    });
  }
}

}  // namespace kv
