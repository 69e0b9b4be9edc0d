// zarvic-encode: writes the stored form of one settings value, for installers that put an
// enciphered password (or other connection data) into a settings file. The clear value comes from
// standard input only, so it never shows in a process list or a shell history.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "config/pass_phrase.h"
#include "config/setting_encoder.h"

#ifndef ZARVIC_VERSION
#error "ZARVIC_VERSION must be defined by the build"
#endif

namespace zarvic {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kUsage =
    "Usage: zarvic-encode [--help | --version]\n"
    "\n"
    "Reads one clear settings value from standard input and prints its enciphered stored form,\n"
    "ready to be put into a zarvic settings file, for example:\n"
    "\n"
    "    printf '%s' 'secret' | zarvic-encode\n"
    "\n"
    "The whole of standard input is the value, except that one trailing line feed is dropped.\n"
    "The value is never taken from the command line, so that it does not show in a process list.\n"
    "\n"
    "The pass phrase is the build setting ZARVIC_PASSPHRASE; it must equal the one zarvic was\n"
    "built with, or zarvic decodes the stored value to other bytes.\n"
    "When the environment variable ZARVIC_PASSPHRASE_FILE names a file, the first line of that\n"
    "file is the pass phrase instead; zarvic must then run with the same file.\n"
    "\n"
    "Options:\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// Holds the clear value and overwrites every buffer it ever used, including the ones left behind
// when it grows, so no copy of the value stays in freed memory.
class ClearValue {
 public:
  ClearValue() = default;
  ClearValue(const ClearValue&) = delete;
  ClearValue& operator=(const ClearValue&) = delete;
  ~ClearValue() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  void Append(const char* data, std::size_t length) {
    if (size_ + length > bytes_.size()) {
      std::vector<char> larger(std::max(bytes_.size() * 2, size_ + length));
      std::memcpy(larger.data(), bytes_.data(), size_);
      OPENSSL_cleanse(bytes_.data(), bytes_.size());
      bytes_.swap(larger);
    }
    std::memcpy(bytes_.data() + size_, data, length);
    size_ += length;
  }

  // Drops one trailing line feed, the one that `echo` or a here-document adds; a carriage return
  // before it and any further line feeds are part of the value.
  void DropOneTrailingLineFeed() {
    if (size_ > 0 && bytes_[size_ - 1] == '\n') {
      bytes_[--size_] = '\0';
    }
  }

  std::string_view View() const { return std::string_view(bytes_.data(), size_); }

 private:
  std::vector<char> bytes_ = std::vector<char>(256);  // Never empty: data() is never null.
  std::size_t size_ = 0;
};

bool ReadStandardInput(ClearValue& value) {
  std::array<char, 4096> chunk;
  std::size_t length = 0;
  while ((length = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
    value.Append(chunk.data(), length);
  }
  OPENSSL_cleanse(chunk.data(), chunk.size());
  return std::ferror(stdin) == 0;
}

bool WriteStandardOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// Three characters from the Base64 alphabet put before the stored text; the decoder skips them.
bool RandomPrefix(std::string& prefix) {
  std::array<unsigned char, 3> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return false;
  prefix.clear();
  for (unsigned char byte : random) prefix.push_back(kBase64Alphabet[byte % 64]);
  return true;
}

int Encode() {
  // A pass phrase file that cannot serve ends the program before the value is read.
  const std::string passPhrase = RunPassPhrase();
  ClearValue value;
  if (!ReadStandardInput(value)) {
    std::fprintf(stderr, "zarvic-encode: cannot read standard input\n");
    return kExitFailure;
  }
  value.DropOneTrailingLineFeed();

  std::string prefix;
  if (!RandomPrefix(prefix)) {
    std::fprintf(stderr, "zarvic-encode: cannot get random bytes\n");
    return kExitFailure;
  }
  const std::string stored = EncodeSetting(value.View(), prefix, passPhrase) + "\n";
  if (!WriteStandardOutput(stored)) {
    std::fprintf(stderr, "zarvic-encode: cannot write standard output\n");
    return kExitFailure;
  }
  return kExitOk;
}

int Run(int argc, char** argv) {
  if (argc == 1) return Encode();
  const std::string_view argument = argv[1];
  if (argc == 2 && argument == "--help") {
    return WriteStandardOutput(kUsage) ? kExitOk : kExitFailure;
  }
  if (argc == 2 && argument == "--version") {
    return WriteStandardOutput(std::string("zarvic-encode ") + ZARVIC_VERSION + "\n")
               ? kExitOk
               : kExitFailure;
  }
  // The argument is not echoed: it may well be the secret itself, typed where it does not belong.
  std::fprintf(stderr,
               "zarvic-encode: unexpected argument; the value is read from standard input "
               "(see zarvic-encode --help)\n");
  return kExitUsage;
}

}  // namespace
}  // namespace zarvic

int main(int argc, char** argv) {
  try {
    return zarvic::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarvic-encode: %s\n", error.what());
    return zarvic::kExitFailure;
  }
}
