#pragma once

// The narrow layout's view of the health report: the score, three counters, the breach scan and the items
// that need attention; a tap on an item opens it in the editor.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/features/vault/vault_health_report.h"
#include "platform/state/provider.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kv {

class VaultListState;

// Where the breach scan sends its range requests: scheme, host and optional port.
struct BreachCheckEndpoint {
  QUrl baseUrl;
};
// The default range interface unless the root scope binds another.
extern const Provider<BreachCheckEndpoint> breachCheckEndpointProvider;

class VaultHealthSheet final : public QWidget {
  Q_OBJECT

 public:
  using OpenItem = std::function<QCoro::Task<>(VaultItem)>;

  // The report is made once, here; the sheet never analyses again.
  VaultHealthSheet(QList<VaultHealthEntry> entries, OpenItem openItem, QWidget* parent = nullptr);
  ~VaultHealthSheet() override;

  const VaultHealthReport& report() const { return _report; }
  int securityScore() const;
  const QHash<QString, int>& breachCounts() const { return _breachCounts; }
  bool scanning() const { return _scanning; }
  bool scanned() const { return _scanned; }
  bool scanFailed() const { return _scanFailed; }
  // The items whose check failed in the last scan: unchecked, not clean.
  const QStringList& uncheckedIds() const { return _uncheckedIds; }

  // The breach card's button; ignored while a scan runs.
  QCoro::Task<> _runBreachCheck();

 protected:
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void openEntry(const VaultHealthEntry& entry);

  QList<VaultHealthEntry> _entries;
  OpenItem _openItem;
  VaultHealthReport _report;
  QHash<QString, int> _breachCounts;
  QStringList _uncheckedIds;
  bool _scanning = false;
  bool _scanned = false;
  bool _scanFailed = false;
  // Shared with a running scan, which asks it between entries.
  std::shared_ptr<bool> _gone = std::make_shared<bool>(false);
  QWidget* _content = nullptr;
  QVBoxLayout* _contentLayout = nullptr;
};

// What the opener may put in place of the defaults.
struct VaultHealthSheetSources {
  // Opens one item's payload; none: the key service.
  std::function<QCoro::Task<Json>(VaultItem)> decryptPayload;
  // Opens the item; none: the item editor, then a reload of the list when the editor saved.
  VaultHealthSheet::OpenItem openItem;
};

// Collects the entries of the list's loaded items and shows the sheet while context is still shown. Ends when
// the sheet closes.
QCoro::Task<> showVaultHealthSheet(QWidget* context, VaultListState& list, VaultHealthSheetSources sources = {});

}  // namespace kv
