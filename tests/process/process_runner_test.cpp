// The child-process runner every process and server test builds on: exact bytes on both
// streams, no deadlock on large output, the working directory, the arguments as given, and a
// timeout that really stops the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The result has piece.size() * times bytes, reserved up front because the callers build
// megabytes: "in\r\n" 800000 times is 3.2 MB.
std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct TCaptureCase {
  const char* name;
  std::string script;  // run by /bin/sh -c
  std::string stdinText;
  std::string expectedStdout;
  std::string expectedStderr;
  int expectedStatus;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it, the struct would be shown as a dump of its raw bytes.
void PrintTo(const TCaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureTest : public ::testing::TestWithParam<TCaptureCase> {};

TEST_P(CaptureTest, GivesStreamsAndStatusExactly) {
  const TCaptureCase& c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  // The 30 seconds turn a deadlock between runner and child into a timedOut result instead of a
  // test program that hangs.
  const TProcessResult result =
      RunProgram({"/bin/sh", "-c", c.script}, "", c.stdinText, seconds(30));
  EXPECT_FALSE(result.timedOut) << "took "
                                << std::chrono::duration_cast<milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count()
                                << " ms";
  EXPECT_FALSE(result.signaled);
  EXPECT_EQ(result.exitStatus, c.expectedStatus);
  // Whole-text comparison; sizes first so that a mismatch of megabytes stays readable.
  ASSERT_EQ(result.stdoutText.size(), c.expectedStdout.size());
  ASSERT_EQ(result.stderrText.size(), c.expectedStderr.size());
  // EXPECT_TRUE on the comparison prints only the expression when it fails, whereas EXPECT_EQ
  // would print both texts, megabytes of them in the Big cases.
  EXPECT_TRUE(result.stdoutText == c.expectedStdout);
  EXPECT_TRUE(result.stderrText == c.expectedStderr);
}

// Tied to the scripts below: 1200000 pairs of 2 bytes are the 2400000 that "head -c" lets through,
// so change both together.
constexpr std::size_t kBig = 1200000;  // "y\n" pairs: 2.4 MB, far beyond a pipe's buffer

// The names become the last part of the test names, so they must be unique and made of letters and
// digits. The first case gives its expected text an explicit length of 7 because a plain literal
// would end at the NUL after "b".
INSTANTIATE_TEST_SUITE_P(
    Streams, CaptureTest,
    ::testing::Values(
        TCaptureCase{"CrLfNulAndStatus",
                     "printf 'a\\r\\nb\\000c\\001'; printf 'err\\r\\n' >&2; exit 3", "",
                     std::string("a\r\nb\0c\1", 7), "err\r\n", 3},
        TCaptureCase{"NothingAtAll", "exit 0", "", "", "", 0},
        TCaptureCase{"HighStatus", "exit 255", "", "", "", 255},
        // A runner that drains one stream to its end before the other hangs on one of these.
        TCaptureCase{"BigStderrFirst", "yes | head -c 2400000 >&2; yes o | head -c 2400000", "",
                     Repeated("o\n", kBig), Repeated("y\n", kBig), 0},
        TCaptureCase{"BigStdoutFirst", "yes o | head -c 2400000; yes | head -c 2400000 >&2", "",
                     Repeated("o\n", kBig), Repeated("y\n", kBig), 0},
        // A runner that writes all of stdin before reading hangs on this one.
        TCaptureCase{"BigStdinEchoed", "cat", Repeated("in\r\n", 800000),
                     Repeated("in\r\n", 800000), "", 0},
        // Without stdin text the child reads /dev/null, never the test's own stdin.
        TCaptureCase{"NoStdinIsEmpty", "cat; echo end", "", "end\n", "", 0},
        // A child that ignores its stdin must not take the test process down with SIGPIPE.
        TCaptureCase{"UnreadStdin", "exit 4", Repeated("x", 3000000), "", "", 4}),
    [](const ::testing::TestParamInfo<TCaptureCase>& info) { return info.param.name; });

TEST(RunProgramTest, PassesArgumentsAsGivenWithoutAShell) {
  // With "sh -c", the first argument after the script becomes $0 and the rest "$@"; printf repeats
  // its format for each, giving six brackets. Another shell in between would expand * and $HOME,
  // drop the empty argument and split "a b".
  const TProcessResult result = RunProgram({"/bin/sh", "-c", "printf '[%s]' \"$0\" \"$@\"", "zero",
                                            "a b", "", "*", "$HOME", "\"q\" 'r'"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.stdoutText, "[zero][a b][][*][$HOME][\"q\" 'r']");
}

TEST(RunProgramTest, SearchesPathForABareName) {
  const TProcessResult result = RunProgram({"printf", "x%sy", "1"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.stdoutText, "x1y");
}

TEST(RunProgramTest, RunsInTheGivenDirectory) {
  TWorkDir dir;
  dir.WriteFile("marker.txt", "here\r\n");
  const TProcessResult cat = RunProgram({"/bin/cat", "marker.txt"}, dir.Path());
  EXPECT_EQ(cat.exitStatus, 0);
  EXPECT_EQ(cat.stdoutText, "here\r\n");

  const TProcessResult pwd = RunProgram({"/bin/sh", "-c", "pwd -P"}, dir.Path());
  // Both sides resolve symbolic links, "pwd -P" in the child and canonical() here, so the test
  // holds even where the temporary directory is reached through a link.
  EXPECT_EQ(pwd.stdoutText, std::filesystem::canonical(dir.Path()).string() + "\n");
}

TEST(RunProgramTest, AppliesEnvironmentChangesToTheChildOnly) {
  ASSERT_EQ(setenv("ZARVIC_RUNNER_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("ZARVIC_RUNNER_GONE", "gone", 1), 0);
  ASSERT_EQ(setenv("ZARVIC_RUNNER_CHANGED", "before", 1), 0);
  // "${NAME-unset}" without a colon substitutes only when the variable is missing. That separates
  // a removed variable, "[unset]", from one set to nothing, "[]".
  const std::string script =
      "printf '[%s][%s][%s][%s]' \"$ZARVIC_RUNNER_KEPT\" \"${ZARVIC_RUNNER_GONE-unset}\" "
      "\"$ZARVIC_RUNNER_CHANGED\" \"${ZARVIC_RUNNER_NEW-unset}\"";
  // A bare name removes the variable and NAME=value sets it. The value starts after the first "=",
  // so "ZARVIC_RUNNER_CHANGED=after=1" gives "after=1", and "ZARVIC_RUNNER_NEW=" gives an empty
  // value.
  const TProcessResult changed =
      RunProgram({"/bin/sh", "-c", script}, "", "", seconds(30),
                 {"ZARVIC_RUNNER_GONE", "ZARVIC_RUNNER_CHANGED=after=1", "ZARVIC_RUNNER_NEW="});
  EXPECT_EQ(changed.stdoutText, "[kept][unset][after=1][]");
  // A second run without changes shows that nothing of the first one stuck; getenv then checks the
  // test process itself.
  const TProcessResult inherited = RunProgram({"/bin/sh", "-c", script});
  EXPECT_EQ(inherited.stdoutText, "[kept][gone][before][unset]");
  EXPECT_STREQ(getenv("ZARVIC_RUNNER_CHANGED"), "before");
  // Variables left set would be inherited by the children of later tests in this process.
  unsetenv("ZARVIC_RUNNER_KEPT");
  unsetenv("ZARVIC_RUNNER_GONE");
  unsetenv("ZARVIC_RUNNER_CHANGED");
}

TEST(RunProgramTest, ReportsDeathBySignal) {
  // "$$" is the shell's own process ID, so the direct child dies by the signal. The expected
  // status follows the shell convention: 128 + 15 = 143 for SIGTERM.
  const TProcessResult result = RunProgram({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(result.signaled);
  EXPECT_EQ(result.termSignal, SIGTERM);
  EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
  EXPECT_FALSE(result.timedOut);
}

// True once the process is gone or a zombie nobody reaped yet (no init reaps in some containers).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state letter follows the command name in parentheses, and that name may itself contain
  // spaces or ")", hence the search from the end. In "4242 (sleep) Z 1" the last ")" is at index
  // 11 and the state at 13.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(RunProgramTest, TimeoutKillsTheChildAndWhatItStarted) {
  TWorkDir dir;
  const auto started = std::chrono::steady_clock::now();
  // The background sleep holds stdout open: only killing the whole group ends the run early.
  const TProcessResult result =
      RunProgram({"/bin/sh", "-c", "sleep 60 & echo $! > child.pid; echo started; wait"},
                 dir.Path(), "", milliseconds(500));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.timedOut);
  EXPECT_TRUE(result.signaled);
  EXPECT_EQ(result.termSignal, SIGKILL);
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
  EXPECT_EQ(result.stdoutText, "started\n");
  // Far below the 60 seconds of the background sleep, yet with ample room above the 500 ms limit
  // for a slow machine.
  EXPECT_LT(elapsed, seconds(10));

  const std::string pidText = dir.ReadFile("child.pid");
  // The shell wrote the number with a line end; stol stops at the first character that is not a
  // digit.
  const pid_t grandchild = static_cast<pid_t>(std::stol(pidText));
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  // The grandchild is not a child of this process, so it cannot be waited for with waitpid. Its
  // end may also show a little after the kill, so /proc is polled every 20 ms for up to 5 seconds.
  while (!ProcessEnded(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(ProcessEnded(grandchild)) << "background child " << grandchild << " still runs";
}

TEST(RunProgramTest, WaitsForAChildThatClosedItsStreams) {
  // Both streams reach their end about 0.3 seconds before the child exits. A runner that took end
  // of file for the end of the process would miss status 6.
  const TProcessResult result =
      RunProgram({"/bin/sh", "-c", "exec >&- 2>&-; sleep 0.3; exit 6"}, "", "", seconds(30));
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 6);
}

TEST(RunProgramTest, KeepsTheTestsOwnDescriptorsToItself) {
  const int inherited = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // A number below 3 would be a standard stream, which the child has anyway, and the test would
  // prove nothing.
  ASSERT_GE(inherited, 3);
  const std::string script = "test -e /proc/$$/fd/" + std::to_string(inherited);
  const TProcessResult leaked = RunProgram({"/bin/sh", "-c", script});
  // The control for the check before it: descriptor 2 must be found by the same lookup, so that
  // status 1 above means a closed descriptor and not an unusable /proc.
  const TProcessResult standard = RunProgram({"/bin/sh", "-c", "test -e /proc/$$/fd/2"});
  close(inherited);
  EXPECT_EQ(leaked.exitStatus, 1) << "descriptor " << inherited << " reached the child";
  EXPECT_EQ(standard.exitStatus, 0);
}

// Each call fails for its own reason: a missing path, a name not on PATH, a missing working
// directory, a file without execute permission. An exception keeps these apart from a program that
// started and ended with an error status.
TEST(RunProgramTest, RefusesWhatCannotStart) {
  TWorkDir dir;
  EXPECT_THROW(RunProgram({dir.File("missing-program")}), std::runtime_error);
  EXPECT_THROW(RunProgram({"zarvic-no-such-program-on-path"}), std::runtime_error);
  EXPECT_THROW(RunProgram({"/bin/true"}, dir.File("missing-dir")), std::runtime_error);
  dir.WriteFile("not-executable", "#!/bin/sh\n");
  EXPECT_THROW(RunProgram({dir.File("not-executable")}), std::runtime_error);
}

// Failure messages name the command but never the values of the password options.
TEST(RunProgramTest, FailureMessagesMaskPasswords) {
  TWorkDir dir;
  const std::string program = dir.File("missing-program");
  try {
    // Masking must work with either option prefix and in either case, while "-pa", which is only
    // the beginning of a password option's name, keeps its value.
    RunProgram({program, "-usr=SYSDBA", "-pas=s3cret", "/PWD=t0psecret", "-pa=short"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_EQ(message,
              "cannot start " + program + " for [" + program +
                  "] [-usr=SYSDBA] [-pas=***] [/PWD=***] [-pa=short]: " + std::strerror(ENOENT));
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("t0psecret"), std::string::npos) << message;
  }
}

struct TCrLfCase {
  std::string bytes;
  std::vector<std::string> lines;
  bool wellFormed;
};

// In "a\r\nb" the first CR LF ends "a"; the remaining "b" still counts as a line but clears
// wellFormed. A final CR LF opens no further line, so "a\r\n\r\n" gives "a" and one empty line.
TEST(ReadCrLfFileTest, CutsAtCrLfAndFlagsAnUnendedLine) {
  const TCrLfCase cases[] = {
      {"", {}, true},
      {"a\r\nb\r\n", {"a", "b"}, true},
      {"a\r\n\r\n", {"a", ""}, true},
      {"a\r\nb", {"a", "b"}, false},
      {"a\nb\r\n", {"a\nb"}, true},  // a lone LF belongs to its line
      {"a\r", {"a\r"}, false},
      {std::string("\0\xFF\r\n", 4), {std::string("\0\xFF", 2)}, true},
  };
  TWorkDir dir;
  for (const TCrLfCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Each case writes the same file again, so the bytes of a longer earlier case must not remain
    // behind a shorter one.
    dir.WriteFile("file.log", c.bytes);
    const TCrLfFile file = ReadCrLfFile(dir.File("file.log"));
    EXPECT_TRUE(file.exists);
    EXPECT_EQ(file.lines, c.lines);
    EXPECT_EQ(file.wellFormed, c.wellFormed);
  }
  EXPECT_FALSE(ReadCrLfFile(dir.File("absent.log")).exists);
}

TEST(WorkDirTest, HoldsExactBytesAndIsRemovedWithItsContents) {
  std::string path;
  {
    TWorkDir dir;
    path = dir.Path();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(path.rfind("/tmp/", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The length of 6 keeps the NUL and what follows it; the bytes would also change under any
    // line end or character set conversion.
    const std::string bytes("x\r\n\0\x8A\n", 6);
    dir.WriteFile("sub/dir/data.bin", bytes);
    EXPECT_EQ(dir.File("sub/dir/data.bin"), path + "/sub/dir/data.bin");
    EXPECT_EQ(std::filesystem::file_size(dir.File("sub/dir/data.bin")), 6u);
    EXPECT_EQ(dir.ReadFile("sub/dir/data.bin"), bytes);
    EXPECT_TRUE(dir.Exists("sub"));
    EXPECT_FALSE(dir.Exists("nothing"));
    EXPECT_THROW(dir.ReadFile("nothing"), std::runtime_error);

    TWorkDir other;
    EXPECT_NE(other.Path(), path);
    // Ownership passes to "moved", which keeps the same path. The directory must outlive the move
    // and disappear once the scope has ended, when the emptied "dir" is destroyed as well.
    TWorkDir moved(std::move(dir));
    EXPECT_EQ(moved.Path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zarvic::testing
