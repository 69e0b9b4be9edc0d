/*
 * Pins down how number texts, file names and line-based text files are read and written, mostly
 * through tables of inputs with exact results. Number conversion is tested in two forms, one
 * giving an empty optional for bad text and one throwing. File names are treated as plain text.
 * The text-list tests first cut strings in memory, then save files in a temporary directory and
 * read them back byte for byte. Failures are checked by the exception's class name and full
 * message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/exception.h"
#include "platform/file_names.h"
#include "platform/integer_text.h"
#include "platform/text_list.h"

namespace zarvic {
namespace {

// Leading blanks are skipped, but a tab or a trailing blank is refused. Hexadecimal digits give a
// 32-bit pattern, and the sign is applied afterwards: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1.
// Overflow depends on the value and not the digit count, so 24 zeros before "42" still give 42.
TEST(IntegerTextTest, WholeTextConversion) {
  struct {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"0", 0},
      {"57", 57},
      {"007", 7},
      {"  12", 12},
      {"+12", 12},
      {"-12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"00000000000000000000000042", 42},
      {"$1F", 31},
      {"$1f", 31},
      {"x1F", std::nullopt},
      {"X1F", std::nullopt},
      {"0x1F", 31},
      {"0X1F", 31},
      {"$FFFFFFFF", -1},
      {"-$FFFFFFFF", 1},
      {"$80000000", INT32_MIN},
      {"$000000000000FF", 255},
      {"$100000000", std::nullopt},
      {"-$10", -16},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"- 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"5a", std::nullopt},
      {"X3", std::nullopt},
      {"1.5", std::nullopt},
      {"--5", std::nullopt},
      {"$G", std::nullopt},
      {"00x1F", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryStrToInt(c.text), c.expected) << "'" << c.text << "'";
  }
  // Option values also take a bare "x" or "X" as the hexadecimal prefix.
  EXPECT_EQ(TryStrToInt("x1F", THexPrefixes::kAlsoBareX), 31);
  // The sign comes before the prefix: hexadecimal 10 is 16, then negated.
  EXPECT_EQ(TryStrToInt("-X10", THexPrefixes::kAlsoBareX), -16);
  EXPECT_EQ(TryStrToInt("xx1", THexPrefixes::kAlsoBareX), std::nullopt);
}

TEST(IntegerTextTest, FailureNamesTheText) {
  try {
    StrToInt("X3");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "'X3' is not a valid integer value");
  }
  try {
    StrToInt("");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'' is not a valid integer value");
  }
}

// A dot counts when it stands after the last "/". In "my.dir/conn" it does not, so ".ini" is
// added; "/etc/zarvic/" has an empty last component and gets the extension as its whole name.
TEST(FileNamesTest, DefaultExtension) {
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"conn", "conn.ini"},
      {"conn.ini", "conn.ini"},
      {"conn.", "conn."},
      {"conn.cfg", "conn.cfg"},
      {"my.dir/conn", "my.dir/conn.ini"},
      {"./conn", "./conn.ini"},
      {"C:\\x.y\\conn", "C:\\x.y\\conn"},  // "\" is an ordinary character here
      {"a:b", "a:b.ini"},
      {"/etc/zarvic/", "/etc/zarvic/.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddDefaultExtension(c.name, ".ini"), c.expected);
}

// Surplus ".." steps stop at the root: "../../../../x" from "/a" gives "/x". The directories named
// need not exist.
TEST(FileNamesTest, ExpansionIsLexical) {
  struct {
    const char* name;
    const char* directory;
    const char* expected;
  } cases[] = {
      {"conn.ini", "/work/setup", "/work/setup/conn.ini"},
      {"./conn.ini", "/work/setup", "/work/setup/conn.ini"},
      {"../conn.ini", "/work/setup", "/work/conn.ini"},
      {"sub/../../x", "/work/setup", "/work/x"},
      {"/abs/./a//b/../c", "/work", "/abs/a/c"},
      {"../../../../x", "/a", "/x"},
      {"my dir/c\\d.ini", "/w", "/w/my dir/c\\d.ini"},
      {"C:\\conn.ini", "/w", "/w/C:\\conn.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandFileName(c.name, c.directory), c.expected) << c.name;
  }
}

// CR LF is one break, but LF CR is two, so "a\n\rb" has an empty line in the middle. A break at
// the end closes its line without opening another.
TEST(TextListTest, LinesCutAtEveryLineBreak) {
  struct {
    std::string text;
    TTextList expected;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"x\xFF\x80 \t\n", {"x\xFF\x80 \t"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> lines = SplitLines(c.text);
    EXPECT_EQ(TTextList(lines.begin(), lines.end()), c.expected);
  }
}

TEST(TextListTest, SaveReplacesTheFileWholeWithCrLfLines) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char dirTemplate[] = "/tmp/zarvic-textlist-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string path = dir + "/out.ini";
  SaveTextList(path, {"[INFO]", "A=1", "", std::string("B=\0\xFF", 4)});
  // The length is explicit because of the embedded zero byte: 8 + 5 + 2 + 6 = 21 bytes.
  EXPECT_EQ(ReadWholeFile(path), std::string("[INFO]\r\nA=1\r\n\r\nB=\0\xFF\r\n", 21));
  SaveTextList(path, {});
  EXPECT_EQ(ReadWholeFile(path), "");

  // A target that cannot be written leaves nothing behind and names the file.
  const std::string missing = dir + "/no/such/dir/out.ini";
  try {
    SaveTextList(missing, {"x"});
    // Unlike FAIL, this does not leave the test, so the cleanup below still runs.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message(), "Cannot create file \"" + missing + "\". No such file or directory");
  }
  std::remove(path.c_str());
  // rmdir succeeds on an empty directory alone, so out.ini has to be removed first and a stray
  // file from a save would show here.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a temporary file was left behind";
}

TEST(TextListTest, ReadingAMissingFileNamesIt) {
  try {
    LoadTextList("/nonexistent/zarvic.ini");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
    EXPECT_EQ(e.Message(),
              "Cannot open file \"/nonexistent/zarvic.ini\". No such file or directory");
  }
}

}  // namespace
}  // namespace zarvic
