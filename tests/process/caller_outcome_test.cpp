// What the caller of zarvic learns is its exit status: no status of a run that ended by itself
// can be read as a shell's own (126, 127) or a signal's (128 + N); a console zarvic can no longer
// write to (closed, or a pipe nobody reads) never ends the run nor changes its outcome; a file
// size limit or an error log that cannot be written leaves a failure the caller sees, with its
// reason on standard error; and the installer example fails whenever zarvic did not end by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

namespace fs = std::filesystem;

// How a standard stream of the child is set up.
enum class TStream {
  kFile,               // a file of the test's, read back afterwards
  kClosed,             // the descriptor is closed
  kPipeWithoutReader,  // a pipe whose read end is closed before the child starts
  kCaptured,           // a pipe the test reads (not subject to the child's file size limit)
};

struct TStreamRun {
  int exitStatus = -1;  // as a shell gives it: 128 + N after signal N
  bool signaled = false;
  std::string stdoutText;  // with kFile
  std::string stderrText;  // with kFile
};

// Sets up `fd` in the child as `how` says; `file` is the test's file for kFile, `pipeEnd` the
// write end of the test's pipe for kCaptured.
void SetUpStream(int fd, TStream how, const std::string& file, int pipeEnd) {
  if (how == TStream::kClosed) {
    ::close(fd);
  } else if (how == TStream::kCaptured) {
    ::dup2(pipeEnd, fd);
  } else if (how == TStream::kFile) {
    const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(opened, fd);
    ::close(opened);
  } else {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(120);
    ::close(ends[0]);
    ::dup2(ends[1], fd);
    ::close(ends[1]);
  }
}

