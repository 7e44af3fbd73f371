#pragma once

// The iterations of a PBKDF2 block on the CPU's SHA instructions: the chained HMACs run with both keyed states and
// the message in vector registers, with no byte order changes or memory round trips between the compressions.
// Only x86-64 has them here; elsewhere `available()` is false and the chains are never called.

#include <cstddef>
#include <cstdint>

namespace kv::crypto::sha_chains {

// Whether this CPU has the SHA extensions and the SSE4.1 they are used with (asked once).
bool available();

// One PBKDF2-HMAC-SHA256 block: `inner` and `outer` are the keyed states' words, `u1` the first HMAC's words. Runs
// the `later` further iterations and leaves the XOR of every HMAC, U1 included, in `sum`.
void sha256(const uint32_t inner[8], const uint32_t outer[8], const uint32_t u1[8], uint32_t later,
            uint32_t sum[8]);

// The same for HMAC-SHA1 with one or two blocks, whose chains run side by side. `u1` and `sum` hold five words
// a block, block after block.
void sha1(const uint32_t inner[5], const uint32_t outer[5], const uint32_t* u1, size_t blocks, uint32_t later,
          uint32_t* sum);

// For the benchmark: `rounds` SHA256RNDS2 instructions each waiting on the one before, the floor under one
// compression (32 of them). Returns a value so the chain is not optimised away.
uint32_t dependentSha256Rounds(uint64_t rounds);

}  // namespace kv::crypto::sha_chains
