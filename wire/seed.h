// SEED, the 128-bit block cipher of the command channel (RFC 4269): the key
// schedule and the encryption and decryption of single 16-byte blocks. Keys and
// blocks are read and written as big-endian 32-bit words. Stateless apart from
// the round keys the caller holds; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strova {

constexpr int kSeedBlockSize = 16;
constexpr int kSeedKeySize = 16;

// The 32 round-key words of one key, two per round.
struct SeedRoundKeys {
  uint32_t k[32];
};

// Derives the round keys of a 16-byte key.
void SeedKeySchedule(const uint8_t key[kSeedKeySize], SeedRoundKeys* round_keys);

// Encrypts or decrypts one block; in and out may be the same buffer.
void SeedEncryptBlock(const SeedRoundKeys& round_keys, const uint8_t in[kSeedBlockSize],
                      uint8_t out[kSeedBlockSize]);
void SeedDecryptBlock(const SeedRoundKeys& round_keys, const uint8_t in[kSeedBlockSize],
                      uint8_t out[kSeedBlockSize]);

// CBC-encrypts `blocks` whole blocks from in to out, starting from the chaining
// block `chain` (the vector, or the last block of an earlier call). The chain
// stays in registers from block to block. in and out may be the same buffer.
void SeedEncryptCbc(const SeedRoundKeys& round_keys, const uint8_t chain[kSeedBlockSize],
                    const uint8_t* in, uint8_t* out, size_t blocks);

// CBC-encrypts two independent messages in place, both chained from `chain`:
// data[i] holds blocks[i] whole blocks. Their rounds are interleaved, so the
// processor overlaps the two chains that each run strictly in sequence.
void SeedEncryptCbcPair(const SeedRoundKeys& round_keys, const uint8_t chain[kSeedBlockSize],
                        uint8_t* const data[2], const size_t blocks[2]);

// Decrypts two independent blocks at once (CBC decryption does not chain
// through the cipher, so the processor can overlap their rounds). in and out
// may be the same buffer.
void SeedDecryptTwoBlocks(const SeedRoundKeys& round_keys, const uint8_t in[2 * kSeedBlockSize],
                          uint8_t out[2 * kSeedBlockSize]);

}  // namespace strova
