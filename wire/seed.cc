/*
 * Implements the SEED block cipher on 16-byte blocks: a key schedule, encryption with CBC chaining
 * and decryption of bare blocks whose chaining is left to the caller. SeedKeySchedule must run
 * first, since the other calls read the 32 round key words it writes. Blocks are loaded as four
 * big-endian words, taken through sixteen rounds and stored again. The variants that handle two
 * blocks interleave the same rounds and give the same bytes as the single ones. The only shared
 * state is constant tables, so calls on separate buffers need no lock.
 */
#include "wire/seed.h"

namespace strova {
namespace {

// The two 8-bit S-boxes of the standard.
constexpr uint8_t kS1[256] = {
    0xa9, 0x85, 0xd6, 0xd3, 0x54, 0x1d, 0xac, 0x25, 0x5d, 0x43, 0x18, 0x1e, 0x51, 0xfc, 0xca, 0x63,
    0x28, 0x44, 0x20, 0x9d, 0xe0, 0xe2, 0xc8, 0x17, 0xa5, 0x8f, 0x03, 0x7b, 0xbb, 0x13, 0xd2, 0xee,
    0x70, 0x8c, 0x3f, 0xa8, 0x32, 0xdd, 0xf6, 0x74, 0xec, 0x95, 0x0b, 0x57, 0x5c, 0x5b, 0xbd, 0x01,
    0x24, 0x1c, 0x73, 0x98, 0x10, 0xcc, 0xf2, 0xd9, 0x2c, 0xe7, 0x72, 0x83, 0x9b, 0xd1, 0x86, 0xc9,
    0x60, 0x50, 0xa3, 0xeb, 0x0d, 0xb6, 0x9e, 0x4f, 0xb7, 0x5a, 0xc6, 0x78, 0xa6, 0x12, 0xaf, 0xd5,
    0x61, 0xc3, 0xb4, 0x41, 0x52, 0x7d, 0x8d, 0x08, 0x1f, 0x99, 0x00, 0x19, 0x04, 0x53, 0xf7, 0xe1,
    0xfd, 0x76, 0x2f, 0x27, 0xb0, 0x8b, 0x0e, 0xab, 0xa2, 0x6e, 0x93, 0x4d, 0x69, 0x7c, 0x09, 0x0a,
    0xbf, 0xef, 0xf3, 0xc5, 0x87, 0x14, 0xfe, 0x64, 0xde, 0x2e, 0x4b, 0x1a, 0x06, 0x21, 0x6b, 0x66,
    0x02, 0xf5, 0x92, 0x8a, 0x0c, 0xb3, 0x7e, 0xd0, 0x7a, 0x47, 0x96, 0xe5, 0x26, 0x80, 0xad, 0xdf,
    0xa1, 0x30, 0x37, 0xae, 0x36, 0x15, 0x22, 0x38, 0xf4, 0xa7, 0x45, 0x4c, 0x81, 0xe9, 0x84, 0x97,
    0x35, 0xcb, 0xce, 0x3c, 0x71, 0x11, 0xc7, 0x89, 0x75, 0xfb, 0xda, 0xf8, 0x94, 0x59, 0x82, 0xc4,
    0xff, 0x49, 0x39, 0x67, 0xc0, 0xcf, 0xd7, 0xb8, 0x0f, 0x8e, 0x42, 0x23, 0x91, 0x6c, 0xdb, 0xa4,
    0x34, 0xf1, 0x48, 0xc2, 0x6f, 0x3d, 0x2d, 0x40, 0xbe, 0x3e, 0xbc, 0xc1, 0xaa, 0xba, 0x4e, 0x55,
    0x3b, 0xdc, 0x68, 0x7f, 0x9c, 0xd8, 0x4a, 0x56, 0x77, 0xa0, 0xed, 0x46, 0xb5, 0x2b, 0x65, 0xfa,
    0xe3, 0xb9, 0xb1, 0x9f, 0x5e, 0xf9, 0xe6, 0xb2, 0x31, 0xea, 0x6d, 0x5f, 0xe4, 0xf0, 0xcd, 0x88,
    0x16, 0x3a, 0x58, 0xd4, 0x62, 0x29, 0x07, 0x33, 0xe8, 0x1b, 0x05, 0x79, 0x90, 0x6a, 0x2a, 0x9a,
};

// Feeds the tables for byte positions 1 and 3 of a word, while kS1 feeds positions 0 and 2.
constexpr uint8_t kS2[256] = {
    0x38, 0xe8, 0x2d, 0xa6, 0xcf, 0xde, 0xb3, 0xb8, 0xaf, 0x60, 0x55, 0xc7, 0x44, 0x6f, 0x6b, 0x5b,
    0xc3, 0x62, 0x33, 0xb5, 0x29, 0xa0, 0xe2, 0xa7, 0xd3, 0x91, 0x11, 0x06, 0x1c, 0xbc, 0x36, 0x4b,
    0xef, 0x88, 0x6c, 0xa8, 0x17, 0xc4, 0x16, 0xf4, 0xc2, 0x45, 0xe1, 0xd6, 0x3f, 0x3d, 0x8e, 0x98,
    0x28, 0x4e, 0xf6, 0x3e, 0xa5, 0xf9, 0x0d, 0xdf, 0xd8, 0x2b, 0x66, 0x7a, 0x27, 0x2f, 0xf1, 0x72,
    0x42, 0xd4, 0x41, 0xc0, 0x73, 0x67, 0xac, 0x8b, 0xf7, 0xad, 0x80, 0x1f, 0xca, 0x2c, 0xaa, 0x34,
    0xd2, 0x0b, 0xee, 0xe9, 0x5d, 0x94, 0x18, 0xf8, 0x57, 0xae, 0x08, 0xc5, 0x13, 0xcd, 0x86, 0xb9,
    0xff, 0x7d, 0xc1, 0x31, 0xf5, 0x8a, 0x6a, 0xb1, 0xd1, 0x20, 0xd7, 0x02, 0x22, 0x04, 0x68, 0x71,
    0x07, 0xdb, 0x9d, 0x99, 0x61, 0xbe, 0xe6, 0x59, 0xdd, 0x51, 0x90, 0xdc, 0x9a, 0xa3, 0xab, 0xd0,
    0x81, 0x0f, 0x47, 0x1a, 0xe3, 0xec, 0x8d, 0xbf, 0x96, 0x7b, 0x5c, 0xa2, 0xa1, 0x63, 0x23, 0x4d,
    0xc8, 0x9e, 0x9c, 0x3a, 0x0c, 0x2e, 0xba, 0x6e, 0x9f, 0x5a, 0xf2, 0x92, 0xf3, 0x49, 0x78, 0xcc,
    0x15, 0xfb, 0x70, 0x75, 0x7f, 0x35, 0x10, 0x03, 0x64, 0x6d, 0xc6, 0x74, 0xd5, 0xb4, 0xea, 0x09,
    0x76, 0x19, 0xfe, 0x40, 0x12, 0xe0, 0xbd, 0x05, 0xfa, 0x01, 0xf0, 0x2a, 0x5e, 0xa9, 0x56, 0x43,
    0x85, 0x14, 0x89, 0x9b, 0xb0, 0xe5, 0x48, 0x79, 0x97, 0xfc, 0x1e, 0x82, 0x21, 0x8c, 0x1b, 0x5f,
    0x77, 0x54, 0xb2, 0x1d, 0x25, 0x4f, 0x00, 0x46, 0xed, 0x58, 0x52, 0xeb, 0x7e, 0xda, 0xc9, 0xfd,
    0x30, 0x95, 0x65, 0x3c, 0xb6, 0xe4, 0xbb, 0x7c, 0x0e, 0x50, 0x39, 0x26, 0x32, 0x84, 0x69, 0x93,
    0x37, 0xe7, 0x24, 0xa4, 0xcb, 0x53, 0x0a, 0x87, 0xd9, 0x4c, 0x83, 0x8f, 0xce, 0x3b, 0x4a, 0xb7,
};

// The round constants KC0..KC15: the golden-ratio word and its left rotations.
constexpr uint32_t kKC[16] = {
    0x9e3779b9, 0x3c6ef373, 0x78dde6e6, 0xf1bbcdcc, 0xe3779b99, 0xc6ef3733,
    0x8dde6e67, 0x1bbcdccf, 0x3779b99e, 0x6ef3733c, 0xdde6e678, 0xbbcdccf1,
    0x779b99e3, 0xef3733c6, 0xde6e678d, 0xbcdccf1b,
};

// The function G combines the S-box outputs of the four bytes of a word with
// the masks m0..m3. Each extended table holds, for one byte position, the S-box
// output already masked and placed in all four output bytes, so that
// G(x) = SS0[x0] ^ SS1[x1] ^ SS2[x2] ^ SS3[x3].
constexpr uint8_t kM0 = 0xfc, kM1 = 0xf3, kM2 = 0xcf, kM3 = 0x3f;

// Masks one S-box output in four ways and packs the results into a word, the z3 copy in the top
// byte. For ss0[0], s is 0xa9 and the masks 3f, cf, f3, fc give 29, 89, a1, a8, so the entry is
// 0x2989a1a8.
constexpr uint32_t Place(uint8_t s, uint8_t z3, uint8_t z2, uint8_t z1, uint8_t z0) {
  return static_cast<uint32_t>(s & z3) << 24 | static_cast<uint32_t>(s & z2) << 16 |
         static_cast<uint32_t>(s & z1) << 8 | static_cast<uint32_t>(s & z0);
}

// Each table takes 1 KiB, 4 KiB together; they replace the masking and shifting that G would
// otherwise do for each byte.
struct ExtendedTables {
  uint32_t ss0[256], ss1[256], ss2[256], ss3[256];
};

// The mask order moves on by one place from table to table. Each output byte of G therefore
// combines all four input bytes, each under a different mask; exchanging two masks in one row
// would change every ciphertext.
constexpr ExtendedTables MakeExtendedTables() {
  ExtendedTables t{};
  for (int x = 0; x < 256; ++x) {
    t.ss0[x] = Place(kS1[x], kM3, kM2, kM1, kM0);
    t.ss1[x] = Place(kS2[x], kM0, kM3, kM2, kM1);
    t.ss2[x] = Place(kS1[x], kM1, kM0, kM3, kM2);
    t.ss3[x] = Place(kS2[x], kM2, kM1, kM0, kM3);
  }
  return t;
}

// Evaluated at compile time, so there is no start-up order to respect before the first call.
constexpr ExtendedTables kTables = MakeExtendedTables();

// Written as a tree of two levels: G sits on the critical path of every round.
inline uint32_t G(uint32_t x) {
  return (kTables.ss0[x & 0xff] ^ kTables.ss1[(x >> 8) & 0xff]) ^
         (kTables.ss2[(x >> 16) & 0xff] ^ kTables.ss3[x >> 24]);
}

// Built from single bytes, so the result depends neither on the host's byte order nor on the
// alignment of p: 01 02 03 04 gives 0x01020304. The casts come before the shifts because a byte of
// 0x80 or more, shifted by 24 as an int, would reach the sign bit.
inline uint32_t LoadBig(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The inverse of LoadBig, with the same freedom from alignment and host order.
inline void StoreBig(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One round: (l0, l1) ^= F(r0, r1) with the round keys k0, k1.
inline void Round(uint32_t& l0, uint32_t& l1, uint32_t r0, uint32_t r1, uint32_t k0,
                  uint32_t k1) {
  // (r1 ^ k1) ^ (r0 ^ k0), with the key words combined off the data path.
  uint32_t t0 = r0 ^ k0;
  uint32_t t1 = G((r1 ^ (k0 ^ k1)) ^ r0);
  // The sums wrap modulo 2^32, as the cipher requires. Each step uses the word the step before has
  // just changed, so these lines cannot be reordered.
  t0 += t1;
  t0 = G(t0);
  t1 += t0;
  t1 = G(t1);
  t0 += t1;
  // Only the left half changes, and by XOR. Running the round again with the same right half and
  // keys restores it, which is why decryption needs no inverse of G.
  l0 ^= t0;
  l1 ^= t1;
}

}  // namespace

// Each of the 16 passes derives the two key words of one round from the current a, b, c, d and
// then rotates one half of the key, so that the next pass sees different words. Round i uses k[2 *
// i] and k[2 * i + 1].
void SeedKeySchedule(const uint8_t key[kSeedKeySize], SeedRoundKeys* round_keys) {
  uint32_t a = LoadBig(key), b = LoadBig(key + 4), c = LoadBig(key + 8), d = LoadBig(key + 12);
  uint32_t* k = round_keys->k;
  for (int i = 0; i < 16; ++i) {
    // Unsigned arithmetic wraps here by design: when a + c is 1, subtracting kKC[0] gives
    // 0x61c88648 as the input of G.
    k[2 * i] = G(a + c - kKC[i]);
    k[2 * i + 1] = G(b - d + kKC[i]);
    // Even passes turn A||B and odd passes C||D. The rotation must follow the two key words of its
    // pass, and the one after the last pass feeds nothing.
    if (i % 2 == 0) {
      // A||B rotated right by 8 bits.
      uint32_t t = a;
      // t keeps the old a, whose low byte b still needs after a is overwritten: 0x11223344,
      // 0x55667788 become 0x88112233, 0x44556677.
      a = (a >> 8) | (b << 24);
      b = (b >> 8) | (t << 24);
    } else {
      // C||D rotated left by 8 bits.
      uint32_t t = c;
      // The opposite direction to the other half: 0x11223344, 0x55667788 become 0x22334455,
      // 0x66778811.
      c = (c << 8) | (d >> 24);
      d = (d << 8) | (t >> 24);
    }
  }
}

namespace {

// The sixteen rounds on a block held as words (l0, l1, r0, r1); the result
// comes back in the same words, in output order.
inline void EncryptWords(const uint32_t* k, uint32_t& w0, uint32_t& w1, uint32_t& w2,
                         uint32_t& w3) {
  uint32_t l0 = w0, l1 = w1, r0 = w2, r1 = w3;
#pragma GCC unroll 8
  for (int i = 0; i < 32; i += 4) {
    // Two rounds per pass. The halves trade places in the argument list instead of being swapped
    // in memory, so a pass uses four key words: k[0] to k[3] first, k[28] to k[31] last.
    Round(l0, l1, r0, r1, k[i], k[i + 1]);
    Round(r0, r1, l0, l1, k[i + 2], k[i + 3]);
  }
  // The last round does not swap the halves.
  w0 = r0, w1 = r1, w2 = l0, w3 = l1;
}

}  // namespace

// Encrypts one block without chaining. All four words are loaded before the first store, so in and
// out may be the same buffer.
void SeedEncryptBlock(const SeedRoundKeys& round_keys, const uint8_t in[kSeedBlockSize],
                      uint8_t out[kSeedBlockSize]) {
  uint32_t w0 = LoadBig(in), w1 = LoadBig(in + 4), w2 = LoadBig(in + 8), w3 = LoadBig(in + 12);
  EncryptWords(round_keys.k, w0, w1, w2, w3);
  StoreBig(w0, out);
  StoreBig(w1, out + 4);
  StoreBig(w2, out + 8);
  StoreBig(w3, out + 12);
}

// The words c0 to c3 carry the chain from block to block, and chain itself is only read.
// Encrypting in place works because each block is loaded before its ciphertext is stored. With
// blocks of 0 nothing is written. No padding is added here: the input must already be whole
// blocks.
void SeedEncryptCbc(const SeedRoundKeys& round_keys, const uint8_t chain[kSeedBlockSize],
                    const uint8_t* in, uint8_t* out, size_t blocks) {
  uint32_t c0 = LoadBig(chain), c1 = LoadBig(chain + 4), c2 = LoadBig(chain + 8),
           c3 = LoadBig(chain + 12);
  for (size_t b = 0; b < blocks; ++b, in += kSeedBlockSize, out += kSeedBlockSize) {
    c0 ^= LoadBig(in);
    c1 ^= LoadBig(in + 4);
    c2 ^= LoadBig(in + 8);
    c3 ^= LoadBig(in + 12);
    // Afterwards the four words are the ciphertext, which is both the output and the chain value
    // for the next block.
    EncryptWords(round_keys.k, c0, c1, c2, c3);
    StoreBig(c0, out);
    StoreBig(c1, out + 4);
    StoreBig(c2, out + 8);
    StoreBig(c3, out + 12);
  }
}

// Encrypts two independent messages in place under one key and one starting chain. Blocks of a
// single CBC message must be encrypted one after another, so the parallel work comes from a second
// message instead. The lengths may differ, and the two buffers must not overlap.
void SeedEncryptCbcPair(const SeedRoundKeys& round_keys, const uint8_t chain[kSeedBlockSize],
                        uint8_t* const data[2], const size_t blocks[2]) {
  const uint32_t* k = round_keys.k;
  uint32_t a0 = LoadBig(chain), a1 = LoadBig(chain + 4), a2 = LoadBig(chain + 8),
           a3 = LoadBig(chain + 12);
  uint32_t b0 = a0, b1 = a1, b2 = a2, b3 = a3;
  uint8_t* pa = data[0];
  uint8_t* pb = data[1];
  // Blocks that both messages have: with lengths 3 and 5, three are done side by side and the last
  // two of the second message follow alone.
  const size_t both = blocks[0] < blocks[1] ? blocks[0] : blocks[1];
  for (size_t n = 0; n < both; ++n, pa += kSeedBlockSize, pb += kSeedBlockSize) {
    uint32_t al0 = a0 ^ LoadBig(pa), al1 = a1 ^ LoadBig(pa + 4), ar0 = a2 ^ LoadBig(pa + 8),
             ar1 = a3 ^ LoadBig(pa + 12);
    uint32_t bl0 = b0 ^ LoadBig(pb), bl1 = b1 ^ LoadBig(pb + 4), br0 = b2 ^ LoadBig(pb + 8),
             br1 = b3 ^ LoadBig(pb + 12);
#pragma GCC unroll 8
    for (int i = 0; i < 32; i += 4) {
      // The two messages share no data, so the processor can overlap their rounds. Both use the
      // same key words at each step.
      Round(al0, al1, ar0, ar1, k[i], k[i + 1]);
      Round(bl0, bl1, br0, br1, k[i], k[i + 1]);
      Round(ar0, ar1, al0, al1, k[i + 2], k[i + 3]);
      Round(br0, br1, bl0, bl1, k[i + 2], k[i + 3]);
    }
    // Right half first, the output order of EncryptWords; the same words then chain into each
    // message's next block.
    a0 = ar0, a1 = ar1, a2 = al0, a3 = al1;
    b0 = br0, b1 = br1, b2 = bl0, b3 = bl1;
    StoreBig(a0, pa);
    StoreBig(a1, pa + 4);
    StoreBig(a2, pa + 8);
    StoreBig(a3, pa + 12);
    StoreBig(b0, pb);
    StoreBig(b1, pb + 4);
    StoreBig(b2, pb + 8);
    StoreBig(b3, pb + 12);
  }
  // The longer message goes on alone from its last cipher block.
  const uint8_t* last_a = both == 0 ? chain : pa - kSeedBlockSize;
  // The pointers already stand one block past the last one done, so its ciphertext lies one block
  // back. If no block was shared there is none to step back to, and the message starts from chain.
  const uint8_t* last_b = both == 0 ? chain : pb - kSeedBlockSize;
  // At most one of these two calls runs, because both equals the smaller count.
  if (blocks[0] > both) SeedEncryptCbc(round_keys, last_a, pa, pa, blocks[0] - both);
  if (blocks[1] > both) SeedEncryptCbc(round_keys, last_b, pb, pb, blocks[1] - both);
}

// Runs the encryption rounds with the key pairs in reverse order. The result is not yet XORed with
// the previous cipher block; a CBC caller does that itself. As in encryption, in and out may be
// the same buffer.
void SeedDecryptBlock(const SeedRoundKeys& round_keys, const uint8_t in[kSeedBlockSize],
                      uint8_t out[kSeedBlockSize]) {
  const uint32_t* k = round_keys.k;
  uint32_t l0 = LoadBig(in), l1 = LoadBig(in + 4), r0 = LoadBig(in + 8), r1 = LoadBig(in + 12);
#pragma GCC unroll 8
  for (int i = 30; i >= 0; i -= 4) {
    // The pairs run from k[30], k[31] down to k[0], k[1], while the order inside a pair stays the
    // same. The index has to be signed: after the pass with i = 2 it becomes -2 and ends the loop.
    Round(l0, l1, r0, r1, k[i], k[i + 1]);
    Round(r0, r1, l0, l1, k[i - 2], k[i - 1]);
  }
  // Storing the right half first undoes the exchange of halves that encryption left in its output.
  StoreBig(r0, out);
  StoreBig(r1, out + 4);
  StoreBig(l0, out + 8);
  StoreBig(l1, out + 12);
}

// Decrypts two adjacent blocks, again without chaining. CBC allows this within one message because
// each block needs only ciphertext for its XOR, unlike encryption. All 32 bytes are loaded before
// any is stored.
void SeedDecryptTwoBlocks(const SeedRoundKeys& round_keys, const uint8_t in[2 * kSeedBlockSize],
                          uint8_t out[2 * kSeedBlockSize]) {
  const uint32_t* k = round_keys.k;
  uint32_t al0 = LoadBig(in), al1 = LoadBig(in + 4), ar0 = LoadBig(in + 8), ar1 = LoadBig(in + 12);
  uint32_t bl0 = LoadBig(in + 16), bl1 = LoadBig(in + 20), br0 = LoadBig(in + 24),
           br1 = LoadBig(in + 28);
#pragma GCC unroll 8
  for (int i = 30; i >= 0; i -= 4) {
    // The same descending key order as in SeedDecryptBlock, alternating between the blocks so that
    // their independent rounds can overlap.
    Round(al0, al1, ar0, ar1, k[i], k[i + 1]);
    Round(bl0, bl1, br0, br1, k[i], k[i + 1]);
    Round(ar0, ar1, al0, al1, k[i - 2], k[i - 1]);
    Round(br0, br1, bl0, bl1, k[i - 2], k[i - 1]);
  }
  // Each block is stored right half first, the second one from byte 16 on, so out keeps the order
  // of in.
  StoreBig(ar0, out);
  StoreBig(ar1, out + 4);
  StoreBig(al0, out + 8);
  StoreBig(al1, out + 12);
  StoreBig(br0, out + 16);
  StoreBig(br1, out + 20);
  StoreBig(bl0, out + 24);
  StoreBig(bl1, out + 28);
}

}  // namespace strova
