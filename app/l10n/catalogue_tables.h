#pragma once

// The tables that the catalogue generator writes: one row per key, one slot table per language. Only the
// catalogue's own code reads them.

#include <QtGlobal>

namespace kv::l10n {

enum class Kind : quint8 { fixed, message, plural, select, marker };

struct KeyInfo {
  const char16_t* name;
  quint16 firstSlot;  // plural keys own six slots (zero, one, two, few, many, other); select keys one per case
  Kind kind;
  quint8 paramCount;
  qint8 countParam;  // plural keys: the parameter that chooses the form
  quint8 caseCount;  // select keys: the cases, "other" last
  const char16_t* const* caseNames;
};

// A text of a language; parameter i stands as the character U+E000 + i. A missing plural form is null.
struct LanguageTable {
  const char16_t* code;
  const char16_t* const* texts;
};

struct NamedKey {
  const char16_t* name;
  int key;
};

extern const KeyInfo kKeys[];
extern const int kKeyCount;
extern const NamedKey kNamedKeys[];  // sorted by name
extern const int kNamedKeyCount;
extern const LanguageTable kLanguageTables[];  // the languages whose files passed the checks, in list order
extern const int kLanguageTableCount;

inline constexpr char16_t kPlaceholderBase = 0xE000;

}  // namespace kv::l10n
