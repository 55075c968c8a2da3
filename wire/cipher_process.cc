#include "wire/cipher_process.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/singleton.h"
#include "wire/seed.h"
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

CCipherProcess* CCipherProcess::GetInstance() { return CSingletonT<CCipherProcess>::GetInstance(); }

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

void CCipherProcess::Pad(std::span<const uint8_t> plain, std::vector<uint8_t>* padded) {
  // The last block carries 1 to 16 bytes of padding, each the padding length.
  const size_t pad = kSeedBlockSize - plain.size() % kSeedBlockSize;
  padded->resize(plain.size() + pad);
  std::memcpy(padded->data(), plain.data(), plain.size());
  std::memset(padded->data() + plain.size(), static_cast<int>(pad), pad);
}

bool CCipherProcess::Encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>* cipher) const {
  const KeyText* key = m_pKey.load(std::memory_order_acquire);
  if (key == nullptr) return false;
  Pad(plain, cipher);
  SeedEncryptCbc(key->round_keys, IvBytes(), cipher->data(), cipher->data(),
                 cipher->size() / kSeedBlockSize);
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

bool CCipherProcess::IsEncodable(std::string_view text) {
  return !text.empty() && text.size() < kCipherStagingSize && IsValidUtf8(text);
}

std::string CCipherProcess::EncodeText(std::string_view text) const {
  text = UpToZero(text);
  if (!IsEncodable(text)) return {};
  try {
    std::vector<uint8_t> cipher;
    if (!Encrypt(AsBytes(text), &cipher)) return {};
    return Base64Encode(cipher);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void CCipherProcess::EncodeTexts(const std::vector<std::string>& texts,
                                 std::vector<std::string>* tokens) const {
  tokens->assign(texts.size(), std::string());
  const KeyText* key = m_pKey.load(std::memory_order_acquire);
  if (key == nullptr) return;
  try {
    // The encodable texts, padded, in pairs; a lone last one goes by itself.
    std::vector<size_t> which;
    std::vector<std::vector<uint8_t>> padded(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string_view text = UpToZero(texts[i]);
      if (!IsEncodable(text)) continue;
      Pad(AsBytes(text), &padded[i]);
      which.push_back(i);
    }
    size_t n = 0;
    for (; n + 1 < which.size(); n += 2) {
      std::vector<uint8_t>& a = padded[which[n]];
      std::vector<uint8_t>& b = padded[which[n + 1]];
      uint8_t* const data[2] = {a.data(), b.data()};
      const size_t blocks[2] = {a.size() / kSeedBlockSize, b.size() / kSeedBlockSize};
      SeedEncryptCbcPair(key->round_keys, IvBytes(), data, blocks);
    }
    if (n < which.size()) {
      std::vector<uint8_t>& a = padded[which[n]];
      SeedEncryptCbc(key->round_keys, IvBytes(), a.data(), a.data(), a.size() / kSeedBlockSize);
    }
    for (size_t i : which) (*tokens)[i] = Base64Encode(padded[i]);
  } catch (const std::bad_alloc&) {
    tokens->assign(texts.size(), std::string());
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