// Runs the built zarvic with `args` in `dir`, its standard output and error set up as given, with
// every signal at its default action (as an installer's shell leaves them), and with a file size
// limit of `fileSizeLimit` bytes when given. Waits at most two minutes.
TStreamRun RunWithStreams(const TWorkDir& dir, const std::vector<std::string>& args, TStream out,
                          TStream err, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  const TWorkDir console;
  const std::string outFile = console.File("stdout");
  const std::string errFile = console.File("stderr");
  std::vector<std::string> argv = Concat({ZarvicBinary()}, args);
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  int captured[2];
  if (::pipe(captured) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    if (in != STDIN_FILENO) ::close(in);
    SetUpStream(STDOUT_FILENO, out, outFile, captured[1]);
    SetUpStream(STDERR_FILENO, err, errFile, captured[1]);
    ::close(captured[0]);
    ::close(captured[1]);
    if (fileSizeLimit) {
      const rlimit limit{*fileSizeLimit, *fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(121);
    ::execv(pointers[0], pointers.data());
    ::_exit(122);
  }
  ::close(captured[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "zarvic overran its time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TStreamRun run;
  run.signaled = WIFSIGNALED(status);
  run.exitStatus = run.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  if (out == TStream::kFile) run.stdoutText = ReadBytes(outFile);
  if (err == TStream::kFile) run.stderrText = ReadBytes(errFile);
  // What the child wrote to the captured pipe is small enough to wait in it until now.
  std::string capturedText;
  char buffer[4096];
  for (ssize_t got; (got = ::read(captured[0], buffer, sizeof buffer)) > 0;) {
    capturedText.append(buffer, static_cast<size_t>(got));
  }
  ::close(captured[0]);
  if (out == TStream::kCaptured) run.stdoutText = capturedText;
  if (err == TStream::kCaptured) run.stderrText = capturedText;
  return run;
}

std::string Fixture(const std::string& name) {
  return (fs::path(RepositoryRoot()) / "tests" / "fixtures" / name).string();
}

const char* StreamName(TStream how) {
  switch (how) {
    case TStream::kFile:
      return "a file";
    case TStream::kClosed:
      return "closed";
    case TStream::kPipeWithoutReader:
      return "a pipe without a reader";
    case TStream::kCaptured:
      return "a pipe";
  }
  return "?";
}

// A console that cannot be written to changes nothing of a run's outcome: the same exit status and
// the same error log as with both streams going to files. Progress lines (-v) are dropped; the
// plan and the help text are what their runs give, so a plan or help text that cannot be written
// is a failure (255), never a death by signal.
TEST(CallerOutcomeTest, AConsoleThatCannotBeWrittenChangesNothingOfTheOutcome) {
  struct TCase {
    const char* title;
    std::vector<std::string> args;
    TStream out;
    TStream err;
    int status;  // with the streams as given
    // The error log, when it differs from the reference run's (none: an empty list).
    std::optional<std::vector<std::string>> logOtherwise;
  };
  const std::string backup = "-chk=" + Fixture("firebird4_kinds.fbk");
  const std::vector<std::string> planClosed = {
      "Exception", "Zarvic: The plan could not be written to standard output. Bad file descriptor"};
  const std::vector<std::string> planPipe = {
      "Exception", "Zarvic: The plan could not be written to standard output. Broken pipe"};
  const TCase cases[] = {
      {"-v check, standard error a pipe without a reader",
       {backup, "-v"},
       TStream::kFile,
       TStream::kPipeWithoutReader,
       0,
       std::nullopt},
      {"-v check, standard error closed",
       {backup, "-v"},
       TStream::kFile,
       TStream::kClosed,
       0,
       std::nullopt},
      {"-v check, both closed",
       {backup, "-v"},
       TStream::kClosed,
       TStream::kClosed,
       0,
       std::nullopt},
      {"-v failed run, standard error a pipe without a reader",
       {"-v", "-dbf=x"},
       TStream::kFile,
       TStream::kPipeWithoutReader,
       255,
       std::nullopt},
      {"-v failed run, standard error closed",
       {"-v", "-dbf=x"},
       TStream::kFile,
       TStream::kClosed,
       255,
       std::nullopt},
      {"-v failed options with a misspelt option, standard error a pipe without a reader",
       {"-v", "-ini=missing", "-bakp=nightly"},
       TStream::kPipeWithoutReader,
       TStream::kPipeWithoutReader,
       255,
       std::nullopt},
      {"-plan, standard error closed",
       {"-plan", "-ini=conn", "-bakp=nightly"},
       TStream::kFile,
       TStream::kClosed,
       0,
       std::nullopt},
      {"-plan, standard output closed",
       {"-plan", "-ini=conn", "-bakp=nightly"},
       TStream::kClosed,
       TStream::kFile,
       255,
       planClosed},
      {"-plan, standard output a pipe without a reader",
       {"-plan", "-ini=conn", "-bakp=nightly"},
       TStream::kPipeWithoutReader,
       TStream::kFile,
       255,
       planPipe},
      {"--help, standard error closed",
       {"--help"},
       TStream::kFile,
       TStream::kClosed,
       0,
       std::nullopt},
      {"--help, standard output closed",
       {"--help"},
       TStream::kClosed,
       TStream::kFile,
       255,
       std::vector<std::string>{}},
      {"--help, standard output a pipe without a reader",
       {"--help"},
       TStream::kPipeWithoutReader,
       TStream::kFile,
       255,
       std::vector<std::string>{}},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      SCOPED_TRACE(std::string("standard output ") + StreamName(c.out) + ", standard error " +
                   StreamName(c.err));
      TWorkDir reference;
      reference.WriteFile("conn.ini", LocalSettingsFile("not-used"));
      const TStreamRun expected = RunWithStreams(reference, c.args, TStream::kFile, TStream::kFile);
      ASSERT_FALSE(expected.signaled);

      TWorkDir dir;
      dir.WriteFile("conn.ini", LocalSettingsFile("not-used"));
      const TStreamRun run = RunWithStreams(dir, c.args, c.out, c.err);
      EXPECT_FALSE(run.signaled) << "ended by signal " << run.exitStatus - 128;
      EXPECT_EQ(run.exitStatus, c.status);
      const TCrLfFile log = ReadCrLfFile(dir.File("dbupdateerror.log"));
      if (!c.logOtherwise) {
        EXPECT_EQ(run.exitStatus, expected.exitStatus);
        TCrLfFile expectedLog = ReadCrLfFile(reference.File("dbupdateerror.log"));
        for (std::string& line : expectedLog.lines) {
          line = ReplaceAll(line, reference.Path(), dir.Path());
        }
        EXPECT_EQ(log.exists, expectedLog.exists);
        EXPECT_EQ(log.lines, expectedLog.lines);
      } else {
        EXPECT_EQ(log.lines, *c.logOtherwise);
      }
      // Nothing the run opened took the place of a closed stream and got its lines.
      for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "conn.ini" || name == "dbupdateerror.log") << name;
      }
      if (c.out == TStream::kFile && c.args.front() != "--help") {
        EXPECT_EQ(run.stdoutText, expected.stdoutText);
      }
    });
  }
}

