#pragma once

// Fixed texts of the browser bridge's pairing and session protocol. The extension uses the same values, and the
// stored pairing keys are derived under them, so they never change once released. Each is pinned by a
// known-answer test.

#include <string_view>

namespace kv::bridge_labels {

// SPAKE2's additional authenticated data.
inline constexpr std::string_view kAad = "kestravin-bridge-v2";
// The desktop's SPAKE2 identity; the extension's is its origin.
inline constexpr std::string_view kDesktopIdentity = "kestravin-desktop";
// Hashed in front of the PIN for the password scalar.
inline constexpr std::string_view kPinHashPrefix = "kestravin-bridge-pin-hash-v2";
// HKDF salt of the pairing key.
inline constexpr std::string_view kPairingKeySalt = "kestravin-bridge-pairing-key-v2";
// First item of every derived key and MAC, followed by one purpose label.
inline constexpr std::string_view kLabelPrefix = "kvb2";
inline constexpr std::string_view kPairingKey = "pairing-key";
inline constexpr std::string_view kPairedProof = "paired";
inline constexpr std::string_view kServerHello = "server-hello";
inline constexpr std::string_view kSession = "session";
inline constexpr std::string_view kRequest = "request";
inline constexpr std::string_view kResponse = "response";

static_assert(kAad.size() == 19);
static_assert(kDesktopIdentity.size() == 17);
static_assert(kPinHashPrefix.size() == 28);
static_assert(kPairingKeySalt.size() == 31);
static_assert(kLabelPrefix.size() == 4);
static_assert(kPairingKey.size() == 11);
static_assert(kPairedProof.size() == 6);
static_assert(kServerHello.size() == 12);
static_assert(kSession.size() == 7);
static_assert(kRequest.size() == 7);
static_assert(kResponse.size() == 8);

}  // namespace kv::bridge_labels
