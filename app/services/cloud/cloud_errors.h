#pragma once

// Failures of the cloud stores and their sign-in that the failure codes tell apart.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include "platform/json/json.h"

namespace kv {

// A store whose sign-in has no client id (or secret) configured.
class CloudNotConfiguredException : public std::runtime_error {
 public:
  CloudNotConfiguredException() : std::runtime_error("Cloud sign-in is not configured") {}
};

// The token endpoint refused a request: its status (0 when none) and its decoded body, when it was JSON.
class OAuthRequestException : public std::runtime_error {
 public:
  OAuthRequestException(int status, Json body)
      : std::runtime_error("OAuth request refused (" + std::to_string(status) + ")"), status(status),
        body(std::move(body)) {}
  int status;
  Json body;
};

class OAuthConsentRefusedException : public std::runtime_error {
 public:
  OAuthConsentRefusedException() : std::runtime_error("The sign-in was not allowed") {}
};

// A Drive request failed with a status (0 when none) and the reasons of its error details.
class DriveRequestException : public std::runtime_error {
 public:
  DriveRequestException(int status, QStringList reasons)
      : std::runtime_error("Drive request failed (" + std::to_string(status) + ")"), status(status),
        reasons(std::move(reasons)) {}
  int status;
  QStringList reasons;
};

// The refresh of a saved OneDrive sign-in was refused.
class OneDriveSessionRefusedException : public std::runtime_error {
 public:
  OneDriveSessionRefusedException(int status, std::optional<QString> error)
      : std::runtime_error("OneDrive refused the saved sign-in (" + std::to_string(status) +
                           "); please sign in again"),
        status(status),
        error(std::move(error)) {}
  int status;
  std::optional<QString> error;
};

class OneDriveRequestException : public std::runtime_error {
 public:
  explicit OneDriveRequestException(int status)
      : std::runtime_error("OneDrive request failed (" + std::to_string(status) + ")"), status(status) {}
  // operation: "sign-in", "download" or "upload".
  OneDriveRequestException(const QString& operation, int status)
      : std::runtime_error("OneDrive " + operation.toStdString() + " failed (" + std::to_string(status) + ")"),
        status(status), operation(operation) {}
  int status;
  QString operation;
};

class ICloudBackupPendingException : public std::runtime_error {
 public:
  ICloudBackupPendingException() : std::runtime_error("The iCloud sync file is not on this device yet") {}
};

}  // namespace kv
