/*
 * Checks how a command line becomes a list of "name=value" entries and how such a list is read.
 * One table of texts and expected lists feeds two tests: the text goes straight to the splitter,
 * and then its words are joined again from an argv array and split. That keeps both ways of
 * handing over a command line in step. The later tests read values by name out of split lists and
 * out of lists written by hand, where the first match and the caller's default decide the result.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"

namespace zarvic {
namespace {

// Splits with the default switch characters. Errors from SplitCmdLine pass through to the caller,
// which suits cases that are expected to succeed.
TTextList Split(std::string_view commandLine) {
  TTextList list;
  SplitCmdLine(list, DefaultSwitchSet(), commandLine);
  return list;
}

// Cuts a command-line text at its spaces outside double quotes, as a shell would hand the words
// to a program, quotes kept.
std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : text) {
    // A blank closes a word only when one is open, so runs of blanks give no empty words: "
    // tool.exe   -a   " gives just "tool.exe" and "-a".
    if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // The quote flips the state and stays in the word. Without it the joined text would lose the
    // difference between -e="-1" and -e=-1, which split into different lists.
    if (c == '"') quoted = !quoted;
    word += c;
    inWord = true;
  }
  // The last word has no blank after it. A quote left open also ends here, so -a="x y gives one
  // word with its blank inside.
  if (inWord) words.push_back(word);
  return words;
}

// The pointers refer into args, which must stay unchanged until the call returns. No null pointer
// ends the array; the count alone bounds it.
TTextList SplitArgv(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  return Split(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()));
}

// Expected entries have the form "name=value". An option without a value ends in "=", and a word
// that belongs to no option begins with "=", as in "=stray".
struct TSplitCase {
  const char* commandLine;
  TTextList expected;
};

const TSplitCase kSplitCases[] = {
    {R"("C:\Setup\tool.exe" -ini=conn.ini -upd=C:\Setup\Updates)",
     {"ini=conn.ini", R"(upd=C:\Setup\Updates)"}},
    {"tool.exe -ini conn.ini -e 2", {"ini=conn.ini", "e=2"}},
    {"tool.exe -ini = conn.ini", {"ini=conn.ini"}},
    {"tool.exe -e= 2", {"e=2"}},
    {R"(tool.exe -ini "my conn.ini")", {"ini=my conn.ini"}},
    {R"(tool.exe -sql="C:\My Scripts\fix.sql")", {R"(sql=C:\My Scripts\fix.sql)"}},
    {R"(tool.exe -sql"C:\My Scripts\fix.sql")", {R"(sql=C:\My Scripts\fix.sql)"}},
    {"tool.exe -inf=info.txt -e=3 -bkp", {"inf=info.txt", "e=3", "bkp="}},
    {"tool.exe -x+ -y- -z", {"x=+", "y=-", "z="}},
    {"tool.exe -x+ on", {"x+=on"}},
    {"tool.exe -e=-1", {"e=", "1="}},
    {R"(tool.exe -e="-1")", {"e=-1"}},
    {"tool.exe -a==b", {"a=b"}},
    {R"(tool.exe -a=b=c -d=x"y)", {"a=b=c", R"(d=x"y)"}},
    {R"(tool.exe -a="x"y)", {"a=x", "=y"}},
    {R"(tool.exe -a="")", {"a="}},
    {R"(tool.exe -a+="")", {"a=+"}},
    {R"(tool.exe -a="x y)", {"a=x y"}},
    {"tool.exe stray -a=1 more", {"=stray", "a=1", "=more"}},
    {"tool.exe -ini=a.ini -INI=b.ini", {"ini=a.ini", "INI=b.ini"}},
    {"tool.exe --name", {"-name="}},
    {"tool.exe - x", {"=x"}},
    {R"(tool.exe -dbf=C:\Data\2012-03-21.fdb)", {R"(dbf=C:\Data\2012-03-21.fdb)"}},
    {"tool.exe -upd -sql", {"upd=", "sql="}},
    {"-ini=a.ini -upd", {"upd="}},
    {R"(C:\Program Files\tool.exe -upd)", {R"(=Files\tool.exe)", "upd="}},
    {"tool.exe -a=1\t-b=2", {"a=1\t-b=2"}},
    {"tool.exe", {}},
    {"  tool.exe   -a   ", {"a="}},
    {"tool.exe -x- on", {"x-=on"}},
    {R"(tool.exe -a="x=y -b")", {"a=x=y -b"}},
};

TEST(SplitCmdLineTest, TextGivesTheOptionList) {
  for (const auto& c : kSplitCases) {
    EXPECT_EQ(Split(c.commandLine), c.expected) << c.commandLine;
  }
}

// The same words handed over as argv give the same option list.
TEST(SplitCmdLineTest, ArgvFormsTheSameText) {
  for (const auto& c : kSplitCases) {
    std::vector<std::string> words = WordsOf(c.commandLine);
    // A text without words would give an empty argv, which has no program path to begin the joined
    // line.
    if (words.empty()) continue;
    EXPECT_EQ(SplitArgv(words), c.expected) << c.commandLine;
  }
}

// A blank text holds not even a program path, and the splitter reports that as a list access at
// index 0 instead of returning an empty list. "tool.exe" alone, by contrast, gives an empty list
// without an error.
TEST(SplitCmdLineTest, EmptyTextFailsWithTheListError) {
  for (const char* text : {"", " ", "     "}) {
    TTextList list;
    try {
      SplitCmdLine(list, DefaultSwitchSet(), text);
      // Reached only when the call returns normally; the handler below then never runs, so the
      // missing error has to be reported here.
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EStringListError");
      EXPECT_EQ(e.Message(), "List index out of bounds (0)");
    }
  }
}

// Other switch characters begin a new name inside a token; "-" never does.
TEST(SplitCmdLineTest, OtherSwitchCharacters) {
  // The set is a local copy, so the added character does not affect the default set used by the
  // other tests.
  TSwitchSet switches = DefaultSwitchSet();
  switches.set('/');
  TTextList list;
  // The slash after the 1 ends that value and begins option b, while the hyphen inside c-d stays
  // in the name.
  SplitCmdLine(list, switches, "tool /a=1/b -c-d");
  EXPECT_EQ(list, (TTextList{"a=1", "b=", "c-d="}));
}

// Holds both stages for one argv: the text joined from it and the list that this text splits into.
struct TArgvCase {
  std::vector<std::string> argv;
  std::string commandLine;
  TTextList options;
};

// For a word of the form -name=value only the value is quoted, so the switch stays outside the
// quotes: -sql="/my dir/fix.sql". A word whose name part holds the blank is quoted whole and ends
// as a stray entry. A word that already holds a quote is left as it is, so x"y z falls into two
// entries. An empty word becomes a pair of quotes, and a tab calls for none.
TEST(CommandLineFromArgvTest, QuotesWhatHoldsSpaces) {
  const TArgvCase cases[] = {
      {{"zarvic", "-ini", "my conn.ini"}, R"(zarvic -ini "my conn.ini")", {"ini=my conn.ini"}},
      {{"zarvic", "-sql=/my dir/fix.sql"},
       R"(zarvic -sql="/my dir/fix.sql")",
       {"sql=/my dir/fix.sql"}},
      {{"zarvic", "/my dir/fix.sql"}, R"(zarvic "/my dir/fix.sql")", {"=/my dir/fix.sql"}},
      {{"/opt/my tools/zarvic", "-upd=K"}, R"("/opt/my tools/zarvic" -upd=K)", {"upd=K"}},
      {{"zarvic", "-inf", ""}, R"(zarvic -inf "")", {"inf="}},
      {{"zarvic", "-a", "x\"y z"}, "zarvic -a x\"y z", {"a=x\"y", "=z"}},
      {{"zarvic", "-pas= a b"}, R"(zarvic -pas=" a b")", {"pas= a b"}},
      {{"zarvic", "-x y=z"}, R"(zarvic "-x y=z")", {"=-x y=z"}},
      {{"zarvic", "-e=\t2"}, "zarvic -e=\t2", {"e=\t2"}},
      // A program path that gives no entry of its own must not take the first option with it.
      {{"", "-sql=fix.sql", "-ini=conn"},
       "zarvic -sql=fix.sql -ini=conn",
       {"sql=fix.sql", "ini=conn"}},
      {{"=", "-a=1"}, "zarvic -a=1", {"a=1"}},
      {{"-", "-a=1"}, "zarvic -a=1", {"a=1"}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv;
    for (const auto& arg : c.argv) argv.push_back(arg.c_str());
    EXPECT_EQ(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), c.commandLine);
    // Splitting the joined text again shows that the quoting survives the splitter, beyond the
    // text merely looking right.
    EXPECT_EQ(SplitArgv(c.argv), c.options) << c.commandLine;
  }
}

// The default is returned only when no entry has the name: "upd" is present with an empty value
// and gives "", not "d". Names must match in full, so neither "up" nor "updx" finds "upd".
TEST(OptionLookupTest, FirstMatchIgnoringAsciiCase) {
  const TTextList list = Split("tool -ini=a.ini -INI=b.ini -upd -e=7");
  EXPECT_EQ(GetOptionStr(list, "ini", "d"), "a.ini");
  EXPECT_EQ(GetOptionStr(list, "INI", "d"), "a.ini");
  EXPECT_TRUE(HasOption(list, "UPD"));
  EXPECT_EQ(GetOptionStr(list, "upd", "d"), "");
  EXPECT_FALSE(HasOption(list, "up"));
  EXPECT_FALSE(HasOption(list, "updx"));
  EXPECT_EQ(GetOptionStr(list, "missing", "d"), "d");
}

// The name is all that stands before the first "=", blanks included. "Server = far" is therefore
// found as "Server " with the value " far", and "Server" finds the later line "server=near".
// Section lines are entries without "=" and limit nothing, so the first file name wins whatever
// section it stands in. "=lonely" has the empty name.
TEST(OptionLookupTest, SettingsLinesAreNeitherTrimmedNorSectioned) {
  const TTextList settings = {"[DB]",        "Server = far",       "FileName=/db/a.fdb",
                              "noequals",    "Passwd=x=y ",        "[OTHER]",
                              "server=near", "filename=/db/b.fdb", "=lonely"};
  EXPECT_EQ(GetOptionStr(settings, "Server", ""), "near");
  EXPECT_EQ(GetOptionStr(settings, "Server ", ""), " far");
  EXPECT_EQ(GetOptionStr(settings, "FILENAME", ""), "/db/a.fdb");
  EXPECT_EQ(GetOptionStr(settings, "Passwd", ""), "x=y ");
  EXPECT_FALSE(HasOption(settings, "noequals"));
  EXPECT_FALSE(HasOption(settings, "[DB]"));
  EXPECT_TRUE(HasOption(settings, ""));
  EXPECT_EQ(GetOptionStr(settings, "", "d"), "lonely");
}

// Case is folded for ASCII letters alone: x matches X beside the same byte E4, but byte C4 does
// not match E4.
TEST(OptionLookupTest, NonAsciiLettersAreComparedExactly) {
  const TTextList list = {"\xE4x=1"};  // a-umlaut in a single-byte code page
  EXPECT_TRUE(HasOption(list, "\xE4X"));
  EXPECT_FALSE(HasOption(list, "\xC4x"));
}

// Text that is no 32-bit integer gives the default, here 1, without an error. $, 0x and x
// introduce hexadecimal digits, also after a minus sign. 4294967295 is out of range as a decimal,
// yet $FFFFFFFF is taken as the 32-bit pattern of -1. A leading blank is accepted and a trailing
// one is not.
TEST(OptionLookupTest, IntegerValues) {
  struct {
    TTextList list;
    int32_t expected;
  } cases[] = {
      {{}, 1},
      {{"e="}, 1},
      {{"e=2"}, 2},
      {{"e=$1F"}, 31},
      {{"e=0x1F"}, 31},
      {{"e=x1F"}, 31},
      {{"e=-X10"}, -16},
      {{"e=abc"}, 1},
      {{"e=4294967295"}, 1},
      {{"e=2 "}, 1},
      {{"e= 7"}, 7},
      {{"e=$FFFFFFFF"}, -1},
      {{"E=5", "e=6"}, 5},
      {{"e=-3"}, -3},
      {{"x=9"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOptionInt(c.list, "e", 1), c.expected) << ::testing::PrintToString(c.list);
  }
  // Through the splitter: a value can begin with a blank only when it is quoted.
  EXPECT_EQ(GetOptionInt(Split("tool -e=\" 7\""), "e", 1), 7);
  // The hyphen starts a new option, so the list is "e=" and "1=". The value of e is empty and the
  // default 1 comes back, not -1.
  EXPECT_EQ(GetOptionInt(Split("tool -e=-1"), "e", 1), 1);
}

}  // namespace
}  // namespace zarvic
