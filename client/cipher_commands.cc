/*
 * Each subcommand parses into its own CipherOptions. Its callback runs after its arguments are
 * parsed, sets the key on the shared cipher module and converts the one text. Results go to stdout
 * and complaints to stderr, so the output can be piped. A failure leaves as CLI::RuntimeError(1),
 * which passes up through the parse call.
 */
#include "client/cipher_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "wire/cipher_process.h"

namespace strova {
namespace {

struct CipherOptions {
  std::string key_value;
  std::string input;
};

// CLI11 writes through the reference to key_value while parsing, so `options` must live until
// then. The environment variable also satisfies required().
void AddKeyValueOption(CLI::App* command, CipherOptions* options) {
  command
      ->add_option("--key-value", options->key_value,
                   "CipherKeyValue of the server (the same value the server is configured with)")
      ->envname("STROVA2_KEY_VALUE")
      ->required();
}

// Sets up the cipher module with the key formed from the key value.
CCipherProcess* CipherFor(const std::string& key_value) {
  CCipherProcess* cipher = CCipherProcess::GetInstance();
  if (cipher == nullptr || !cipher->SetKey(FormatCipherKeyText(key_value))) {
    std::fprintf(stderr, "strova2: the cipher module could not be set up\n");
    throw CLI::RuntimeError(1);
  }
  return cipher;
}

void RunEncode(const CipherOptions& options) {
  const std::string token = CipherFor(options.key_value)->EncodeText(options.input);
  // An empty result is the only sign of failure here, hence a message that lists several causes.
  if (token.empty()) {
    std::fprintf(stderr, "strova2: nothing to encode: the text is empty, too long or not UTF-8\n");
    throw CLI::RuntimeError(1);
  }
  std::printf("%s\n", token.c_str());
}

void RunDecode(const CipherOptions& options) {
  const std::string text = CipherFor(options.key_value)->DecodeText(options.input);
  if (text.empty()) {
    std::fprintf(stderr, "strova2: the token does not decode with this key value\n");
    throw CLI::RuntimeError(1);
  }
  // Written by size, so a zero byte inside the text does not end the output early as %s would.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

void AddCipherCommands(CLI::App* app) {
  // The callback's copy of the shared_ptr keeps the options alive after this function returns.
  auto encode_options = std::make_shared<CipherOptions>();
  CLI::App* encode = app->add_subcommand("encode", "Print the token of a text");
  AddKeyValueOption(encode, encode_options.get());
  encode->add_option("TEXT", encode_options->input, "Text to encode (UTF-8)")->required();
  encode->callback([encode_options] { RunEncode(*encode_options); });

  auto decode_options = std::make_shared<CipherOptions>();
  CLI::App* decode = app->add_subcommand("decode", "Print the text of a token");
  AddKeyValueOption(decode, decode_options.get());
  decode->add_option("TOKEN", decode_options->input, "Token to decode")->required();
  decode->callback([decode_options] { RunDecode(*decode_options); });
}

}  // namespace strova
