// The wizard's first steps: the source list with the recognition card, the export instructions with the pick
// button, and the column mapping of a plain CSV file.

#include "app/features/import/import_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/features/import/import_screen_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/ui/parts/choice_box.h"
#include "app/ui/parts/notice_parts.h"
#include "app/ui/texts/import_text.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/ui/accessibility.h"

namespace kv {

using namespace import_parts;

namespace {

// Stacks the parts from top to bottom in a new parentless widget that the caller must place. Null
// entries are skipped, which lets a step list an optional card such as _errorCard() without
// testing it first. The trailing stretch keeps short pages at the top.
QWidget* column(const QList<QWidget*>& parts) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  for (QWidget* part : parts) {
    if (part) layout->addWidget(part);
  }
  layout->addStretch();
  return holder;
}

QWidget* notice(KvNoticeTone tone, const QString& message, const QString& key, std::optional<QString> title = {}) {
  KvNoticeCardContent content;
  content.tone = tone;
  content.title = std::move(title);
  content.message = message;
  auto* card = new KvNoticeCard(std::move(content));
  card->setObjectName(key);
  return card;
}

// The order here is the order of the entries in each column's selector, and _mappingStep turns a
// position in this list into a selector index. A field left out cannot be picked by hand.
const QList<ImportCsvField>& mappableFields() {
  static const QList<ImportCsvField> fields = {ImportCsvField::title, ImportCsvField::url,   ImportCsvField::username,
                                              ImportCsvField::password, ImportCsvField::notes, ImportCsvField::totp,
                                              ImportCsvField::tag};
  return fields;
}

// Header text may be shown only when three things hold: the mapping treats the first row as a
// header, that row does not look like data, and the inspection itself recognised at least one
// column. The last test reads inspection.mapping, not the user's mapping, so assigning fields by
// hand does not unmask the names.
bool headersMasked(const CsvInspection& inspection, const CsvColumnMapping& mapping) {
  return !(mapping.hasHeader() && !inspection.headerLooksLikeData && !inspection.mapping.columns().isEmpty());
}

// Decides whether a column's samples must stay hidden with no way to reveal them. A column counts
// as sensitive if the current mapping, the inspection's own guess or a word in its header says so.
bool isSensitive(const CsvInspection& inspection, const CsvColumnMapping& mapping, int column) {
  static const QSet<ImportCsvField> secret = {ImportCsvField::password, ImportCsvField::totp, ImportCsvField::notes};
  if (const auto field = mapping.fieldOf(column); field && secret.contains(*field)) return true;
  // The original guess still counts after the user reassigns the column, so switching a detected
  // password column to another field does not expose its samples.
  if (const auto field = inspection.mapping.fieldOf(column); field && secret.contains(*field)) return true;
  // Matched as substrings of the lower-cased header, so entries must be lower case. Broad matches
  // are accepted: "API Key" is caught by "key", and so is "Monkey", at the cost of one more hidden
  // column.
  static const QStringList words = {
      "pass",    "pwd",     "secret",   "gizli",  "geheim",  "secreto",  "segredo",    "секрет", "秘密",
      "otp",     "2fa",     "mfa",      "pin",    "cvv",     "cvc",      "key",        "token",  "note",
      "notiz",   "nota",    "notlar",   "extra",  "comment", "şifre",    "sifre",      "parola", "kennwort",
      "senha",   "contraseña", "mot de passe", "пароль", "заметк", "ключ", "密码", "备注", "パスワード",
      "メモ",    "كلمة",    "رمز",      "ملاحظ",  "पासवर्ड",  "পাসওয়ার্ড"};
  // A column beyond the header row gets an empty name, which matches none of the words.
  const QString header = column < inspection.header.size() ? inspection.header[column].toLower() : QString();
  for (const QString& word : words) {
    if (header.contains(word)) return true;
  }
  return false;
}

// Trims the value and cuts it to 18 code points plus an ellipsis, so 20 letters become 18 and the
// ellipsis, while 18 letters stay whole. Counting in UCS-4 rather than QChar keeps a surrogate
// pair, such as an emoji, from being split.
QString shorten(const QString& value) {
  const QString trimmed = value.trimmed();
  const QList<uint> points = trimmed.toUcs4();
  if (points.size() <= 18) return trimmed;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 18) + QChar(0x2026);
}

}  // namespace

