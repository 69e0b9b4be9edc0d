// zarvic-encode run as a child process, the way an installer runs it: the clear value on
// standard input, the stored form read back from standard output and compared whole with one
// that libcrypto's own Triple DES gives here, independently of Zarvic's code.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/setting_decoder.h"
#include "support/zarvic_process.h"

namespace {

using namespace std::string_literals;
using zarvic::testing::RunZarvicEncode;
using zarvic::testing::TProcessResult;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string Cipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                   std::string_view input) {
  TCipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string output(input.size() + 16, '\0');
  int length = 0;
  int tail = 0;
  if (context == nullptr || EVP_EncryptInit_ex(context.get(), cipher, nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &length,
                        reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + length,
                          &tail) != 1) {
    ADD_FAILURE() << "libcrypto cannot encipher";
    return "";
  }
  output.resize(static_cast<size_t>(length + tail));
  return output;
}

// The stored form of `clear` after `prefix`, as a settings file keeps it: the standard Base64 of
// the Triple DES (CFB-8) ciphertext, the key the SHA-1 of the build's pass phrase and four zero
// bytes, the initial vector eight zero bytes enciphered with that key.
std::string StoredFormWitness(std::string_view clear, std::string_view prefix) {
  const std::string_view passPhrase = ZARVIC_TEST_PASSPHRASE;
  std::array<unsigned char, 24> key{};
  SHA1(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size(), key.data());
  const std::string iv = Cipher(EVP_des_ede3_ecb(), key.data(), nullptr, std::string(8, '\0'));
  const std::string cipherText = Cipher(EVP_des_ede3_cfb8(), key.data(),
                                        reinterpret_cast<const unsigned char*>(iv.data()), clear);
  std::string base64((cipherText.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(cipherText.data()),
                                     static_cast<int>(cipherText.size()));
  base64.resize(static_cast<size_t>(length));
  return std::string(prefix) + base64;
}

struct EncodeCase {
  std::string input;
  std::string clear;
};

TEST(ZarvicEncode, PrintsAStoredFormThatZarvicDecodes) {
  const EncodeCase cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"a\n\n", "a\n"},  // Only one trailing line feed is dropped.
      {"a\r\n", "a\r"},  // A carriage return before it stays.
      {"\n", ""},
      {"", ""},
      {"two\nlines\n", "two\nlines"},
      {"\xe9t\xe9\0x\n"s, "\xe9t\xe9\0x"s},
      {std::string(10000, 'p') + "\n", std::string(10000, 'p')},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE("input size: " + std::to_string(c.input.size()));
    const TProcessResult outcome = RunZarvicEncode({}, c.input);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.stderrText, "");
    ASSERT_GE(outcome.stdoutText.size(), 4u);
    // The prefix is random: three characters of the Base64 alphabet.
    const std::string prefix = outcome.stdoutText.substr(0, 3);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NE(kBase64Alphabet.find(prefix[i]), std::string_view::npos) << "prefix " << i;
    }
    EXPECT_EQ(outcome.stdoutText, StoredFormWitness(c.clear, prefix) + "\n");
    const std::string stored = outcome.stdoutText.substr(0, outcome.stdoutText.size() - 1);
    EXPECT_EQ(zarvic::DecodeSetting(stored, zarvic::BuildPassPhrase()), c.clear);
  }
}

TEST(ZarvicEncode, PrefixIsNotFixed) {
  // Three random characters: twenty runs giving one and the same prefix would be a fault
  // (by chance, 1 in 2^342).
  std::string first;
  bool differs = false;
  for (int run = 0; run < 20 && !differs; ++run) {
    const TProcessResult outcome = RunZarvicEncode({}, "s3cret\n");
    ASSERT_EQ(outcome.exitStatus, 0);
    const std::string prefix = outcome.stdoutText.substr(0, 3);
    if (run == 0) first = prefix;
    differs = prefix != first;
  }
  EXPECT_TRUE(differs);
}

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

// The one line for any other argument: it names no argument, since a misplaced secret must not
// be echoed back into a terminal or a log.
constexpr std::string_view kUnexpectedArgument =
    "zarvic-encode: unexpected argument; the value is read from standard input "
    "(see zarvic-encode --help)\n";

struct ArgumentCase {
  std::vector<std::string> arguments;
  int exitStatus;
  std::string stdoutText;
  std::string stderrText;
};

TEST(ZarvicEncode, AnswersItsArguments) {
  const ArgumentCase cases[] = {
      {{"--version"}, 0, "zarvic-encode " ZARVIC_TEST_VERSION "\n", ""},
      {{"--help"}, 0, std::string(kUsage), ""},
      {{"s3cret"}, 2, "", std::string(kUnexpectedArgument)},
      {{"-h"}, 2, "", std::string(kUnexpectedArgument)},
      {{"--verbose"}, 2, "", std::string(kUnexpectedArgument)},
      {{""}, 2, "", std::string(kUnexpectedArgument)},
      {{"--help", "--version"}, 2, "", std::string(kUnexpectedArgument)},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE("first argument: " + c.arguments.front());
    const TProcessResult outcome = RunZarvicEncode(c.arguments, "s3cret\n");
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.stdoutText, c.stdoutText);
    EXPECT_EQ(outcome.stderrText, c.stderrText);
  }
}

}  // namespace
