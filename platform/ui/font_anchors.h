#pragma once

#include <QByteArray>
#include <QString>

namespace kv::ui {

// A GPOS anchor can name a point of its glyph's outline in place of its coordinates. Qt hands the shaper that
// point as FreeType gives it, y pointing up, to a font whose y points down, so the point is read mirrored about
// the baseline: a cursive letter joined at such a point jumps a line up (Nastaliq's "جگہ" most), a mark lands
// above its letter. Every such anchor in `gpos` is turned into the plain coordinates it also carries, which are
// what the point stands for at the design size. Returns the table unchanged when it holds none or is malformed;
// `changed` gets the number of anchors turned, `steps` the number of record slots read, which never goes past the
// table's size in bytes (a table that would need more is taken as malformed).
QByteArray gposWithAnchorsByCoordinates(const QByteArray& gpos, int* changed = nullptr, qint64* steps = nullptr);

// Registers, for each style of the system face `family` whose positioning names outline points, a copy that
// reads those anchors by their coordinates. Registered after the system's faces are listed, the copy takes the
// family's place. Returns how many styles were registered; a face without such anchors is left as it is.
int registerWithAnchorsByCoordinates(const QString& family);

}  // namespace kv::ui
