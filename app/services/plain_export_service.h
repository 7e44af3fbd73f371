#pragma once

// The plain CSV export: the live items as an unencrypted file in the column layout of Bitwarden's CSV export,
// which the importer reads back. The text is built in memory; its bytes are the only copy kept and are zeroed
// however the export ends. One instance per state container, used on the UI thread.

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/models/vault_item.h"
#include "app/services/autofill_login_category.h"
#include "platform/json/json.h"
#include "platform/state/provider.h"

class QWidget;

namespace kv {

class Clock;
class DatabaseService;
class FileDialogs;
class KeyFileIo;

// The words of the file, from the message catalogue of the caller.
struct PlainExportLabels {
  // Payload key to the label shown for it in "fields" and "notes".
  std::function<QString(const QString& key)> fieldLabel;
  // Tag or category name to its shown name (the default tags translated).
  std::function<QString(const QString& name)> folderLabel;
  QString tagsLabel;
};

// The vault's content no longer matches what the user accepted (its unreadable rows changed, or no live item).
class PlainExportIncompleteException : public std::runtime_error {
 public:
  PlainExportIncompleteException() : std::runtime_error("PlainExportIncompleteException") {}
};

class PlainExportService {
 public:
  explicit PlainExportService(ProviderScope& scope);
  PlainExportService(DatabaseService& database, std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<KeyFileIo> io,
                     std::shared_ptr<Clock> clock);

  static inline const QStringList kHeader = {
      QStringLiteral("folder"),   QStringLiteral("favorite"),       QStringLiteral("type"),
      QStringLiteral("name"),     QStringLiteral("notes"),          QStringLiteral("fields"),
      QStringLiteral("reprompt"), QStringLiteral("login_uri"),      QStringLiteral("login_username"),
      QStringLiteral("login_password"), QStringLiteral("login_totp")};

  using HoldLifecycle = std::function<std::function<void()>()>;

  // True when written, none when no target was chosen, false when refused or failed; never throws.
  QCoro::Task<std::optional<bool>> exportCsv(int expectedUnreadable, std::function<bool()> isUnlocked,
                                             QString dialogTitle, HoldLifecycle holdLifecycle,
                                             PlainExportLabels labels, QWidget* parent = nullptr);
  QCoro::Task<int> unreadableRowCount();
  QCoro::Task<QString> createCsvContent(int expectedUnreadable, PlainExportLabels labels);

  static QString buildCsv(const QList<VaultItem>& rows, const QHash<QString, Json>& payloads,
                          const PlainExportLabels& labels, const TemplateLookup& templateById = {});
  // The cells buildCsv writes for one item under kHeader; none for an item it leaves out.
  static std::optional<QStringList> cellsFor(const VaultItem& row, const Json& payload,
                                             const PlainExportLabels& labels, const TemplateLookup& templateById = {});
  static QStringList rowFor(const VaultItem& row, const Json& payload, bool login, const PlainExportLabels& labels);
  static QString escapeCell(const QString& cell);
  static QString fileNameFor(QDate date);
  QCoro::Task<std::optional<QString>> pickDesktopPath(QString title, QString proposedName, QWidget* parent);
  // Answers the path written (see writeChosenFile).
  QString writeFile(const QString& chosen, const QByteArray& bytes);

  // The file the last successful export wrote.
  QString lastExportPath;

 private:
  DatabaseService& _database;
  std::shared_ptr<FileDialogs> _dialogs;
  std::shared_ptr<KeyFileIo> _io;
  std::shared_ptr<Clock> _clock;
};

extern const Provider<PlainExportService> plainExportServiceProvider;

}  // namespace kv
