#pragma once

// The receiver of one file-chooser request of the desktop portal: its Response signal carries the answer.

#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <memory>

#include "platform/ui/route_result.h"

namespace kv::portal {

class PortalResponse final : public QObject {
  Q_OBJECT

 public:
  explicit PortalResponse(std::shared_ptr<ui::RouteResult> result) : _result(std::move(result)) {}

 public Q_SLOTS:
  // Completes the result with the chosen local path, or with nothing for a cancel or a non-local choice.
  void onResponse(uint response, const QVariantMap& results);

 private:
  std::shared_ptr<ui::RouteResult> _result;
};

}  // namespace kv::portal
