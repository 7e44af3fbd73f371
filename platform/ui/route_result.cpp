#include "platform/ui/route_result.h"

namespace kv::ui {

void RouteResult::complete(const QVariant& value) {
  if (_completed) return;
  _completed = true;
  _value = value;
  // A callback may resume a coroutine that drops the last other reference: keep the list local.
  std::vector<Callback> callbacks = std::move(_callbacks);
  _callbacks.clear();
  for (Callback& callback : callbacks) callback(_value);
}

void RouteResult::onCompleted(Callback callback) {
  if (_completed) {
    callback(_value);
    return;
  }
  _callbacks.push_back(std::move(callback));
}

}  // namespace kv::ui
