// The options step of a run: the command-line text split into options, then read together with
// a settings file, as the run driver does before any server phase.
//
// Input: the command-line text (argv[0] first), then optionally a NUL byte and the bytes of the
// settings file conn.ini. The run's current directory is a private temporary directory that
// holds conn.ini (only when the input has a NUL), the script fix.sql and the directory
// folder.ini.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/run_sequence.h"
#include "config/command_line.h"
#include "config/run_options.h"
#include "fuzz_check.h"
#include "platform/file_names.h"
#include "platform/program_errors.h"

namespace zarvic::fuzz {
namespace {

constexpr const char* kSyntaxError = "Zarvic: invalid command line syntax.";

// The run's directory, removed when the fuzzer exits.
class TRunDirectory {
 public:
  TRunDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarvic_fuzz_options_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = ExpandFileName(pattern, CurrentDirectory());
    WriteFile("fix.sql", "CREATE TABLE T (ID INTEGER)\r\n");
    // A directory where a settings file is expected: exists, but cannot be read as one.
    if (::mkdir(File("folder.ini").c_str(), 0700) != 0) {
      std::perror("mkdir");
      std::abort();
    }
  }
  ~TRunDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  void WriteFile(std::string_view name, std::string_view bytes) const {
    const std::string path = File(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror(path.c_str());
      std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) {
        std::perror(path.c_str());
        std::abort();
      }
      done += static_cast<size_t>(written);
    }
    ::close(fd);
  }

  void RemoveFile(std::string_view name) const { ::unlink(File(name).c_str()); }

  // True when a file name given on the command line, completed as the options step completes
  // it, stays inside this directory. The fuzzer must not read files of the machine (a FIFO or
  // /dev/zero would stall it); every other name is still split and looked up.
  bool Holds(std::string_view name, std::string_view extension) const {
    const std::string full = ExpandFileName(AddDefaultExtension(name, extension), path_);
    return full.size() > path_.size() + 1 && full.compare(0, path_.size() + 1, path_ + "/") == 0;
  }

 private:
  std::string path_;
};

const TRunDirectory& RunDirectory() {
  static const TRunDirectory directory;
  return directory;
}

bool IsDocumentedRefusal(const Exception& error) {
  const std::string_view name = error.ClassName();
  if (name == "ECmdLineError") return error.Message() == kSyntaxError;
  if (name == "EIniFileError") {
    return error.Message() == "Zarvic: Invalid data in the ini-file." ||
           error.Message() ==
               "Zarvic: invalid command line syntax. Server and database user login must be "
               "specified.";
  }
  if (name == "EFileMissingError") {
    return error.Message().starts_with("Zarvic: File not found:\r\n\r\n/");
  }
  return name == "EFOpenError";
}

