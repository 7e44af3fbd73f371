#pragma once

// The sync state as the wide layout words it, the status bar along the bottom edge, and the sync box at the
// foot of the sidebar.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/services/cloud/cloud_sync_status.h"

class QLabel;

namespace kv {

class AppLocalizations;
class ProviderScope;
struct DeskPalette;

struct DeskSyncState {
  std::optional<CloudProvider> provider;
  bool autoSync = false;
  std::optional<CloudSyncStatus> status;

  enum class Kind { off, preparing, problem, onNeverSynced, onSynced };

  // The active store, the automatic-sync setting and that store's standing outcome, as published now.
  static DeskSyncState read(ProviderScope& scope);
  // Calls `changed` in `context` whenever one of the three changes; the subscriptions end with `context`.
  static void watch(ProviderScope& scope, QObject* context, std::function<void()> changed);

  bool failing() const;
  bool preparing() const;
  bool needsAttention() const;
  Kind kind() const;
  QString providerName() const;
  QString title(const AppLocalizations& t) const;
  std::optional<QString> detail(const AppLocalizations& t, const QString& languageTag, std::int64_t nowMs) const;
  // The strip title of a problem that needs the user, none for any other state.
  std::optional<QString> stripTitle(const AppLocalizations& t) const;
  QString icon() const;
  QColor color(const DeskPalette& palette) const;
  // The item view's sync line for an item last changed at itemUpdatedAt (ms).
  QString itemLine(const AppLocalizations& t, std::int64_t itemUpdatedAt) const;
};

class DeskSyncBox final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit DeskSyncBox(QWidget* parent = nullptr);
  void setState(const DeskSyncState& state);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DeskSyncState state_;
  QString title_;
  std::optional<QString> detail_;

  double titleHeight(double textWidth) const;
  double textWidth(int boxWidth) const;
};

// Drawn as two groups that shrink uniformly to their share of the width instead of cutting their text.
class DeskStatusBar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskStatusBar(QWidget* parent = nullptr);
  void setValues(const DeskSyncState& sync, int itemCount, int autoLockMinutes);
  std::function<void()> onSyncTap;
  // The scale each group is drawn at (1 when it fits).
  double startScale() const { return startScale_; }
  double endScale() const { return endScale_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Segment {
    QString icon;
    QString text;
    std::optional<QColor> color;
  };
  static double _widthOf(const QList<Segment>& group);
  void _layout();
  QList<Segment> startGroup_;
  QList<Segment> endGroup_;
  QAbstractButton* syncHit_ = nullptr;
  double startScale_ = 1;
  double endScale_ = 1;
};

}  // namespace kv
