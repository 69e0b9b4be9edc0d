// zarvic-encode run as a child process, the way an installer runs it: the clear value on
// standard input, the stored form read back from standard output.

#include <gtest/gtest.h>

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
    ASSERT_EQ(outcome.stdoutText.back(), '\n');
    const std::string stored = outcome.stdoutText.substr(0, outcome.stdoutText.size() - 1);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NE(kBase64Alphabet.find(stored[i]), std::string_view::npos) << "prefix " << i;
    }
    EXPECT_EQ(stored.size(), 3 + (c.clear.size() + 2) / 3 * 4);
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

struct ArgumentCase {
  std::vector<std::string> arguments;
  int exitStatus;
  std::string outStart;  // What standard output begins with.
  bool errorLine;        // Whether exactly one line goes to standard error.
};

TEST(ZarvicEncode, AnswersItsArguments) {
  const ArgumentCase cases[] = {
      {{"--version"}, 0, "zarvic-encode ", false},
      {{"--help"}, 0, "Usage: zarvic-encode", false},
      {{"s3cret"}, 2, "", true},
      {{"-h"}, 2, "", true},
      {{"--verbose"}, 2, "", true},
      {{""}, 2, "", true},
      {{"--help", "--version"}, 2, "", true},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE("first argument: " + c.arguments.front());
    const TProcessResult outcome = RunZarvicEncode(c.arguments, "s3cret\n");
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.stdoutText.substr(0, c.outStart.size()), c.outStart);
    if (c.errorLine) {
      EXPECT_EQ(outcome.stdoutText, "");
      ASSERT_FALSE(outcome.stderrText.empty());
      EXPECT_EQ(outcome.stderrText.find('\n'), outcome.stderrText.size() - 1);
      // A misplaced secret is not echoed back into a terminal or a log.
      EXPECT_EQ(outcome.stderrText.find("s3cret"), std::string::npos);
    } else {
      EXPECT_EQ(outcome.stderrText, "");
    }
  }
}

TEST(ZarvicEncode, HelpTellsHowToGiveTheValueAndThePassPhrase) {
  const TProcessResult outcome = RunZarvicEncode({"--help"}, "");
  EXPECT_EQ(outcome.exitStatus, 0);
  const std::string_view needles[] = {"printf '%s' 'secret' | zarvic-encode", "standard input",
                                      "ZARVIC_PASSPHRASE"};
  for (std::string_view needle : needles) {
    EXPECT_NE(outcome.stdoutText.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