// What a run that passed the options step can rely on in every later phase.
void CheckAccepted(const TTextList& options, const TRunPlan& run) {
  ZARVIC_FUZZ_CHECK(!(run.UpdateMode && run.ScriptMode));
  ZARVIC_FUZZ_CHECK(run.UpdateMode == !run.updateGroup.empty());
  ZARVIC_FUZZ_CHECK(run.CipherLevel == GetOptionInt(options, "e", 1));

  const TConnectionSettings& conn = run.connection;
  ZARVIC_FUZZ_CHECK(!conn.server.empty() && !conn.userName.empty() && !conn.password.empty());
  if (run.UpdateMode || run.ScriptMode || HasOption(options, "bkp") || HasOption(options, "res")) {
    ZARVIC_FUZZ_CHECK(!conn.databaseFile.empty());
  }
  // The command line replaces the settings file's values.
  if (HasOption(options, "node"))
    ZARVIC_FUZZ_CHECK(conn.server == GetOptionStr(options, "node", ""));
  if (HasOption(options, "dbf")) {
    ZARVIC_FUZZ_CHECK(conn.databaseFile == GetOptionStr(options, "dbf", ""));
  }
  if (HasOption(options, "usr"))
    ZARVIC_FUZZ_CHECK(conn.userName == GetOptionStr(options, "usr", ""));
  if (HasOption(options, "pas"))
    ZARVIC_FUZZ_CHECK(conn.password == GetOptionStr(options, "pas", ""));
  // A password is given one way only.
  ZARVIC_FUZZ_CHECK(!(HasOption(options, "pas") && HasOption(options, "pasfile")));
  ZARVIC_FUZZ_CHECK(!(HasOption(options, "pwd") && HasOption(options, "pwdfile")));

  // Local file names come out absolute; a script must exist.
  if (!run.settingsFile.empty()) ZARVIC_FUZZ_CHECK(run.settingsFile.front() == '/');
  if (run.InfoMode) ZARVIC_FUZZ_CHECK(!run.reportFile.empty() && run.reportFile.front() == '/');
  if (run.ScriptMode) {
    ZARVIC_FUZZ_CHECK(run.scriptFile.front() == '/' && FileExists(run.scriptFile));
  }

  const bool hasMod = HasOption(options, "mod");
  const bool hasDel = HasOption(options, "del");
  const bool hasDis = HasOption(options, "dis");
  ZARVIC_FUZZ_CHECK(run.UserMode == (hasMod || hasDel || hasDis));
  ZARVIC_FUZZ_CHECK(!(hasMod && hasDel));
  if (hasDis) ZARVIC_FUZZ_CHECK(run.InfoMode);
  if (hasMod) ZARVIC_FUZZ_CHECK(!run.maintainedUser.empty() && !run.maintainedUserPassword.empty());
  if (hasDel) ZARVIC_FUZZ_CHECK(!run.maintainedUser.empty());

  // The plan answers every question the later steps used to ask of the options.
  ZARVIC_FUZZ_CHECK(run.loginAction == (hasMod   ? TLoginAction::kCreateOrChange
                                        : hasDel ? TLoginAction::kRemove
                                                 : TLoginAction::kNone));
  ZARVIC_FUZZ_CHECK(run.reportUserList == hasDis);
  ZARVIC_FUZZ_CHECK(run.serverOnCommandLine == HasOption(options, "node"));
  const bool hasRes = HasOption(options, "res");
  const std::string bkp = GetOptionStr(options, "bkp", "");
  const std::string res = GetOptionStr(options, "res", "");
  ZARVIC_FUZZ_CHECK(run.backupFile == bkp && run.restoreFile == res);
  TRestoreSource source = TRestoreSource::kNone;
  if (hasRes) {
    if (!bkp.empty() && res.empty()) {
      source = TRestoreSource::kThisRunsBackup;
    } else if (bkp.empty() && !res.empty()) {
      source = TRestoreSource::kRestoreFile;
    } else {
      source = TRestoreSource::kRefused;
    }
  }
  ZARVIC_FUZZ_CHECK(run.restoreSource == source);
  ZARVIC_FUZZ_CHECK(RunUsesServer(run) == (run.UserMode || run.InfoMode || !bkp.empty() || hasRes ||
                                           run.UpdateMode || run.ScriptMode));
}

// Deciphering, which only a run with a phase does, keeps every value's length (so the checks on
// empty values made before it still hold), clears every mark and leaves clear values alone.
void CheckDeciphering(const TConnectionSettings& read) {
  TConnectionSettings conn = read;
  DecipherSettings(conn);
  const auto check = [](const std::string& before, bool enciphered, const std::string& after) {
    ZARVIC_FUZZ_CHECK(after.size() == before.size());
    if (!enciphered) ZARVIC_FUZZ_CHECK(after == before);
  };
  check(read.server, read.enciphered.server, conn.server);
  check(read.databaseFile, read.enciphered.databaseFile, conn.databaseFile);
  check(read.userName, read.enciphered.userName, conn.userName);
  check(read.password, read.enciphered.password, conn.password);
  ZARVIC_FUZZ_CHECK(!conn.enciphered.server && !conn.enciphered.databaseFile &&
                    !conn.enciphered.userName && !conn.enciphered.password);
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const std::string_view input = AsText(data, size);
  const TRunDirectory& directory = RunDirectory();

  const size_t nul = input.find('\0');
  const std::string_view commandLine = input.substr(0, nul);
  if (nul == std::string_view::npos) {
    directory.RemoveFile("conn.ini");
  } else {
    directory.WriteFile("conn.ini", input.substr(nul + 1));
  }

  TTextList options;
  try {
    SplitCmdLine(options, DefaultSwitchSet(), commandLine);
  } catch (const EStringListError&) {
    return 0;  // a text without a single entry: the run driver's first refusal
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }

  const std::string settingsName = GetOptionStr(options, "ini", "");
  if (!settingsName.empty() && !directory.Holds(settingsName, ".ini")) return 0;
  // Password files likewise; standard input is not the fuzzer's to read.
  for (const char* option : {"pasfile", "pwdfile"}) {
    const std::string name = GetOptionStr(options, option, "");
    if (HasOption(options, option) && (name.empty() || name == "-" || !directory.Holds(name, ""))) {
      return 0;
    }
  }

  TRunPlan run;
  try {
    ReadOptions(options, directory.Path(), run);
  } catch (const Exception& error) {
    if (!IsDocumentedRefusal(error)) UnexpectedException(error, __FILE__, __LINE__);
    return 0;
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  CheckAccepted(options, run);
  CheckDeciphering(run.connection);
  return 0;
}