// Returns null when there is no error; column() then leaves the card out.
QWidget* ImportScreen::_errorCard() {
  if (!_error) return nullptr;
  KvNoticeCardContent content;
  content.tone = KvNoticeTone::danger;
  content.title = _error->title;
  content.message = _error->message;
  content.liveRegion = true;
  auto* card = new KvNoticeCard(std::move(content));
  card->setObjectName(QStringLiteral("importError"));
  return card;
}

// Returns null when no reminder is needed or the user has dismissed it. Dismissing only sets a
// flag, and the rebuild that follows drops the card.
QWidget* ImportScreen::_deleteReminderCard(const AppLocalizations& t) {
  if (!_reminderNeeded || _reminderDismissed) return nullptr;
  KvNoticeCardContent content;
  content.tone = KvNoticeTone::caution;
  content.title = t.importDeleteReminderTitle();
  content.message = deleteReminderText();
  content.liveRegion = true;
  content.dismissTooltip = t.importDeleteReminderDismiss();
  // The card may outlive the screen's interest in it, so the callback holds a QPointer and checks
  // it both when called and again when the queued call runs.
  content.onDismiss = [self = QPointer<ImportScreen>(this)] {
    if (!self) return;
    self->_reminderDismissed = true;
    // Queued so that the rebuild starts after the card's own callback has returned, not while it
    // is still running.
    QMetaObject::invokeMethod(self, [self] { if (self) self->_rebuild(); }, Qt::QueuedConnection);
  };
  auto* card = new KvNoticeCard(std::move(content));
  card->setObjectName(QStringLiteral("importDeleteReminder"));
  return card;
}

QWidget* ImportScreen::_sourceStep(const AppLocalizations& t) {
  const QColor accent = KvThemeBuildContext::kv(this).accent();
  auto* detectIcon = new QLabel;
  detectIcon->setPixmap(MaterialIcons::icon(u"search", 24, accent).pixmap(24, 24));
  QWidget* detect = tile(QStringLiteral("importDetect"), detectIcon, t.importDetectTitle(), t.importDetectDetail(),
                         _detecting, [this] {
                           if (!_busy) _detectAndPreview(std::nullopt);
                         });
  QList<QWidget*> tiles;
  for (const ImportSource* source : ImportSources::all()) {
    const ImportSourceId id = source->id();
    // Added before every tile except the first, so no divider sits at the top or bottom of the
    // card.
    if (!tiles.isEmpty()) tiles.append(divider(68));
    tiles.append(tile(QStringLiteral("importSource-") + valueName(id), sourceBadge(id, 40),
                      ImportText::sourceName(t, id), ImportText::sourceDetail(t, id), false,
                      [this, id] { _chooseSource(id); }));
  }
  return column({notice(KvNoticeTone::caution, t.importUnencryptedWarning(), QStringLiteral("importUnencryptedWarning")),
                 _deleteReminderCard(t), card({detect}), _errorCard(), sectionLabel(t.importChooseSource()),
                 card(tiles, QStringLiteral("importSources"))});
}

