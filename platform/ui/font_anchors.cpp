#include "platform/ui/font_anchors.h"

#include <QFont>
#include <QFontDatabase>
#include <QList>
#include <QMutex>
#include <QRawFont>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace kv::ui {
namespace {

// Big-endian reads and writes of the table's fields; a read past the end marks the table as malformed.
class Table {
 public:
  explicit Table(QByteArray bytes) : _bytes(std::move(bytes)) {}

  quint16 u16(qint64 at) {
    if (at < 0 || at + 2 > _bytes.size()) return fail();
    return qFromBigEndian<quint16>(_bytes.constData() + at);
  }
  quint32 u32(qint64 at) {
    if (at < 0 || at + 4 > _bytes.size()) return fail();
    return qFromBigEndian<quint32>(_bytes.constData() + at);
  }
  void setU16(qint64 at, quint16 value) { qToBigEndian(value, _bytes.data() + at); }
  bool ok() const { return _ok; }
  const QByteArray& bytes() const { return _bytes; }

 private:
  quint16 fail() {
    _ok = false;
    return 0;
  }

  QByteArray _bytes;
  bool _ok = true;
};

constexpr quint16 kAnchorByCoordinates = 1;
constexpr quint16 kAnchorByOutlinePoint = 2;

// The lookup types that hold anchors, and the extension that wraps another subtable.
constexpr quint16 kCursive = 3;
constexpr quint16 kMarkToBase = 4;
constexpr quint16 kMarkToLigature = 5;
constexpr quint16 kMarkToMark = 6;
constexpr quint16 kExtension = 9;

// Lookups, subtables and the arrays under them may all be shared, and a crafted table can name one subtable from
// every slot of every lookup: each is visited once, and every slot read counts against the table's size, which a
// table whose parts do not overlap never reaches (each slot is two bytes of its own).
class AnchorRewriter {
 public:
  explicit AnchorRewriter(const QByteArray& gpos) : _table(gpos), _budget(gpos.size()) {}

  QByteArray run(int* changed, qint64* steps) {
    const qint64 list = _table.u16(8);
    const int lookups = _table.u16(list);
    for (int i = 0; i < lookups && ok(); ++i) {
      const qint64 lookup = list + slot(list + 2 + 2 * i);
      if (!firstVisit(Part::lookup, lookup)) continue;
      const quint16 type = _table.u16(lookup);
      const int subtables = _table.u16(lookup + 4);
      for (int j = 0; j < subtables && ok(); ++j) subtable(type, lookup + slot(lookup + 6 + 2 * j), 0);
    }
    if (!ok()) _turned = 0;
    if (changed != nullptr) *changed = _turned;
    if (steps != nullptr) *steps = _steps;
    return _turned > 0 ? _table.bytes() : QByteArray();
  }

 private:
  enum class Part : quint8 { lookup, cursive, marks, bases, ligatures, ligature, extension };

  bool ok() const { return _table.ok() && !_overBudget; }

  // One offset or anchor slot of a record array.
  quint16 slot(qint64 at) {
    if (_steps == _budget) {
      _overBudget = true;
      return 0;
    }
    ++_steps;
    return _table.u16(at);
  }

  // False when the part at `at` was seen before; `extra` tells apart what is read differently from one place.
  bool firstVisit(Part part, qint64 at, quint32 extra = 0) {
    const Visit visit{at, extra, part};
    if (_visited.contains(visit)) return false;
    _visited.insert(visit);
    return true;
  }

  void subtable(quint16 type, qint64 at, int depth) {
    if (type == kExtension) {
      if (depth == 0 && firstVisit(Part::extension, at)) subtable(_table.u16(at + 2), at + _table.u32(at + 4), 1);
      return;
    }
    if (_table.u16(at) != 1) return;
    if (type == kCursive) {
      if (!firstVisit(Part::cursive, at)) return;
      const int records = _table.u16(at + 4);
      for (int i = 0; i < 2 * records && ok(); ++i) anchorAt(at, slot(at + 6 + 2 * i));
    } else if (type == kMarkToBase || type == kMarkToMark || type == kMarkToLigature) {
      const quint16 classes = _table.u16(at + 6);
      marks(at + _table.u16(at + 8));
      if (type == kMarkToLigature) {
        ligatures(at + _table.u16(at + 10), classes);
      } else {
        bases(at + _table.u16(at + 10), classes);
      }
    }
  }

  void marks(qint64 at) {
    if (!firstVisit(Part::marks, at)) return;
    const int count = _table.u16(at);
    for (int i = 0; i < count && ok(); ++i) anchorAt(at, slot(at + 4 + 4 * i));
  }

  void bases(qint64 at, quint16 classes) {
    if (!firstVisit(Part::bases, at, classes)) return;
    const qint64 anchors = qint64(_table.u16(at)) * classes;
    for (qint64 i = 0; i < anchors && ok(); ++i) anchorAt(at, slot(at + 2 + 2 * i));
  }

  void ligatures(qint64 at, quint16 classes) {
    if (!firstVisit(Part::ligatures, at)) return;
    const int count = _table.u16(at);
    for (int i = 0; i < count && ok(); ++i) {
      const qint64 ligature = at + slot(at + 2 + 2 * i);
      if (!firstVisit(Part::ligature, ligature, classes)) continue;
      const qint64 anchors = qint64(_table.u16(ligature)) * classes;
      for (qint64 s = 0; s < anchors && ok(); ++s) anchorAt(ligature, slot(ligature + 2 + 2 * s));
    }
  }

