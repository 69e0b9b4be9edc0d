// zarvic --help and --version: answered only when given as the one argument, on standard output,
// with exit status 0 and nothing written to the directory. Any other command line is a run as it
// always was. The option names and exit codes the help must show are read from the README's
// tables, the one list that users read and the other texts follow.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kReadme = fs::path(RepositoryRoot()) / "README.md";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The first cells of the table rows in the README section that begins with `heading`.
std::vector<std::string> ReadmeTableKeys(const std::string& heading) {
  std::vector<std::string> keys;
  bool inSection = false;
  for (const std::string& line : Lines(ReadBytes(kReadme))) {
    if (line.starts_with("#")) inSection = line == heading;
    if (!inSection || !line.starts_with("| ")) continue;
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    if (cell.empty() || cell.find_first_not_of("-") == std::string::npos) continue;
    keys.push_back(cell);
  }
  return keys;
}

// Every option name the README's options table lists: "-mod=USER -pwd=PASSWORD" gives -mod and
// -pwd, "-res[=FILE]" gives -res, "--help" gives --help.
std::set<std::string> ReadmeOptionNames() {
  std::set<std::string> names;
  const std::regex name("(^|[ `])(--?[A-Za-z]+)");
  for (const std::string& cell : ReadmeTableKeys("## Command line")) {
    if (!cell.starts_with("`-")) continue;
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) {
      names.insert((*it)[2]);
    }
  }
  return names;
}

// The option names the help's option lines begin with ("  -res[=FILE]  restore ..." gives -res).
std::set<std::string> HelpOptionNames(const std::string& help) {
  std::set<std::string> names;
  const std::regex optionLine("^  (--?[A-Za-z]+)[=\\[ ].*");
  std::smatch match;
  for (const std::string& line : Lines(help)) {
    if (std::regex_match(line, match, optionLine)) names.insert(match[1]);
  }
  return names;
}

TEST(HelpVersionTest, VersionIsTheProgramAndItsVersion) {
  TWorkDir dir;
  const TProcessResult result = RunProgram({ZarvicBinary(), "--version"}, dir.Path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.stdoutText, "zarvic " ZARVIC_TEST_VERSION "\n");
  EXPECT_EQ(result.stderrText, "");
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "no error log, no other file";
}

TEST(HelpVersionTest, HelpListsEveryOptionOfTheReadmeAndTheExitCodes) {
  TWorkDir dir;
  const TProcessResult result = RunProgram({ZarvicBinary(), "--help"}, dir.Path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.stderrText, "");
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "no error log, no other file";

  const std::set<std::string> readmeNames = ReadmeOptionNames();
  ASSERT_TRUE(readmeNames.contains("-ini") && readmeNames.contains("--help"))
      << "the README's options table was not found";
  const std::set<std::string> helpNames = HelpOptionNames(result.stdoutText);
  for (const std::string& name : readmeNames) {
    EXPECT_TRUE(helpNames.contains(name)) << "the help has no line for " << name;
  }

  std::vector<std::string> codes;  // "0", "1 to 254", "255"
  for (const std::string& cell : ReadmeTableKeys("## Exit codes")) {
    if (std::isdigit(static_cast<unsigned char>(cell.front()))) codes.push_back(cell);
  }
  ASSERT_FALSE(codes.empty()) << "the README's exit code table was not found";
  for (const std::string& code : codes) {
    const std::regex codeLine("(^|\n)  " + code + "  +[a-z]");
    EXPECT_TRUE(std::regex_search(result.stdoutText, codeLine)) << "exit code " << code;
  }
}

TEST(HelpVersionTest, AnEarlierErrorLogStaysAsItWas) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    TWorkDir dir;
    dir.WriteFile("dbupdateerror.log", "ECmdLineError\r\nan earlier failure\r\n");
    const TProcessResult result = RunProgram({ZarvicBinary(), argument}, dir.Path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(dir.ReadFile("dbupdateerror.log"), "ECmdLineError\r\nan earlier failure\r\n");
  }
}

// Only the one argument "--help" or "--version", spelt so, asks; with anything beside it, or
// spelt otherwise, the command line is a run: the same exit status, error log and silence as the
// same command line without it.
TEST(HelpVersionTest, AnyOtherCommandLineIsARunAsBefore) {
  struct TCase {
    std::vector<std::string> args;
    std::vector<std::string> sameAs;
  };
  const TCase cases[] = {
      {{"--help", "-dbf=x"}, {"-dbf=x"}},
      {{"-dbf=x", "--help"}, {"-dbf=x"}},
      {{"--version", "-ini=conn"}, {"-ini=conn"}},
      {{"--help", "--version"}, {}},
      {{"--help", "-mod"}, {"-mod"}},
      {{"-h"}, {}},
      {{"-help"}, {}},
      {{"-version"}, {}},
      {{"--HELP"}, {}},
      {{"--Version"}, {}},
      {{"--help="}, {}},
      {{"help"}, {}},
  };
  const std::string settings = LocalSettingsFile("not-used");
  for (const TCase& c : cases) {
    RunCase(JoinLines(c.args, " "), [&] {
      TWorkDir dir;
      dir.WriteFile("conn.ini", settings);
      const TRunResult expected = RunZarvic(dir, c.sameAs);  // fails the test on console output
      const TRunResult result = RunZarvic(dir, c.args);
      EXPECT_EQ(result.exitStatus, expected.exitStatus);
      EXPECT_EQ(result.logExists, expected.logExists);
      EXPECT_EQ(result.logLines, expected.logLines);
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
