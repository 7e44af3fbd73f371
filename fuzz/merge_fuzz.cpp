// The readers that meet two copies of an item when an edit is saved over a concurrent change: the stored
// payload and the edited one arrive as arbitrary JSON. The first byte picks which passwords differ. Nothing may
// crash, and the merged password history stays newest first and at most ten entries long.
#include "app/models/json_guard.h"
#include "app/services/item_edit_merge.h"
#include "fuzz/fuzz_pair_input.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<kv::fuzz::PairInput> input = kv::fuzz::pairInput(data, size);
  if (!input || !input->first.is_object() || !input->second.is_object()) return 0;
  const std::uint8_t mode = input->mode;
  kv::Json edited = input->first;
  const kv::Json& stored = input->second;
  const QString loaded = QStringLiteral("loaded");
  const QString editedPassword = mode & 1 ? QStringLiteral("edited") : loaded;
  const QString storedPassword = mode & 2 ? QStringLiteral("stored") : loaded;
  kv::keepConcurrentChanges(loaded, edited, editedPassword, stored, storedPassword, 1'700'000'000'000);
  (void)kv::isPasskeyValuePresent(stored.value("passkey", kv::Json()));
  if (!edited.is_object()) std::abort();
  const kv::Json before = input->first.value("passwordHistory", kv::Json());
  if (edited.contains("passwordHistory") && edited["passwordHistory"].is_array() &&
      edited["passwordHistory"].size() > 10 && edited["passwordHistory"] != before) {
    std::abort();
  }
  return 0;
}