  // An offset of 0 is an absent anchor.
  void anchorAt(qint64 base, quint16 offset) {
    if (offset == 0) return;
    const qint64 at = base + offset;
    // The outline point follows the coordinates; a table cut short before it is malformed.
    if (_table.u16(at) != kAnchorByOutlinePoint) return;
    _table.u16(at + 6);
    if (!_table.ok()) return;
    _table.setU16(at, kAnchorByCoordinates);
    ++_turned;
  }

  struct Visit {
    qint64 at;
    quint32 extra;
    Part part;
    bool operator==(const Visit&) const = default;
  };
  friend size_t qHash(const Visit& v, size_t seed) { return qHashMulti(seed, v.at, v.extra, quint8(v.part)); }

  Table _table;
  const qint64 _budget;
  qint64 _steps = 0;
  bool _overBudget = false;
  int _turned = 0;
  QSet<Visit> _visited;
};

// The tables a TrueType or OpenType face may hold. Tags a face lacks come back empty; the signature is left out,
// as it would not match the changed table.
constexpr const char* kTableTags[] = {
    "BASE", "CBDT", "CBLC", "CFF ", "CFF2", "COLR", "CPAL", "EBDT", "EBLC", "EBSC", "GDEF", "GPOS", "GSUB",
    "HVAR", "JSTF", "LTSH", "MATH", "MERG", "MVAR", "OS/2", "PCLT", "STAT", "SVG ", "VDMX", "VORG", "VVAR",
    "avar", "cmap", "cvar", "cvt ", "fpgm", "fvar", "gasp", "glyf", "gvar", "hdmx", "head", "hhea", "hmtx",
    "kern", "loca", "maxp", "meta", "name", "post", "prep", "sbix", "vhea", "vmtx"};

quint32 checksumOf(const QByteArray& data) {
  quint32 sum = 0;
  for (qsizetype i = 0; i < data.size(); i += 4) {
    uchar word[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 && i + k < data.size(); ++k) word[k] = uchar(data[i + k]);
    sum += qFromBigEndian<quint32>(word);
  }
  return sum;
}

void appendU16(QByteArray& out, quint16 value) {
  uchar b[2];
  qToBigEndian(value, b);
  out.append(reinterpret_cast<const char*>(b), 2);
}

void appendU32(QByteArray& out, quint32 value) {
  uchar b[4];
  qToBigEndian(value, b);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// A font file of `tables`, sorted by tag as the format asks, each on a four-byte boundary.
QByteArray fontFileOf(QList<std::pair<QByteArray, QByteArray>> tables) {
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const bool compact = std::any_of(tables.begin(), tables.end(), [](const auto& t) { return t.first.startsWith("CFF"); });
  const auto count = quint16(tables.size());
  quint16 power = 1, log = 0;
  while (power * 2 <= count) power *= 2, ++log;
  QByteArray out;
  appendU32(out, compact ? 0x4F54544F : 0x00010000);
  appendU16(out, count);
  appendU16(out, quint16(power * 16));
  appendU16(out, log);
  appendU16(out, quint16(count * 16 - power * 16));
  quint32 offset = 12 + 16 * quint32(count);
  for (const auto& [tag, data] : tables) {
    out.append(tag);
    appendU32(out, checksumOf(data));
    appendU32(out, offset);
    appendU32(out, quint32(data.size()));
    offset += (quint32(data.size()) + 3) & ~3u;
  }
  for (const auto& [tag, data] : tables) {
    out.append(data);
    out.append((4 - data.size() % 4) % 4, '\0');
  }
  return out;
}

// The face of `family` named `style`, rebuilt with its anchors read by coordinates; empty when the system has no
// such face or its anchors need nothing.
QByteArray faceWithAnchorsByCoordinates(const QString& family, const QString& style) {
  QFont font(family);
  font.setStyleName(style);
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid() || raw.familyName().compare(family, Qt::CaseInsensitive) != 0) return {};
  if (raw.styleName().compare(style, Qt::CaseInsensitive) != 0) return {};
  int turned = 0;
  const QByteArray gpos = gposWithAnchorsByCoordinates(raw.fontTable("GPOS"), &turned);
  if (turned == 0) return {};
  QList<std::pair<QByteArray, QByteArray>> tables;
  for (const char* tag : kTableTags) {
    QByteArray data = qstrcmp(tag, "GPOS") == 0 ? gpos : raw.fontTable(tag);
    if (!data.isEmpty()) tables.append({QByteArray(tag), std::move(data)});
  }
  return fontFileOf(std::move(tables));
}

}  // namespace

QByteArray gposWithAnchorsByCoordinates(const QByteArray& gpos, int* changed, qint64* steps) {
  if (changed != nullptr) *changed = 0;
  if (steps != nullptr) *steps = 0;
  if (gpos.size() < 10) return gpos;
  const QByteArray turned = AnchorRewriter(gpos).run(changed, steps);
  return turned.isEmpty() ? gpos : turned;
}

int registerWithAnchorsByCoordinates(const QString& family) {
  static QMutex lock;
  static QSet<QString> done;
  QMutexLocker locked(&lock);
  if (done.contains(family)) return 0;
  done.insert(family);
  // The system's faces are listed first, so that the copy takes the family's place and not the other way round.
  QFontDatabase::families();
  // Every style by its name: a face may declare another weight than its style says, so that a request by
  // weight never reaches some of them.
  const QStringList styles = QFontDatabase::styles(family);
  QList<QByteArray> files;
  for (const QString& style : styles) files.append(faceWithAnchorsByCoordinates(family, style));
  int registered = 0;
  for (const QByteArray& file : files) {
    if (!file.isEmpty() && QFontDatabase::addApplicationFontFromData(file) >= 0) ++registered;
  }
  return registered;
}

}  // namespace kv::ui
