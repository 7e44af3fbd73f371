#pragma once

// The former passwords of an item as periods of use, newest first, each hidden until revealed and copied
// exactly as stored.

#include <QSet>
#include <QWidget>

#include <cstdint>

#include "app/features/desktop_shell/desk_item_fields.h"
#include "app/state/sensitive_reveal_hold.h"
#include "platform/json/json.h"

class QVBoxLayout;

namespace kv {

class DeskPasswordHistorySection final : public QWidget {
  Q_OBJECT

 public:
  DeskPasswordHistorySection(const Json& history, std::int64_t createdAt, std::int64_t updatedAt,
                             QWidget* parent = nullptr);
  bool isEmpty() const { return periods_.isEmpty(); }

 private:
  void _rebuild();
  void _build();
  QList<DeskHistoryPeriod> periods_;
  std::int64_t updatedAt_;
  bool expanded_ = true;
  QSet<int> revealed_;
  SensitiveRevealHold hold_;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace kv
