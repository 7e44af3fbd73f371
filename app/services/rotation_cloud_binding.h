#pragma once

// Where a pending key renewal must be uploaded, as far as this device knows, and the sealed preference that binds
// a renewal to one cloud store when its record names none.

#include <QString>

#include <optional>

#include "app/state/cloud_provider.h"
#include "app/services/key_lifecycle_types.h"

namespace kv {

struct RotationUploadTarget {
  std::optional<CloudProvider> cloud;
  std::optional<DekRotationUploadTarget> recorded;
  bool unreadable = false;

  static RotationUploadTarget unknown() { return {}; }
  static RotationUploadTarget unreadableTarget() { return RotationUploadTarget{std::nullopt, std::nullopt, true}; }
  bool operator==(const RotationUploadTarget&) const = default;
  // "recorded(<store>)", "bound(<store>)", "unknown" or "unreadable".
  QString toString() const;
};

class RotationCloudBinding {
 public:
  RotationCloudBinding() = delete;
  static inline const QString kPreference = QStringLiteral("dek_rotation_upload_cloud");
  // The store the binding names for this renewal: unknown without a binding or for another renewal's binding,
  // unreadable when it cannot be read or opened or names anything else.
  static RotationUploadTarget read(const DekRotation& rotation);
  static void clear();
};

}  // namespace kv
