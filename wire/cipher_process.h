// CCipherProcess: the cipher module of the command channel and of the data
// servers' hand-shake. Turns a text into a token (its UTF-8 bytes encrypted
// with SEED-CBC under the process key and the fixed vector, PKCS#7 padding,
// base64) and a token back into text. One key for the whole process, formed
// at start-up from the CipherKeyValue setting and shared with the clients.
//
// After the key is set the object holds no per-call state: round keys and
// buffers live in each call, so any number of threads encode and decode at
// once without a lock. Reach the process-wide object through GetInstance.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/seed.h"

namespace strova {

// Texts and tokens must stay below this many bytes (the staging size of the
// channel's conversions); longer ones are refused.
constexpr size_t kCipherStagingSize = 0x80000;

// The fixed initialisation vector of every message; nothing of it is sent.
inline constexpr char kCipherIv[] = "7391048265937150";

// The setting the key is formed from, in the service key.
inline constexpr char kCipherKeySetting[] = "CipherKeyValue";

class CCipherProcess {
 public:
  CCipherProcess();
  ~CCipherProcess();
  CCipherProcess(const CCipherProcess&) = delete;
  CCipherProcess& operator=(const CCipherProcess&) = delete;

  // The process-wide instance, created on first use; null only when it could
  // not be allocated.
  static CCipherProcess* GetInstance();

  // Sets the key text: its first 16 characters are the SEED key bytes in
  // order. False (key unchanged) when fewer than 16 characters are given.
  // Meant for start-up; calls running on other threads meanwhile finish with
  // the key they started with.
  bool SetKey(std::string_view key_text);

  // Reads CipherKeyValue from the service key and sets the key formed from it
  // (FormatCipherKeyText). False, with a service log line naming the setting,
  // when the setting is missing or empty.
  bool InitCipherKey();

  // Encrypts `plain` with PKCS#7 padding into *cipher (a positive multiple of
  // 16 bytes, always longer than the input). False when no key is set.
  bool Encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>* cipher) const;

  // Decrypts `cipher` into *plain without the padding. Only the last byte is
  // checked as padding: it must be 1 to 16. False when no key is set, when the
  // input is not a positive multiple of 16 bytes, or when the padding byte is
  // out of range.
  bool Decrypt(std::span<const uint8_t> cipher, std::vector<uint8_t>* plain) const;

  // The token of a UTF-8 text, which ends at its first zero byte. Empty for an
  // empty text and on any failure: no key, text not UTF-8, text of
  // kCipherStagingSize bytes or more. Two calls with the same text and key give
  // the same token.
  std::string EncodeText(std::string_view text) const;

  // The tokens of many texts at once, (*tokens)[i] as EncodeText(texts[i])
  // gives it; two texts are encrypted side by side, which nearly doubles the
  // rate of a long run of short texts such as a listing.
  void EncodeTexts(const std::vector<std::string>& texts, std::vector<std::string>* tokens) const;

  // The UTF-8 text of a token (which ends at its first zero byte), cut at the
  // first zero byte of the plaintext. Empty on any failure: no key, empty or
  // oversized token, data that is not whole blocks, bad padding byte,
  // plaintext that is not UTF-8.
  std::string DecodeText(std::string_view token) const;

  // Base64 with the standard alphabet and "=" padding, no line breaks.
  static std::string Base64Encode(std::span<const uint8_t> data);

  // Lenient base64 decoding of a text that ends at its first zero byte: reads
  // max(1, length / 4) groups of four characters and ignores the rest; a
  // character outside the alphabet is not rejected but spoils the bytes of its
  // group; the last group gives one byte when its third character is "=", two
  // when its fourth is, else three. False when the text is shorter than one
  // group.
  static bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

 private:
  // A key and its round keys, scheduled once when the key is set.
  struct KeyText {
    uint8_t bytes[16];
    SeedRoundKeys round_keys;
  };

  // True when EncodeText would encrypt `text` (already cut at its zero byte).
  static bool IsEncodable(std::string_view text);
  // *padded becomes `plain` with its PKCS#7 padding, ready to be encrypted in
  // place.
  static void Pad(std::span<const uint8_t> plain, std::vector<uint8_t>* padded);

  // Decrypts `size` bytes in place; on success *plain_size is the length
  // without padding.
  bool DecryptInPlace(uint8_t* data, size_t size, size_t* plain_size) const;

  // The current key, read without a lock. Keys replaced by a later SetKey stay
  // allocated in m_keys until the object is destroyed, so a call that loaded
  // the old pointer never reads freed memory.
  std::atomic<const KeyText*> m_pKey{nullptr};
  std::mutex m_keyLock;  // serialises SetKey
  std::vector<std::unique_ptr<KeyText>> m_keys;
};

// The key text formed from a CipherKeyValue: the value read as a decimal number
// the way strtol does (leading white space, an optional sign, digits up to the
// first other character; 0 when there are none), held to the signed 32-bit
// range, then printed with "%16d" (right-aligned in 16 characters, so it
// always begins with at least five blanks, which are key bytes).
std::string FormatCipherKeyText(std::string_view key_value);

}  // namespace strova