QWidget* ImportScreen::_instructionsStep(const AppLocalizations& t) {
  // Without a chosen source there is nothing to describe, so the page is left empty.
  if (!_source) return column({});
  const ImportSourceId id = _source->id();
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(4, 0, 4, 0);
  headerRow->setSpacing(14);
  headerRow->addWidget(sourceBadge(id, 52));
  auto* names = new QVBoxLayout;
  names->addWidget(text(ImportText::sourceName(t, id), KvTextRole::primary, 20, 600));
  names->addWidget(text(ImportText::sourceDetail(t, id), KvTextRole::secondary, 14));
  headerRow->addLayout(names, 1);
  header->setAccessibleName(ImportText::sourceName(t, id) + QStringLiteral(", ") + ImportText::sourceDetail(t, id));

  QList<QWidget*> parts{header};
  // A source without a single list of steps takes the other branch, which shows an introduction
  // and separate steps for iOS, Mac and Windows.
  if (const std::optional<QString> steps = ImportText::sourceSteps(t, id)) {
    parts.append(stepsCard(t.importStepsHeading(), *steps));
  } else {
    parts.append(text(t.importAppleIntro(), KvTextRole::secondary, 14));
    parts.append(stepsCard(t.importAppleIosHeading(), t.importAppleIosSteps()));
    parts.append(stepsCard(t.importAppleMacHeading(), t.importAppleMacSteps()));
    parts.append(stepsCard(t.importAppleWindowsHeading(), t.importAppleWindowsSteps()));
  }
  parts.append(fileTypes(t.importFileToChoose(), _source->fileExtensions()));
  parts.append(notice(KvNoticeTone::info, t.importSaveLocallyTip(), QStringLiteral("importSaveLocally")));
  parts.append(notice(KvNoticeTone::caution, t.importUnencryptedWarning(), QStringLiteral("importUnencryptedWarning")));
  parts.append(_errorCard());
  parts.append(_deleteReminderCard(t));
  auto* pick = new QPushButton(_busy ? t.importReading() : t.importChooseFile());
  pick->setObjectName(QStringLiteral("importChooseFile"));
  AppTheme::setButtonKind(pick, KvButtonKind::filled);
  pick->setIcon(MaterialIcons::icon(u"description", 18, Qt::white));
  pick->setMinimumHeight(44);
  pick->setEnabled(!_busy);
  connect(pick, &QPushButton::clicked, this, [this] { _pickAndPreview(); });
  parts.append(pick);
  return column(parts);
}

// Inspects the picked CSV in the background and, if the screen is still usable afterwards, moves
// the wizard to the mapping step. Returns false with the screen's state unchanged when it was
// closed, hidden or locked meanwhile. The caller must keep file alive until the task ends, because
// it is read again after the wait.
QCoro::Task<bool> ImportScreen::_openMapping(PickedImportFile* file, bool recognised) {
  const QPointer<ImportScreen> self(this);
  _requireUnlocked();
  auto inspecting = ImportService::inspectCsvInBackground(file->bytes);
  CsvInspection inspection = co_await std::move(inspecting);
  // The wait can outlast the screen or the unlocked session, so both are checked before any member
  // is touched. The self test has to come first, since _shown() needs a living object.
  if (!self || !_shown() || !CryptoService::isUnlocked()) co_return false;
  if (recognised) {
    // The source object belongs to ImportSources, so the shared pointer gets a deleter that does
    // nothing. An ordinary one would delete an object it does not own.
    _source = std::shared_ptr<const ImportSource>(&ImportSources::byId(ImportSourceId::genericCsv),
                                                  [](const ImportSource*) {});
    _recognised = true;
  }
  // Lets go of the earlier file before the members below are filled for the new one.
  _releaseHeldFile();
  // The path and link flag are copied before the move on the held file, because the moved-from
  // struct can no longer be relied on for them.
  _exportPath = file->path;
  _pickedThroughLink = file->isLink;
  _heldFile = std::move(*file);
  // A moved-from value is valid but unspecified, so the bytes are cleared explicitly and the
  // caller's struct keeps no reference to the file's content.
  file->bytes = QByteArray();
  // Copied before the inspection is moved. _mapping is the version the user edits, while
  // _inspection keeps the original guess that headersMasked() and isSensitive() consult.
  _mapping = inspection.mapping;
  _inspection = std::move(inspection);
  _step = Step::mapping;
  co_return true;
}

// Runs the preview with the mapping the user has settled on. It does nothing without a held file
// and a usable mapping, or while other work is in progress.
QCoro::Task<> ImportScreen::_previewMapping() {
  const QPointer<ImportScreen> self(this);
  if (!_heldFile || !_mapping || !_mapping->isUsable() || _busy) co_return;
  // Set before the first wait, so a second click meets the busy test above and returns.
  _setBusy(true);
  _error.reset();
  _rebuild();
  try {
    _requireUnlocked();
    // The source takes its own copy of the mapping, so it does not depend on _mapping staying the
    // same during the preview.
    auto source = std::make_shared<const GenericCsvSource>(*_mapping);
    auto previewing = _previewWith(source, &*_heldFile);
    co_await std::move(previewing);
  } catch (...) {
    // The screen may have been destroyed during the wait, so the error is shown only if it still
    // exists.
    if (self) _showError(std::current_exception(), _recognised ? std::optional<bool>(false) : std::nullopt);
  }
  if (self && _shown()) {
    _setBusy(false);
    _rebuild();
  }
}

