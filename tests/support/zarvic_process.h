// Running the built programs as child processes the way an installer does, in a directory of
// their own, and reading back what they leave there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zarvic::testing {

constexpr std::chrono::milliseconds kDefaultRunTimeout = std::chrono::seconds(120);

// A fresh directory under /tmp, removed with everything in it when the object dies. Move-only.
class TWorkDir {
 public:
  TWorkDir();
  ~TWorkDir();

  TWorkDir(TWorkDir&& other) noexcept;
  TWorkDir& operator=(TWorkDir&& other) noexcept;
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name. `name` is relative and may hold "/" for a subdirectory.
  std::string File(const std::string& name) const;
  // Writes exactly these bytes, creating missing subdirectories. Raises std::runtime_error.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // The file's bytes. Raises std::runtime_error when it cannot be read.
  std::string ReadFile(const std::string& name) const;
  // A directory entry of that name exists (a directory counts).
  bool Exists(const std::string& name) const;

 private:
  std::string path_;  // empty once moved from
};

// A file whose every line should end in CR LF, cut at CR LF only: a lone CR or LF stays inside
// its line. `wellFormed` is false when text follows the last CR LF (a line without its end).
struct TCrLfFile {
  bool exists = false;
  std::vector<std::string> lines;
  bool wellFormed = true;
};
TCrLfFile ReadCrLfFile(const std::string& path);

struct TProcessResult {
  // The exit status; 128 + signal number when the child died of a signal.
  int exitStatus = -1;
  bool signaled = false;
  int termSignal = 0;
  // The child overran its time and was killed (then signaled is true, termSignal SIGKILL).
  bool timedOut = false;
  std::string stdoutText;
  std::string stderrText;
};

// Changes to the environment a child gets from the test process: "NAME=value" sets NAME, a bare
// "NAME" removes it.
using TEnvironmentChanges = std::vector<std::string>;

// Runs argv[0] (searched in PATH when it holds no "/") with exactly these arguments, no shell,
// in the directory `cwd` (the caller's when empty), as the leader of a new process group. stdin
// gives `stdinText` (/dev/null when empty); stdout and stderr are captured whole. The child gets
// the test process's environment with `environment` applied. At the timeout the whole process
// group is killed. Raises std::runtime_error when the program cannot be started. Reports failures
// only in the result: it never fails a test by itself.
TProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                          const std::string& stdinText = "",
                          std::chrono::milliseconds timeout = kDefaultRunTimeout,
                          const TEnvironmentChanges& environment = {});

struct TRunResult {
  int exitStatus = -1;
  bool logExists = false;
  std::vector<std::string> logLines;
  bool logWellFormed = true;
  bool reportExists = false;
  std::vector<std::string> reportLines;
  bool reportWellFormed = true;
  std::string stdoutText;
  std::string stderrText;
};

// Runs the built zarvic in `dir` with argv = {binary, args...}, `stdinText` on standard input and
// `environment` applied (see RunProgram), then reads dir/dbupdateerror.log and, when
// `reportName` is given, the report (relative to `dir` unless it begins with "/"). Files are left
// as they are, before and after. Adds a test failure when the run was killed or timed out, when
// it wrote to stdout or stderr, or when the log or report has a line without CR LF.
TRunResult RunZarvic(const TWorkDir& dir, const std::vector<std::string>& args,
                     const std::string& reportName = "",
                     std::chrono::milliseconds timeout = kDefaultRunTimeout,
                     const std::string& stdinText = "",
                     const TEnvironmentChanges& environment = {});

// The lines zarvic -v wrote to stderr (cut at LF), each step's elapsed time "(2.41 s)" at the end
// of its "done" or "failed" line replaced by "(T s)", and what a read-through backup file holds
// ("backup file: whole (backup format 10, ...)") by "(...)", so that whole lines can be compared.
std::vector<std::string> ProgressLines(const std::string& stderrText);

// The path of the built zarvic and zarvic-encode.
std::string ZarvicBinary();
std::string ZarvicEncodeBinary();

// Runs the built zarvic-encode with these arguments and `input` on standard input.
TProcessResult RunZarvicEncode(const std::vector<std::string>& args, const std::string& input,
                               const TEnvironmentChanges& environment = {});
// The stored (enciphered) form of a settings value, as the built zarvic-encode writes it, without
// the line feed. Raises std::runtime_error when zarvic-encode fails.
std::string StoredForm(const std::string& clear);
// A settings file's text for /srv/db/main.fdb on 127.0.0.1 as SYSDBA, with `password` in its
// stored form (StoredForm).
std::string LocalSettingsFile(const std::string& password);

}  // namespace zarvic::testing