// An option no run reads, or one given a second time, has no effect on what the run does or how
// it ends; -v names each on standard error before the first step, and -plan prints each first.
// Values are not shown: a misspelt password option must not show its password.
TEST(CallerOutcomeTest, OptionsWithoutEffectAreNamedByTheProgressAndThePlan) {
  const std::string backup = "-chk=" + Fixture("firebird4_kinds.fbk");
  {
    TWorkDir dir;
    const TRunResult quiet =
        RunZarvic(dir, {backup, "-bakp=nightly", "-CHK=other", "-pass=secret"});
    EXPECT_EQ(quiet.exitStatus, 0);
    const TProcessResult shown = RunProgram(
        {ZarvicBinary(), backup, "-bakp=nightly", "-v", "-CHK=other", "-pass=secret"}, dir.Path());
    EXPECT_EQ(shown.exitStatus, 0);
    const std::vector<std::string> lines = ProgressLines(shown.stderrText);
    ASSERT_GE(lines.size(), 4u) << shown.stderrText;
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string>{"zarvic: not an option of this program, no effect: -bakp",
                                  "zarvic: given before, only the first counts, no effect: -CHK",
                                  "zarvic: not an option of this program, no effect: -pass",
                                  "zarvic: options ..."}));
    EXPECT_EQ(shown.stderrText.find("secret"), std::string::npos);
    EXPECT_EQ(shown.stderrText.find("nightly"), std::string::npos);
  }
  {
    // A plan of a run that reaches no server: its one line is the option it will not use.
    TWorkDir dir;
    dir.WriteFile("conn.ini", LocalSettingsFile("not-used"));
    const TProcessResult plan =
        RunProgram({ZarvicBinary(), "-ini=conn", "-bakp=nightly", "-plan"}, dir.Path());
    EXPECT_EQ(plan.exitStatus, 0);
    EXPECT_EQ(plan.stdoutText, "not an option of this program, no effect: -bakp\n");
    EXPECT_EQ(plan.stderrText, "");
    // Without such an option the same plan prints nothing, as before.
    const TProcessResult clean = RunProgram({ZarvicBinary(), "-ini=conn", "-plan"}, dir.Path());
    EXPECT_EQ(clean.exitStatus, 0);
    EXPECT_EQ(clean.stdoutText, "");
  }
}

// What standard error holds after the failed run `zarvic -dbf=x` could not write its log to
// `logPath` for `reason`: why, then the lines the log would have held (those of the same run where
// the log can be written).
std::string UnsavedLogText(const std::string& logPath, const std::string& reason) {
  TWorkDir reference;
  RunZarvic(reference, {"-dbf=x"});
  const TCrLfFile log = ReadCrLfFile(reference.File("dbupdateerror.log"));
  EXPECT_TRUE(log.exists);
  std::string text = "zarvic: the error log could not be written: Cannot create file \"" + logPath +
                     "\". " + reason + "\n";
  for (const std::string& line : log.lines) text += line + "\n";
  return text;
}

