#pragma once

// Fixed texts that end up in stored data: HKDF subkey labels, identifier labels and the verification text.
// Identifiers and MACs derived under them are compared across machines through sync and backup files, so these
// values never change once written. Each one is pinned by a known-answer test.

#include <string_view>

namespace kv::key_labels {

// HMAC key of every identifier: the subkey of the data key under this label.
inline constexpr std::string_view kIdentifierSubkey = "kestravin-id-hmac-v1";
// Identifier labels, HMAC'd under the identifier subkey.
inline constexpr std::string_view kDekId = "kestravin-dek-id-v1";
inline constexpr std::string_view kVaultId = "kestravin-vault-id-v1";
inline constexpr std::string_view kDekCommit = "kestravin-dek-commit-v1";
inline constexpr std::string_view kDbKeyBound = "kestravin-db-key-bound-v1";
// Associated data of the sealed database page key, before the file's salt and the passphrase.
inline constexpr std::string_view kDbPageKey = "kestravin-db-page-key-v1";
// Subkeys of MACs over stored records.
inline constexpr std::string_view kWrapsMacSubkey = "kestravin-key-wraps-mac-v1";
inline constexpr std::string_view kRotationRecordMacSubkey = "kestravin-rotation-record-mac-v1";
inline constexpr std::string_view kDekProofMacSubkey = "kestravin-dek-proof-mac-v1";
// First line of every key-proof message.
inline constexpr std::string_view kDekProofMessageTag = "kestravin-dek-proof-v1";

// Sealed under the data key as the verification token; a key opened from a wrap counts only when it opens the
// token to exactly this text.
inline constexpr std::string_view kVerificationText = "kestravin-verification-text";

static_assert(kIdentifierSubkey.size() == 20);
static_assert(kDekId.size() == 19);
static_assert(kVaultId.size() == 21);
static_assert(kDekCommit.size() == 23);
static_assert(kDbKeyBound.size() == 25);
static_assert(kDbPageKey.size() == 24);
static_assert(kWrapsMacSubkey.size() == 26);
static_assert(kRotationRecordMacSubkey.size() == 32);
static_assert(kDekProofMacSubkey.size() == 26);
static_assert(kDekProofMessageTag.size() == 22);
static_assert(kVerificationText.size() == 27);

}  // namespace kv::key_labels
