// The Urdu face's positioning table rewrite, fed arbitrary tables: every read stays inside the table (the input
// is read in place, so a read past its end is the sanitizer's), the work never goes past one step a byte, and
// the only change is an anchor's format word turned from outline point to coordinates, once for each anchor counted.
#include "fuzz/fuzz_check.h"
#include "platform/ui/font_anchors.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray table = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  int changed = -1;
  qint64 steps = -1;
  const QByteArray after = kv::ui::gposWithAnchorsByCoordinates(table, &changed, &steps);
  check(steps >= 0 && steps <= table.size());
  check(after.size() == table.size());
  int turned = 0;
  for (qsizetype i = 0; i < table.size(); ++i) {
    if (after[i] == table[i]) continue;
    check(i > 0 && table[i - 1] == 0 && table[i] == 2 && after[i] == 1);
    ++turned;
  }
  check(turned == changed);
  return 0;
}
