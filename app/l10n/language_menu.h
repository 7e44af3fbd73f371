#pragma once

#include <span>

namespace kv {

// One language of the language menus, under its own name.
struct LanguageMenuEntry {
  const char* code;
  const char* name;
};

// The interface languages that have a catalogue, in the order the menus offer them.
std::span<const LanguageMenuEntry> languageMenuEntries();

}  // namespace kv
