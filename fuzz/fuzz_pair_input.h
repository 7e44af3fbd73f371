#pragma once

// The input shape of the harnesses that meet two copies of something: a mode byte, then a JSON array of the two.

#include "app/models/json_guard.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv::fuzz {

struct PairInput {
  std::uint8_t mode = 0;
  Json first;
  Json second;
};

// None unless the bytes after the mode byte are a JSON array of exactly two values.
inline std::optional<PairInput> pairInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  Json pair;
  try {
    pair = JsonGuard::decode(text, JsonGuard::kImport);
  } catch (const FormatException&) {
    return std::nullopt;
  }
  if (!pair.is_array() || pair.size() != 2) return std::nullopt;
  return PairInput{data[0], pair[0], pair[1]};
}

}  // namespace kv::fuzz
