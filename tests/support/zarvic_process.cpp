/*
 * Starts programs with fork and exec, feeds and drains their standard streams under one deadline,
 * and turns what they leave into values a test can compare. RunProgram prepares the program path,
 * arguments, environment and pipes before the fork, because the child may then make only
 * async-signal-safe calls. A child that cannot reach exec reports through a separate pipe and the
 * parent throws; an exit status, signal or timeout is only recorded in the result. RunZarvic
 * builds on this: it runs the binary in a work directory, adds test failures for bad endings, and
 * then reads the log and report from disk.
 */
#include "support/zarvic_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/helpers.h"

namespace zarvic::testing {
namespace {

constexpr const char* kErrorLogName = "dbupdateerror.log";

// Owns one file descriptor.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Close(); }
  // The source is left at -1, so exactly one object closes the descriptor.
  TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close() {
    // Resetting to -1 makes a second Close, or the destructor after an explicit Close, do nothing;
    // otherwise it could close an unrelated file that had since been given the same number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above 2 so that the child's dup2 onto 0, 1 and 2 can never overwrite one of
// its own sources, even when the test process runs with a standard stream closed.
TFd AboveStandardStreams(int fd) {
  // Callers may pass the result of open directly: errno still belongs to that call here.
  if (fd < 0) throw std::runtime_error(SystemError("Cannot open a descriptor", errno));
  if (fd > 2) return TFd(fd);
  // Takes the lowest free number from 3 up, so a pipe end that landed on 1 may become 3, and keeps
  // close-on-exec set on the copy.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Saved at once, because the close that follows may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (moved < 0) throw std::runtime_error(SystemError("Cannot move a descriptor", error));
  return TFd(moved);
}

std::pair<TFd, TFd> MakePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of any program started meanwhile by another thread; a stray
  // write end there would hold back the end of file the reader waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(SystemError("pipe2", errno));
  TFd readEnd = AboveStandardStreams(fds[0]);
  TFd writeEnd = AboveStandardStreams(fds[1]);
  return {std::move(readEnd), std::move(writeEnd)};
}

std::string ResolveProgram(const std::string& name) {
  // A relative name with a slash is resolved by execve after the child's chdir, so "./tool" with
  // cwd "/tmp/a" means /tmp/a/tool.
  if (name.find('/') != std::string::npos) return name;
  // The search happens in the parent, since execve does none itself. It uses the test process's
  // own PATH, not one set through the environment changes.
  const char* pathVariable = std::getenv("PATH");
  std::string path = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    // For "/a::/b" this yields "/a", an empty entry and "/b"; an empty entry stands for the
    // current directory. In the last round `end` is npos, which as a length means the rest of the
    // string.
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info;
    // The regular file test is needed because a directory can pass the X_OK check too.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw std::runtime_error("Program not found in PATH: " + name);
}

// The parent writes the child's stdin; a child that stops reading must give EPIPE, not kill the
// test process. The child gets the default action back before exec.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// What the child writes to the parent when it cannot get as far as exec.
struct TStartFailure {
  int stage;  // 1: chdir, 2: exec
  int error;
};

[[noreturn]] void ChildFail(int reportFd, int stage) {
  // Captures errno before write can change it. The record is far smaller than PIPE_BUF, so the
  // pipe takes it in one piece.
  const TStartFailure failure{stage, errno};
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  // _exit skips exit handlers and stdio flushing, which would otherwise act a second time on the
  // state copied from the test process.
  _exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ChildStart(const char* program, char* const* argv, char* const* envp,
                             const char* cwd, int stdinFd, int stdoutFd, int stderrFd, int reportFd,
                             int maxFd) {
  setpgid(0, 0);
  // Both an ignored signal and the signal mask survive exec, so each is reset here for the program
  // to start with ordinary signal behaviour.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 stay open across exec while
  // the originals close.
  if (dup2(stdinFd, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(stderrFd, 2) < 0) {
    ChildFail(reportFd, 3);
  }
  if (cwd != nullptr && chdir(cwd) != 0) ChildFail(reportFd, 1);
  // Nothing of the test process but the three standard streams reaches the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for when close_range fails. Descriptors are marked rather than closed, because
    // reportFd must still work if execve fails.
    for (int fd = 3; fd < maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(program, argv, envp);
  ChildFail(reportFd, 2);
}

// The test process's environment with the changes applied, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const TEnvironmentChanges& changes) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const std::string& change : changes) {
    const std::string name = nameOf(change);
    // Dropping earlier entries first leaves one value per changed name. Changes apply in order, so
    // "A=1" followed by "A" ends with A unset.
    std::erase_if(entries, [&](const std::string& entry) { return nameOf(entry) == name; });
    if (change.find('=') != std::string::npos) entries.push_back(change);
  }
  return entries;
}

void KillGroup(pid_t pid) {
  // A negative pid addresses the whole group, including the child's own children; the second call
  // reaches the child even if the group does not exist. Call this before the child is reaped,
  // while its pid cannot be reused.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// The arguments in brackets, for failure messages; the values of the password options (-pas,
// -pwd, in any letter case) are masked, since test output is kept and shown.
std::string DescribeCommand(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    std::string shown = arg;
    if (shown.size() > 4 && (shown[0] == '-' || shown[0] == '/')) {
      std::string name = shown.substr(1, 3);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Keeps the first five characters, so "-pas=secret" is shown as "-pas=***".
      if (name == "pas" || name == "pwd") shown = shown.substr(0, 5) + "***";
    }
    text += (text.empty() ? "" : " ") + ("[" + shown + "]");
  }
  return text;
}

}  // namespace

// ---- TWorkDir

TWorkDir::TWorkDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/zarvic_test_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    throw std::runtime_error(SystemError("Cannot create a work directory", errno));
  }
  path_ = pattern;
}

