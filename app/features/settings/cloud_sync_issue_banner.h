#pragma once

// The warning band of the cloud cards (icon, title, body, a selectable code, optional buttons), the banner for a
// sync file that sync refuses, and the one formatter that turns a cloud failure into the user's words.

#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

#include "app/services/cloud/cloud_sync_status.h"

class QAbstractButton;

namespace kv {

class AppLocalizations;

class CloudSyncBand final : public QWidget {
  Q_OBJECT

 public:
  CloudSyncBand(const QString& key, QStringView icon, const QString& title, const QString& body, const QString& code,
                const QList<QAbstractButton*>& actions, QWidget* parent);
};

class CloudSyncIssueBanner final : public QWidget {
  Q_OBJECT

 public:
  CloudSyncIssueBanner(const QString& key, CloudSyncIssue issue, const QString& code, QWidget* parent);
};

// The catalogue's text for a known sync failure; else by the HTTP client's failure kind and the status the error
// carries; the error's words only for an error that carries neither. With a prefix: "<prefix>: <text>".
QString formatCloudException(const std::exception_ptr& error, const AppLocalizations& l10n,
                             const std::optional<QString>& defaultPrefix = std::nullopt);

}  // namespace kv
