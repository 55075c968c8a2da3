// Tokens per second of the cipher module beside OpenSSL's SEED-CBC (legacy
// provider) plus base64, with the key set up on every call in both, for a
// command line and a 1 KiB text.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "wire/cipher_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same work as EncodeText and DecodeText, done with OpenSSL.
class OpenSslCodec {
 public:
  // The default provider is loaded explicitly because loading any provider by hand stops OpenSSL
  // from loading it by itself. A failed load is not checked here; it shows up as a null cipher_,
  // which ok() reports.
  OpenSslCodec(const std::string& key_text) : key_(key_text) {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    cipher_ = EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
  }
  ~OpenSslCodec() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  // Must hold before Encode or Decode is called, as neither checks the cipher or the context.
  bool ok() const { return cipher_ != nullptr && ctx_ != nullptr; }

  std::string Encode(const std::string& text) {
    // CBC padding adds 1 to 16 bytes, so 40 bytes of text become 48 and 1024 become 1040; 16 spare
    // bytes cover the worst case.
    std::vector<unsigned char> buffer(text.size() + 16);
    int n = 0, tail = 0;
    // The context is reused between calls, and this init resets its chaining state, so each token
    // starts again from the same IV.
    EVP_EncryptInit_ex(ctx_, cipher_, nullptr, Key(), Iv());
    EVP_EncryptUpdate(ctx_, buffer.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx_, buffer.data() + n, &tail);
    // Base64 turns each started group of 3 bytes into 4 characters: 48 bytes give 64. The extra
    // byte is for the terminating NUL that EVP_EncodeBlock writes, and the resize to its return
    // value cuts it off again.
    std::string token(4 * ((n + tail + 2) / 3) + 1, '\0');
    token.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(token.data()), buffer.data(),
                                 n + tail));
    return token;
  }

  // Reverses Encode. Malformed base64 and bad padding both yield an empty string, which the caller
  // sees as a mismatch with its non-empty text.
  std::string Decode(const std::string& token) {
    std::vector<unsigned char> data(token.size() / 4 * 3 + 3);
    int size = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(token.data()),
                               static_cast<int>(token.size()));
    if (size < 0) return {};
    // EVP_DecodeBlock counts padding characters as decoded zero bytes. A 1040-byte ciphertext has
    // a 1388-character token ending in one "=", which decodes to 1041; taking 1 off restores the
    // multiple of 16 that decryption needs.
    size -= token.ends_with("==") ? 2 : token.ends_with("=") ? 1 : 0;
    std::vector<unsigned char> plain(size + 16);
    int n = 0, tail = 0;
    EVP_DecryptInit_ex(ctx_, cipher_, nullptr, Key(), Iv());
    EVP_DecryptUpdate(ctx_, plain.data(), &n, data.data(), size);
    // The final step checks and strips the padding, so n + tail is the length of the original
    // text.
    if (EVP_DecryptFinal_ex(ctx_, plain.data() + n, &tail) != 1) return {};
    return std::string(reinterpret_cast<const char*>(plain.data()), n + tail);
  }

 private:
  const unsigned char* Key() const { return reinterpret_cast<const unsigned char*>(key_.data()); }
  // The IV is the cipher module's own constant; with a shared key and IV both codecs must produce
  // identical tokens, which main relies on.
  static const unsigned char* Iv() {
    return reinterpret_cast<const unsigned char*>(strova::kCipherIv);
  }

  std::string key_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Calls `op` for about a second and returns calls per second. The results'