TWorkDir::~TWorkDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload is used so that a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

// The exchange guarantees an empty source path, which the destructor reads as nothing to remove; a
// plain string move would leave its content unspecified.
TWorkDir::TWorkDir(TWorkDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TWorkDir& TWorkDir::operator=(TWorkDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TWorkDir::File(const std::string& name) const { return path_ + "/" + name; }

void TWorkDir::WriteFile(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path path = File(name);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) throw std::runtime_error("Cannot create the directory of " + path.string());
  WriteBytes(path, bytes);
}

std::string TWorkDir::ReadFile(const std::string& name) const { return ReadBytes(File(name)); }

bool TWorkDir::Exists(const std::string& name) const {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(File(name).c_str(), &info) == 0;
}

// ---- Files with CR LF lines

TCrLfFile ReadCrLfFile(const std::string& path) {
  TCrLfFile file;
  struct stat info;
  // A missing file comes back with no lines and wellFormed still true, so absence is not taken for
  // a malformed file.
  if (stat(path.c_str(), &info) != 0) return file;
  file.exists = true;
  const std::string text = ReadBytes(path);
  std::size_t start = 0;
  for (;;) {
    // "a\r\nb\nc\r\nd" gives "a", "b\nc" and "d", and the unfinished "d" clears wellFormed.
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    file.lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) {
    file.lines.push_back(text.substr(start));
    file.wellFormed = false;
  }
  return file;
}

// ---- Child processes

TProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& stdinText, std::chrono::milliseconds timeout,
                          const TEnvironmentChanges& environment) {
  if (argv.empty()) throw std::invalid_argument("RunProgram needs argv[0]");
  IgnoreSigpipe();
  const std::string program = ResolveProgram(argv[0]);
  std::vector<char*> childArgv;
  for (const std::string& arg : argv) childArgv.push_back(const_cast<char*>(arg.c_str()));
  childArgv.push_back(nullptr);
  // Must outlive the fork: childEnvp holds pointers into these strings.
  const std::vector<std::string> childEnvironment = ChildEnvironment(environment);
  std::vector<char*> childEnvp;
  for (const std::string& entry : childEnvironment) {
    childEnvp.push_back(const_cast<char*>(entry.c_str()));
  }
  childEnvp.push_back(nullptr);
  const long openMax = sysconf(_SC_OPEN_MAX);
  const int maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;

  auto [outRead, outWrite] = MakePipe();
  auto [errRead, errWrite] = MakePipe();
  auto [reportRead, reportWrite] = MakePipe();
  TFd inRead, inWrite;
  if (stdinText.empty()) {
    // Gives the child an immediate end of input instead of the test process's own stdin.
    inRead = AboveStandardStreams(open("/dev/null", O_RDONLY | O_CLOEXEC));
  } else {
    std::tie(inRead, inWrite) = MakePipe();
  }

  // One deadline covers the stream loop and the wait for exit together, so time spent in the first
  // shortens the second.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(SystemError("fork", errno));
  if (pid == 0) {
    ChildStart(program.c_str(), childArgv.data(), childEnvp.data(),
               cwd.empty() ? nullptr : cwd.c_str(), inRead.Get(), outWrite.Get(), errWrite.Get(),
               reportWrite.Get(), maxFd);
  }
  setpgid(pid, pid);  // also here, so that a kill at once already reaches the group
  // The parent must drop its copies of the child's ends: while it held a write end open, the
  // matching read would never see end of file, and the report read below would block for good.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  reportWrite.Close();

  // The report pipe closes at exec; anything in it means the program never started.
  TStartFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n =
        read(reportRead.Get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != 0) {
    int ignored = 0;
    // Reaps the child before throwing, so a failed start leaves no zombie.
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    const char* stage = failure.stage == 1 ? "cannot enter " : "cannot start ";
    throw std::runtime_error(SystemError(
        std::string(stage) + (failure.stage == 1 ? cwd : program) + " for " + DescribeCommand(argv),
        failure.error));
  }

  TProcessResult result;
  // A blocking write of a long input could stall while the child itself waits for its full stdout
  // to be drained, and neither would move. The flag affects only the parent's end of the pipe.
  if (inWrite.IsOpen()) fcntl(inWrite.Get(), F_SETFL, fcntl(inWrite.Get(), F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  char buffer[65536];
  // Runs until all open streams are closed. A descendant that inherited stdout or stderr keeps the
  // loop going after the child has exited, at most until the deadline.
  while (outRead.IsOpen() || errRead.IsOpen() || inWrite.IsOpen()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timedOut = true;
      break;
    }
    pollfd fds[3];
    TFd* owners[3];
    std::string* sinks[3];
    nfds_t count = 0;
    for (auto [fd, sink] :
         {std::pair{&outRead, &result.stdoutText}, std::pair{&errRead, &result.stderrText}}) {
      if (!fd->IsOpen()) continue;
      fds[count] = {fd->Get(), POLLIN, 0};
      owners[count] = fd;
      sinks[count++] = sink;
    }
    if (inWrite.IsOpen()) {
      fds[count] = {inWrite.Get(), POLLOUT, 0};
      owners[count] = &inWrite;
      sinks[count++] = nullptr;
    }
    // Rounded up: with 0.4 ms left, poll waits 1 ms, where rounding down to 0 would make the loop
    // spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int ready = poll(fds, count, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      KillGroup(pid);
      throw std::runtime_error(SystemError("poll", errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hangup and error bits count as well as readiness. They are settled by the read or write
      // that follows, so output still in the pipe is collected before end of file closes it.
      if (fds[i].revents == 0) continue;
      if (sinks[i] != nullptr) {
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          owners[i]->Close();
        }
      } else {
        const ssize_t n = write(fds[i].fd, stdinText.data() + written, stdinText.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing after the last byte is what gives the child its end of input.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == stdinText.size()) {
          owners[i]->Close();  // done, or the child no longer reads (EPIPE)
        }
      }
    }
  }

  // The streams are closed; the child itself may still run until the deadline.
  int status = 0;
  for (;;) {
    if (result.timedOut) {
      KillGroup(pid);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // waitpid has no timeout, so it is polled without blocking, with a 5 ms pause between tries.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error(SystemError("waitpid", errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      // Goes back to the top, where a timeout from either loop is handled: kill, then reap. The
      // status then normally reads as SIGKILL, giving 128 + 9 = 137.
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.termSignal = WTERMSIG(status);
    result.exitStatus = 128 + result.termSignal;
  }
  return result;
}

// ---- zarvic

std::vector<std::string> ProgressLines(const std::string& stderrText) {
  // "zarvic: copy done (2.41 s)" becomes "zarvic: copy done (T s)". The pattern is anchored at
  // both ends and wants two decimals, so a line of another shape passes through unchanged.
  static const std::regex kStepEnd("^(zarvic: .+ (done|failed)) \\([0-9]+\\.[0-9][0-9] s\\)$");
  static const std::regex kWholeBackup("^(zarvic:   backup file: whole) \\(backup format .*\\)$");
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = stderrText.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(std::regex_replace(
        std::regex_replace(stderrText.substr(begin, end - begin), kStepEnd, "$1 (T s)"),
        kWholeBackup, "$1 (...)"));
  }
  // The marker makes a missing final line feed show up as a difference when lines are compared.
  if (begin < stderrText.size()) lines.push_back(stderrText.substr(begin) + "<no line end>");
  return lines;
}

std::string ZarvicBinary() { return ZARVIC_BINARY; }
std::string ZarvicEncodeBinary() { return ZARVIC_ENCODE_BINARY; }

TProcessResult RunZarvicEncode(const std::vector<std::string>& args, const std::string& input,
                               const TEnvironmentChanges& environment) {
  return RunProgram(Concat({ZarvicEncodeBinary()}, args), "", input, kDefaultRunTimeout,
                    environment);
}

std::string StoredForm(const std::string& clear) {
  const TProcessResult result = RunZarvicEncode({}, clear);
  // At least one character and the line feed are required, so empty output counts as a failure
  // even with exit status 0.
  if (result.exitStatus != 0 || result.stdoutText.size() < 2 || result.stdoutText.back() != '\n') {
    throw std::runtime_error("zarvic-encode failed: " + result.stderrText);
  }
  return result.stdoutText.substr(0, result.stdoutText.size() - 1);
}

std::string LocalSettingsFile(const std::string& password) {
  return "[DB]\r\nServer=127.0.0.1\r\nFileName=/srv/db/main.fdb\r\nUserName=SYSDBA\r\nPasswd=" +
         StoredForm(password) + "\r\n";
}

TRunResult RunZarvic(const TWorkDir& dir, const std::vector<std::string>& args,
                     const std::string& reportName, std::chrono::milliseconds timeout,
                     const std::string& stdinText, const TEnvironmentChanges& environment) {
  std::vector<std::string> argv{ZarvicBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const TProcessResult process = RunProgram(argv, dir.Path(), stdinText, timeout, environment);
  const std::string command = DescribeCommand(argv);
  // Tested before the signal, because a run killed at its deadline is also marked as signaled and
  // would be reported under the wrong cause.
  if (process.timedOut) {
    ADD_FAILURE() << "zarvic ran longer than " << timeout.count()
                  << " ms and was killed: " << command;
  } else if (process.signaled) {
    ADD_FAILURE() << "zarvic died of signal " << process.termSignal << ": " << command;
  }
  if (!process.stdoutText.empty() || !process.stderrText.empty()) {
    ADD_FAILURE() << "zarvic wrote to the console: " << command
                  << "\nstdout: " << process.stdoutText << "\nstderr: " << process.stderrText;
  }

  TRunResult result;
  result.exitStatus = process.exitStatus;
  result.stdoutText = process.stdoutText;
  result.stderrText = process.stderrText;
  // Nothing is deleted beforehand, so a log left by an earlier run in the same directory is read
  // too.
  const TCrLfFile log = ReadCrLfFile(dir.File(kErrorLogName));
  result.logExists = log.exists;
  result.logLines = log.lines;
  result.logWellFormed = log.wellFormed;
  if (!log.wellFormed) ADD_FAILURE() << "The error log has a line without CR LF: " << command;
  // Without a report name the report fields keep their defaults: not existing, no lines, well
  // formed.
  if (!reportName.empty()) {
    const TCrLfFile report =
        ReadCrLfFile(reportName.front() == '/' ? reportName : dir.File(reportName));
    result.reportExists = report.exists;
    result.reportLines = report.lines;
    result.reportWellFormed = report.wellFormed;
    if (!report.wellFormed) ADD_FAILURE() << "The report has a line without CR LF: " << command;
  }
  return result;
}

}  // namespace zarvic::testing
