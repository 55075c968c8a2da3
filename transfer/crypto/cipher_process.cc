#include "transfer/crypto/cipher_process.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/singleton.h"
#include "transfer/crypto/seed.h"
#include "platform/text.h"

namespace strova {
namespace {

const uint8_t* IvBytes() { return reinterpret_cast<const uint8_t*>(kCipherIv); }

inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  a0 ^= b0;
  a1 ^= b1;
  std::memcpy(dst, &a0, 8);
  std::memcpy(dst + 8, &a1, 8);
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A text handed to the module ends at its first zero byte.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

CCipherProcess::CCipherProcess() = default;
CCipherProcess::~CCipherProcess() = default;

CCipherProcess* CCipherProcess::GetInstance() { return CSingletoneT<CCipherProcess>::GetInstance(); }

bool CCipherProcess::SetKey(std::string_view key_text) {
  if (key_text.size() < sizeof(KeyText::bytes)) return false;
  try {
    auto key = std::make_unique<KeyText>();
    std::memcpy(key->bytes, key_text.data(), sizeof(key->bytes));
    SeedKeySchedule(key->bytes, &key->round_keys);
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_keys.push_back(std::move(key));
    m_pKey.store(m_keys.back().get(), std::memory_order_release);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CCipherProcess::Encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>* cipher) const {
  const KeyText* key = m_pKey.load(std::memory_order_acquire);
  if (key == nullptr) return false;
  const SeedRoundKeys& round_keys = key->round_keys;

  const size_t full_blocks = plain.size() / kSeedBlockSize;
  const size_t rest = plain.size() % kSeedBlockSize;
  cipher->resize((full_blocks + 1) * kSeedBlockSize);
  uint8_t* out = cipher->data();
  SeedEncryptCbc(round_keys, IvBytes(), plain.data(), out, full_blocks);
  // The last block carries 1 to 16 bytes of padding, each the padding length.
  uint8_t last[kSeedBlockSize];
  if (rest > 0) std::memcpy(last, plain.data() + full_blocks * kSeedBlockSize, rest);
  std::memset(last + rest, static_cast<int>(kSeedBlockSize - rest), kSeedBlockSize - rest);
  const uint8_t* chain = full_blocks == 0 ? IvBytes() : out + (full_blocks - 1) * kSeedBlockSize;
  SeedEncryptCbc(round_keys, chain, last, out + full_blocks * kSeedBlockSize, 1);
  return true;
}

bool CCipherProcess::DecryptInPlace(uint8_t* data, size_t size, size_t* plain_size) const {
  // Data of no whole block never comes from a peer; refusing it keeps every
  // read inside the data.
  if (size == 0 || size % kSeedBlockSize != 0) return false;
  const KeyText* key = m_pKey.load(std::memory_order_acquire);
  if (key == nullptr) return false;
  const SeedRoundKeys& round_keys = key->round_keys;

  // The last block first: a bad padding byte ends the call before the rest is
  // decrypted. Only that byte is examined as padding.
  uint8_t blocks[2 * kSeedBlockSize];
  size_t end = size - kSeedBlockSize;
  SeedDecryptBlock(round_keys, data + end, blocks);
  XorBlock(data + end, blocks, end == 0 ? IvBytes() : data + end - kSeedBlockSize);
  const uint8_t pad = data[size - 1];
  if (pad < 1 || pad > kSeedBlockSize) return false;
  *plain_size = size - pad;

  // Then the rest from the back, two blocks at a time, so that the block before
  // each pair is still ciphertext when it is needed for chaining.
  while (end >= 2 * kSeedBlockSize) {
    const size_t first = end - 2 * kSeedBlockSize;
    SeedDecryptTwoBlocks(round_keys, data + first, blocks);
    XorBlock(data + first + kSeedBlockSize, blocks + kSeedBlockSize, data + first);
    XorBlock(data + first, blocks, first == 0 ? IvBytes() : data + first - kSeedBlockSize);
    end = first;
  }
  if (end == kSeedBlockSize) {
    SeedDecryptBlock(round_keys, data, blocks);
    XorBlock(data, blocks, IvBytes());
  }
  return true;
}

bool CCipherProcess::Decrypt(std::span<const uint8_t> cipher, std::vector<uint8_t>* plain) const {
  if (cipher.empty()) return false;
  std::vector<uint8_t> work(cipher.begin(), cipher.end());
  size_t plain_size = 0;
  if (!DecryptInPlace(work.data(), work.size(), &plain_size)) return false;
  work.resize(plain_size);
  *plain = std::move(work);
  return true;
}

std::string CCipherProcess::EncodeText(std::string_view text) const {
  text = UpToZero(text);
  if (text.empty() || text.size() >= kCipherStagingSize || !IsValidUtf8(text)) return {};
  try {
    std::vector<uint8_t> cipher;
    if (!Encrypt(AsBytes(text), &cipher)) return {};
    return Base64Encode(cipher);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string CCipherProcess::DecodeText(std::string_view token) const {
  token = UpToZero(token);
  if (token.empty() || token.size() >= kCipherStagingSize) return {};
  try {
    std::vector<uint8_t> data;
    if (!Base64Decode(token, &data)) return {};
    size_t plain_size = 0;
    if (!DecryptInPlace(data.data(), data.size(), &plain_size)) return {};
    // A token below the staging size never yields more UTF-16 units than the
    // wide staging buffer holds, so only the encoding needs checking.
    std::string_view text =
        UpToZero(std::string_view(reinterpret_cast<const char*>(data.data()), plain_size));
    if (!IsValidUtf8(text)) return {};
    return std::string(text);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string FormatCipherKeyText(std::string_view key_value) {
  size_t i = 0;
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < key_value.size() && is_space(key_value[i])) ++i;
  bool negative = false;
  if (i < key_value.size() && (key_value[i] == '+' || key_value[i] == '-')) {
    negative = key_value[i] == '-';
    ++i;
  }
  // Out-of-range values saturate, as strtol's do with a 32-bit long.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < key_value.size() && key_value[i] >= '0' && key_value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (key_value[i] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  const int32_t value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  char text[32];
  std::snprintf(text, sizeof(text), "%16d", value);
  return text;
}

}  // namespace strova