// sizes are summed so the work cannot be dropped.
template <typename Op>
double PerSecond(Op op, size_t* sink) {
  // The clock is read once per 256 calls, so its cost hardly counts, and a run overshoots the
  // budget by at most one batch. The rate is taken from the time really elapsed, not from the
  // budget.
  const auto budget = std::chrono::milliseconds(700);
  size_t calls = 0;
  const auto start = Clock::now();
  Clock::duration elapsed{};
  do {
    for (int i = 0; i < 256; ++i) *sink += op().size();
    calls += 256;
    elapsed = Clock::now() - start;
  } while (elapsed < budget);
  return calls / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main() {
  const std::string key_text = strova::FormatCipherKeyText("12345");
  strova::CCipherProcess cipher;
  cipher.SetKey(key_text);
  OpenSslCodec openssl(key_text);
  if (!openssl.ok()) {
    std::fprintf(stderr, "cipher_bench: OpenSSL's SEED-CBC (legacy provider) is not available\n");
    return 1;
  }

  std::string command = "RETR /projects/2026/plan-final-v3.docx";
  // Pads the 38 characters with two 'x' to reach the size named in the table.
  command.resize(40, 'x');
  std::string kib;
  while (kib.size() < 1024) kib += "drwxr-xr-x 1 owner group 4096 Dec 18 13:40 folder name ";
  // The 55-character entry is appended 19 times, giving 1045, and the surplus is cut.
  kib.resize(1024);

  struct Case {
    const char* name;
    const std::string* text;
  } cases[] = {{"40-byte command line", &command}, {"1 KiB text", &kib}};

  size_t sink = 0;
  std::printf("%-22s %-7s %14s %14s %7s\n", "text", "op", "strova tok/s", "openssl tok/s", "ratio");
  for (const Case& c : cases) {
    const std::string token = cipher.EncodeText(*c.text);
    // Runs before any timing: equal tokens and both round trips show that the two sides do the
    // same work, without which the ratio would mean nothing.
    if (token != openssl.Encode(*c.text) || cipher.DecodeText(token) != *c.text ||
        openssl.Decode(token) != *c.text) {
      std::fprintf(stderr, "cipher_bench: the two codecs disagree on the %s\n", c.name);
      return 1;
    }
    const double enc_ours = PerSecond([&] { return cipher.EncodeText(*c.text); }, &sink);
    const double enc_theirs = PerSecond([&] { return openssl.Encode(*c.text); }, &sink);
    const double dec_ours = PerSecond([&] { return cipher.DecodeText(token); }, &sink);
    const double dec_theirs = PerSecond([&] { return openssl.Decode(token); }, &sink);
    std::printf("%-22s %-7s %14.0f %14.0f %6.2fx\n", c.name, "encode", enc_ours, enc_theirs,
                enc_ours / enc_theirs);
    std::printf("%-22s %-7s %14.0f %14.0f %6.2fx\n", c.name, "decode", dec_ours, dec_theirs,
                dec_ours / dec_theirs);
  }
  // A listing's lines go through EncodeTexts in batches; beside one call per
  // line it shows what encrypting two chains side by side gains.
  std::vector<std::string> lines;
  // Numbers 1000 to 1063 keep all lines the same length.
  for (int i = 0; i < 64; ++i) {
    lines.push_back("-r-------- n 1 ftp ftp        1048576 Dec 18 2026 13:40 report-" +
                    std::to_string(1000 + i) + ".docx");
  }
  std::vector<std::string> tokens;
  // One call handles 64 lines, so calls per second times 64 gives lines per second. Both lambdas
  // return a copy of tokens, so that cost weighs on both sides alike.
  const double batch = 64 * PerSecond([&] {
    cipher.EncodeTexts(lines, &tokens);
    return tokens;
  }, &sink);
  const double single = 64 * PerSecond([&] {
    // Without the clear, tokens would grow with every call and the copy returned would get ever
    // slower.
    tokens.clear();
    for (const std::string& line : lines) tokens.push_back(cipher.EncodeText(line));
    return tokens;
  }, &sink);
  std::printf("%-22s %-7s %14.0f %14.0f %6.2fx\n", "listing lines x64", "batch", batch, single,
              batch / single);
  // Printing a value derived from sink makes the summed sizes part of the output, so the measured
  // calls have a visible use.
  std::printf("(ratio = strova / openssl, or batch / one call per line; one thread; checksum %zu)\n",
              sink % 1000);
  return 0;
}