// A run whose error log cannot be written still fails where the caller sees it: exit status 255
// and, on standard error, why the log is missing and the lines it would have held. A file size
// limit makes the write fail instead of ending the process by signal.
TEST(CallerOutcomeTest, AnErrorLogThatCannotBeWrittenIsAFailureWithItsLinesOnStandardError) {
  TWorkDir dir;
  const TStreamRun run = RunWithStreams(dir, {"-dbf=x"}, TStream::kFile, TStream::kCaptured, 0);
  EXPECT_FALSE(run.signaled) << "ended by signal " << run.exitStatus - 128;
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.stderrText, UnsavedLogText(dir.File("dbupdateerror.log"), "File too large"));
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "no log, no temporary file left";
}

// The same on a file system that is full: a tmpfs of one page, filled, in a mount namespace of
// the test's own (root only; skipped where none can be made).
TEST(CallerOutcomeTest, AnErrorLogOnAFullFileSystemIsAFailureWithItsLinesOnStandardError) {
  TWorkDir dir;
  fs::create_directory(dir.File("full"));
  const std::string full = dir.File("full");
  const TProcessResult run =
      RunProgram({"unshare", "-m", "sh", "-c",
                  "mount -t tmpfs -o size=4k tmpfs \"$0\" || exit 99\n"
                  "cd \"$0\" && dd if=/dev/zero of=fill bs=1k count=64 2>/dev/null\n"
                  "\"$1\" -dbf=x; status=$?\n"
                  "ls -A; exit $status",
                  full, ZarvicBinary()},
                 dir.Path());
  if (run.exitStatus == 99 || run.stderrText.starts_with("unshare:")) {
    GTEST_SKIP() << "no tmpfs in a mount namespace here: " << run.stderrText;
  }
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.stderrText, UnsavedLogText(full + "/dbupdateerror.log", "No space left on device"));
  EXPECT_EQ(run.stdoutText, "fill\n") << "no log, no temporary file left";
}

// -log naming a place where no log can be saved is refused before the run does anything, so that
// a run never fails where the caller cannot read why; the refusal goes to standard error.
TEST(CallerOutcomeTest, ALogPlaceThatCannotBeWrittenIsRefusedAtOnce) {
  struct TCase {
    const char* title;
    std::string logName;  // relative to the work directory
    const char* reason;
  };
  const TCase cases[] = {
      {"a directory that does not exist", "missing/run.log", "No such file or directory"},
      {"under a file", "file/run.log", "Not a directory"},
      {"a directory itself", "logs", "Is a directory"},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      dir.WriteFile("file", "");
      fs::create_directory(dir.File("logs"));
      // A check of a whole backup that would succeed, and a run that would fail.
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"-chk=" + Fixture("firebird4_kinds.fbk")},
            std::vector<std::string>{"-dbf=x"}}) {
        const TProcessResult run =
            RunProgram(Concat({ZarvicBinary(), "-log=" + c.logName}, args), dir.Path());
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.stderrText,
                  "zarvic: the error log could not be written: Cannot create file \"" +
                      dir.File(c.logName) + "\". " + c.reason +
                      "\nEFCreateError\nCannot create file \"" + dir.File(c.logName) + "\". " +
                      c.reason + "\n");
        EXPECT_FALSE(dir.Exists("dbupdateerror.log"));
      }
    });
  }
}

