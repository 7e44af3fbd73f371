#pragma once

// The public-suffix tables written at build time: each section as comma-joined chunks of entries.

#include <span>

namespace kv::psl_data {

struct PslSectionText {
  std::span<const char* const> rules;
  std::span<const char* const> wildcards;
  std::span<const char* const> exceptions;
};

extern const PslSectionText kIcann;
extern const PslSectionText kPrivate;
extern const PslSectionText kKestravin;

}  // namespace kv::psl_data