// Builds one card per column with its name, samples and field selector. The widgets hold no state
// of their own: each change is written to _mapping or _revealedColumns and the page is rebuilt
// from there.
QWidget* ImportScreen::_mappingStep(const AppLocalizations& t) {
  if (!_inspection || !_mapping) return column({});
  const CsvInspection& inspection = *_inspection;
  const CsvColumnMapping& mapping = *_mapping;
  const bool masked = headersMasked(inspection, mapping);
  QList<QWidget*> parts{text(t.importMapHint(), KvTextRole::secondary, 14),
                        text(t.importMapRowCount(inspection.rowCount + (mapping.hasHeader() ? 0 : 1)),
                             KvTextRole::secondary, 13, 400, QStringLiteral("importMapRowCount"))};
  if (masked) {
    parts.append(notice(KvNoticeTone::caution, t.importMapHeaderMaybeData(), QStringLiteral("importMapHeaderWarning")));
    auto* firstRowIsData = new QCheckBox(t.importCsvFirstRowIsData());
    firstRowIsData->setObjectName(QStringLiteral("importMapFirstRowIsData"));
    firstRowIsData->setChecked(!mapping.hasHeader());
    firstRowIsData->setEnabled(!_busy);
    // Connected after setChecked(), so setting the initial state does not trigger a change and a
    // rebuild.
    connect(firstRowIsData, &QCheckBox::toggled, this, [this](bool on) {
      if (!_mapping || _busy) return;
      _mapping = _mapping->withHeader(!on);
      _error.reset();
      QMetaObject::invokeMethod(this, [this] { _rebuild(); }, Qt::QueuedConnection);
    });
    auto* holder = new QWidget;
    (new QVBoxLayout(holder))->addWidget(firstRowIsData);
    parts.append(card({holder}));
  }
  parts.append(text(t.importMapSamplesNote(), KvTextRole::secondary, 13));
  const int columns = static_cast<int>(inspection.header.size());
  for (int c = 0; c < columns; ++c) {
    // A masked or blank header is replaced by the column's number, counted from 1. The same name
    // goes into the tooltips and the accessible name, so hidden header text does not leak through
    // those either.
    const QString name = !masked && !inspection.header[c].trimmed().isEmpty() ? inspection.header[c].trimmed()
                                                                              : t.importCsvColumnNumber(c + 1);
    const bool sensitive = isSensitive(inspection, mapping, c);
    // Sensitivity overrides an earlier reveal: if a revealed column is then mapped to the password
    // field, its samples are hidden again.
    const bool revealed = !sensitive && _revealedColumns.contains(c);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(16, 10, 12, 12);
    auto* titleRow = new QHBoxLayout;
    QLabel* title = text(name, KvTextRole::primary, 15, 600);
    ui::markHeading(title);
    titleRow->addWidget(title, 1);
    if (sensitive) {
      auto* lock = new QLabel;
      lock->setPixmap(MaterialIcons::icon(u"lock", 18, KvThemeBuildContext::kv(this).textSecondary()).pixmap(18, 18));
      titleRow->addWidget(lock);
    } else {
      auto* reveal = new QToolButton;
      reveal->setObjectName(QStringLiteral("importMapReveal-%1").arg(c));
      reveal->setAutoRaise(true);
      reveal->setFixedSize(36, 36);
      reveal->setIcon(MaterialIcons::icon(revealed ? u"visibility" : u"visibility_off", 18,
                                          KvThemeBuildContext::kv(this).accent()));
      reveal->setToolTip(revealed ? t.importMapHideColumn(name) : t.importMapShowColumn(name));
      reveal->setEnabled(!_busy);
      connect(reveal, &QToolButton::clicked, this, [this, c] {
        if (_revealedColumns.contains(c)) {
          _revealedColumns.remove(c);
        } else {
          _revealedColumns.insert(c);
        }
        QMetaObject::invokeMethod(this, [this] { _rebuild(); }, Qt::QueuedConnection);
      });
      titleRow->addWidget(reveal);
    }
    layout->addLayout(titleRow);
    QStringList samples;
    // With masked headers the first row may hold real values, so it is shown as a sample and falls
    // under the same hiding as the others.
    if (masked) samples.append(inspection.header[c]);
    // Rows can be shorter than the header; a missing cell counts as empty, which keeps the samples
    // lined up by row.
    for (const QStringList& row : inspection.sampleRows) samples.append(c < row.size() ? row[c] : QString());
    auto* chips = new QHBoxLayout;
    for (const QString& sample : samples) {
      if (revealed) {
        const QString shown = shorten(sample);
        QLabel* chip = text(shown.isEmpty() ? QStringLiteral("—") : shown, KvTextRole::secondary, 13);
        chip->setWordWrap(false);
        chips->addWidget(chip);
      } else {
        // The band has the same size for every value, so it does not give away a sample's length
        // or whether it is empty.
        chips->addWidget(new KvRedactBand(13, 56));
      }
    }
    chips->addStretch();
    layout->addLayout(chips);
    auto* selector = new KvChoiceBox;
    const std::optional<ImportCsvField> assigned = mapping.fieldOf(c);
    selector->setObjectName(QStringLiteral("importMapField-%1-%2")
                                .arg(c)
                                .arg(assigned ? QString::number(static_cast<int>(*assigned)) : QStringLiteral("null")));
    selector->setAccessibleName(t.importMapFieldFor(name));
    // The "no field" entry sits at index 0 and carries -1, which the handler below turns back into
    // an empty assignment.
    selector->addItem(ImportText::csvFieldName(t, std::nullopt), -1);
    for (ImportCsvField field : mappableFields()) {
      selector->addItem(ImportText::csvFieldName(t, field), static_cast<int>(field));
    }
    // Fields start at index 1, after the "no field" entry: url is at position 1 in the list and so
    // at index 2 here. An assigned field missing from the list gives -1 + 1 = 0, which is "no
    // field".
    selector->setCurrentIndex(assigned ? static_cast<int>(mappableFields().indexOf(*assigned)) + 1 : 0);
    selector->setEnabled(!_busy);
    // activated fires only when the user picks an entry, so the setCurrentIndex() call above
    // cannot set off a rebuild.
    connect(selector, &QComboBox::activated, this, [this, c, selector](int index) {
      if (!_mapping || _busy) return;
      const int value = selector->itemData(index).toInt();
      _mapping = _mapping->withColumn(c, value < 0 ? std::nullopt
                                                   : std::optional<ImportCsvField>(static_cast<ImportCsvField>(value)));
      _error.reset();
      QMetaObject::invokeMethod(this, [this] { _rebuild(); }, Qt::QueuedConnection);
    });
    layout->addWidget(selector);
    parts.append(card({inner}, QStringLiteral("importMapColumn-%1").arg(c)));
  }
  if (!mapping.missing().isEmpty()) {
    parts.append(notice(KvNoticeTone::caution, t.importMapNeedsPassword(), QStringLiteral("importMapMissing")));
  }
  parts.append(_errorCard());
  auto* next = new QPushButton(_busy ? t.importReading() : t.importMapContinue());
  next->setObjectName(QStringLiteral("importMapContinue"));
  AppTheme::setButtonKind(next, KvButtonKind::filled);
  next->setMinimumHeight(44);
  // Continue stays disabled until no required field is missing, the same condition that shows the
  // notice above.
  next->setEnabled(!_busy && mapping.missing().isEmpty());
  connect(next, &QPushButton::clicked, this, [this] { _previewMapping(); });
  parts.append(next);
  return column(parts);
}

// Lists the columns that will not be imported. For a plain CSV with masked headers it gives column
// numbers instead of names, since those names could be real values from the first row. With four
// columns, of which the first and third are mapped, it lists numbers 2 and 4.
QString ImportScreen::_ignoredColumns(const QStringList& names, const AppLocalizations& t) const {
  if (_source && _source->id() == ImportSourceId::genericCsv && _inspection && _mapping &&
      headersMasked(*_inspection, *_mapping)) {
    QStringList numbered;
    for (int c = 0; c < _inspection->header.size(); ++c) {
      if (_mapping->fieldOf(c)) continue;
      // A blank cell in a true header row marks an unnamed column and is left out. Without a
      // header, a blank first cell is only an empty value, so the column is still listed.
      if (_mapping->hasHeader() && _inspection->header[c].isEmpty()) continue;
      numbered.append(t.importCsvColumnNumber(c + 1));
    }
    return numbered.join(QStringLiteral(", "));
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace kv