// The installer example, run as an installer runs it (bash -e), fails whenever zarvic did not end
// by itself: not found (127), not executable (126), killed by SIGKILL (137) or by a time-out's
// SIGTERM (143) while it reads a password from its standard input. Once the client library is
// loaded, SIGTERM makes the library end its connections, and the run fails by itself (255, with
// its error log), which the installer shows as a failed update. The zarvic that is killed is the
// real one.
TEST(CallerOutcomeTest, TheInstallerExampleFailsWhenZarvicDidNotEndByItself) {
  const fs::path example = fs::path(RepositoryRoot()) / "examples" / "installer";
  struct TCase {
    const char* title;
    const char* zarvic;  // ZARVIC for install.sh, or a wrapper of the real one: "reading:SIGNAL"
                         // waits for a password on standard input, "waiting:SIGNAL" for a server
    std::string says;    // what the installer writes to standard error
  };
  const std::string notFinished =
      "The database update did not finish: zarvic did not end by itself (exit status ";
  const TCase cases[] = {
      {"not found", "/nonexistent/zarvic", notFinished + "127)."},
      {"not executable", "notexec", notFinished + "126)."},
      {"killed", "reading:KILL", notFinished + "137)."},
      {"timed out", "reading:TERM", notFinished + "143)."},
      {"timed out while waiting for the server", "waiting:TERM",
       "The database update failed. What zarvic reported:\nEFIBInterBaseError\nconnection "
       "shutdown\n"},
  };
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      fs::create_directory(dir.File("scripts"));
      dir.WriteFile("scripts/updatedb_SHOP1.sql", "CREATE TABLE PRODUCT (ID INTEGER)\r\n");
      // A server nobody listens for: with -wait the real zarvic keeps trying to attach.
      dir.WriteFile("conn.ini", ReplaceAll(LocalSettingsFile("not-used"), "Server=127.0.0.1",
                                           "Server=127.0.0.1/1"));
      dir.WriteFile("notexec", "#!/bin/sh\nexit 0\n");
      dir.WriteFile("reading", "#!/bin/sh\necho $$ > " + dir.File("pid") + "\nexec " +
                                   ZarvicBinary() + " -pasfile=- \"$@\"\n");
      dir.WriteFile("waiting", "#!/bin/sh\necho $$ > " + dir.File("pid") + "\nexec " +
                                   ZarvicBinary() + " -wait=600 \"$@\"\n");
      ::chmod(dir.File("reading").c_str(), 0755);
      ::chmod(dir.File("waiting").c_str(), 0755);
      const std::string install = "bash -e " + (example / "install.sh").string() + " " +
                                  dir.File("scripts") + " " + dir.File("conn.ini");
      const std::string zarvic = c.zarvic;
      const size_t colon = zarvic.find(':');
      std::string script;
      if (colon != std::string::npos) {
        // The installer in the background, its standard input a pipe nobody writes to; once
        // the wrapper has become zarvic and zarvic has settled in its wait, the signal.
        script =
            "mkfifo in && exec 3<>in\n"
            "ZARVIC=" +
            dir.File(zarvic.substr(0, colon)) + " " + install +
            " <&3 & installer=$!\n"
            "for i in $(seq 400); do\n"
            "  [ -s pid ] && [ \"$(readlink /proc/$(cat pid)/exe)\" = " +
            fs::canonical(ZarvicBinary()).string() +
            " ] && break\n"
            "  sleep 0.05\n"
            "done\n"
            "sleep 1\n"
            "kill -" +
            zarvic.substr(colon + 1) +
            " $(cat pid)\n"
            "wait $installer\n";
      } else {
        script = "ZARVIC=" + (zarvic.starts_with("/") ? zarvic : dir.File(zarvic)) + " " + install +
                 "\n";
      }
      // A wait for the server that went on after SIGTERM would overrun this.
      const TProcessResult run =
          RunProgram({"bash", "-c", script}, dir.Path(), "", std::chrono::seconds(60));
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitStatus, 1) << run.stderrText;
      EXPECT_EQ(run.stdoutText, "") << "the installer must not call this a success";
      EXPECT_NE(run.stderrText.find(c.says), std::string::npos) << run.stderrText;
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
