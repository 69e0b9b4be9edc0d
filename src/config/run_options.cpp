#include "config/run_options.h"

#include <algorithm>
#include <array>
#include <optional>

#include "config/command_line.h"
#include "config/settings_file.h"
#include "platform/ascii_text.h"
#include "platform/file_names.h"
#include "platform/program_errors.h"
#include "platform/text_list.h"

namespace zarvic {

namespace {

constexpr const char* kSyntaxError = "Zarvic: invalid command line syntax.";

// Every option name a run or a check run reads.
constexpr std::array<std::string_view, 22> kOptionNames = {
    "ini", "inf", "upd",     "sql",  "e",   "bkp", "res", "chk",  "mod", "pwd",  "pwdfile",
    "del", "dis", "pasfile", "node", "dbf", "usr", "pas", "wait", "log", "plan", "v"};

bool IsOptionName(std::string_view name) {
  return std::any_of(kOptionNames.begin(), kOptionNames.end(),
                     [&](std::string_view known) { return SameTextAscii(name, known); });
}

// The text before an entry's first "=" (all of it when there is none).
std::string_view OptionNameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string NormaliseFileName(std::string_view name, std::string_view extension,
                              std::string_view directory) {
  return ExpandFileName(AddDefaultExtension(name, extension), directory);
}

void RequireFile(const std::string& path) {
  if (!FileExists(path)) throw EFileMissingError("Zarvic: File not found:\r\n\r\n" + path);
}

// A password option without a file name reads standard input. An unquoted value cannot begin
// with "-" (the splitter starts a new option there), so "-pasfile=-" arrives as an empty value;
// "-" itself comes with "-pasfile-" or a quoted "-".
bool ReadsStandardInput(const std::string& name) { return name.empty() || name == "-"; }

// The first line of the file a password option names, or of standard input. A file is found and
// read as the settings file is, without a default extension.
std::string ReadPasswordFile(const std::string& name, std::string_view currentDirectory) {
  if (ReadsStandardInput(name)) return ReadFirstLineOfStandardInput();
  const std::string path = ExpandFileName(name, currentDirectory);
  RequireFile(path);
  return ReadFirstLine(path);
}

// A restore is asked for by the presence of res; its source by which of the two values is given.
TRestoreSource RestoreSourceOf(const TTextList& options, const TRunPlan& plan) {
  if (!HasOption(options, "res")) return TRestoreSource::kNone;
  if (plan.backupFile.empty() == plan.restoreFile.empty()) return TRestoreSource::kRefused;
  return plan.backupFile.empty() ? TRestoreSource::kRestoreFile : TRestoreSource::kThisRunsBackup;
}

// The wait option's value: seconds as decimal digits with an optional fraction ("2.5"), no sign,
// exponent or space; nothing for any other text. Kept in milliseconds (later digits are dropped);
// anything from a billion seconds on, far beyond any run, counts as a billion.
std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text) {
  constexpr int64_t kMaxSeconds = 1'000'000'000;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = 0;
  int64_t seconds = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    seconds = std::min(seconds * 10 + (text[at] - '0'), kMaxSeconds);
  }
  if (at == 0) return std::nullopt;
  int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    const size_t firstDigit = ++at;
    for (int64_t scale = 100; at < text.size() && isDigit(text[at]); ++at, scale /= 10) {
      millis += (text[at] - '0') * scale;
    }
    if (at == firstDigit) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return std::chrono::milliseconds(seconds * 1000 + millis);
}

}  // namespace

TTextList SplitOptions(std::string_view commandLine) {
  TTextList options;
  SplitCmdLine(options, DefaultSwitchSet(), commandLine);
  return options;
}

void ReadErrorLogOption(const TTextList& options, std::string_view currentDirectory,
                        TRunPlan& plan) {
  if (!HasOption(options, "log")) return;
  const std::string path = GetOptionStr(options, "log", "");
  if (path.empty()) throw ECmdLineError(kSyntaxError);
  plan.errorLogFile = ExpandFileName(path, currentDirectory);
  // A run that fails must be able to leave its log where the caller will look for it.
  RequireSavableFile(plan.errorLogFile);
}

void ReadRunPlan(std::string_view commandLine, std::string_view currentDirectory, TRunPlan& plan) {
  const TTextList options = SplitOptions(commandLine);
  ReadErrorLogOption(options, currentDirectory, plan);
  ReadOptions(options, currentDirectory, plan);
}

namespace {

// The values that need no check of their own, first, so that a run whose options fail still
// shows its failure when asked to (v).
void ReadPlainValues(const TTextList& options, TRunPlan& plan) {
  plan.showProgress = HasOption(options, "v");
  plan.settingsFile = GetOptionStr(options, "ini", "");
  plan.reportFile = GetOptionStr(options, "inf", "");
  plan.updateGroup = GetOptionStr(options, "upd", "");
  plan.scriptFile = GetOptionStr(options, "sql", "");
  plan.CipherLevel = GetOptionInt(options, "e", 1);
  plan.backupFile = GetOptionStr(options, "bkp", "");
  plan.restoreFile = GetOptionStr(options, "res", "");
  plan.restoreSource = RestoreSourceOf(options, plan);
  plan.dryRun = HasOption(options, "plan");
}

// Which login option the command line gives.
struct TLoginOptions {
  bool mod = false;
  bool del = false;
};

// mod (with pwd, or a pwdfile read later) or del, never both, each with a user name.
TLoginOptions ReadLoginOptions(const TTextList& options, TRunPlan& plan) {
  const TLoginOptions given{HasOption(options, "mod"), HasOption(options, "del")};
  if (given.mod) {
    plan.loginAction = TLoginAction::kCreateOrChange;
    plan.maintainedUser = GetOptionStr(options, "mod", "");
    if (plan.maintainedUser.empty()) throw ECmdLineError(kSyntaxError);
    plan.maintainedUserPassword = GetOptionStr(options, "pwd", "");
    // A pwdfile stands for pwd; its line is read, and checked, with the other files later.
    if (plan.maintainedUserPassword.empty() && !HasOption(options, "pwdfile")) {
      throw ECmdLineError(kSyntaxError);
    }
  }
  if (given.del) {
    plan.maintainedUser = GetOptionStr(options, "del", "");
    if (plan.maintainedUser.empty()) throw ECmdLineError(kSyntaxError);
    if (given.mod) throw ECmdLineError(kSyntaxError);
    plan.loginAction = TLoginAction::kRemove;
  }
  return given;
}

// The run flags, the logins in the report (dis, only with inf) and the wait.
void ReadRunFlags(const TTextList& options, const TLoginOptions& logins, TRunPlan& plan) {
  plan.UpdateMode = !plan.updateGroup.empty();
  plan.ScriptMode = !plan.scriptFile.empty();
  plan.InfoMode = !plan.reportFile.empty();

  plan.reportUserList = HasOption(options, "dis");
  if (plan.reportUserList && !plan.InfoMode) throw ECmdLineError(kSyntaxError);
  plan.UserMode = plan.reportUserList || logins.mod || logins.del;
  if (plan.UpdateMode && plan.ScriptMode) throw ECmdLineError(kSyntaxError);
  if (HasOption(options, "wait")) {
    const auto wait = ParseWaitSeconds(GetOptionStr(options, "wait", ""));
    if (!wait) throw ECmdLineError(kSyntaxError);
    plan.attachWait = *wait;
  }
}

// The password files the command line names, to be read after the settings file.
struct TPasswordFiles {
  bool readsPasFile = false;
  std::string pasFile;
  bool readsPwdFile = false;  // pwdfile, only counted with mod (as pwd is)
  std::string pwdFile;
};

// A password comes from the command line or from a file, never both, and standard input holds
// one password only.
TPasswordFiles CheckPasswordSources(const TTextList& options, const TLoginOptions& logins) {
  const bool hasPwdFile = HasOption(options, "pwdfile");
  TPasswordFiles files{HasOption(options, "pasfile"), GetOptionStr(options, "pasfile", ""),
                       logins.mod && hasPwdFile, GetOptionStr(options, "pwdfile", "")};
  if (files.readsPasFile && HasOption(options, "pas")) throw ECmdLineError(kSyntaxError);
  if (hasPwdFile && HasOption(options, "pwd")) throw ECmdLineError(kSyntaxError);
  if (files.readsPasFile && files.readsPwdFile && ReadsStandardInput(files.pasFile) &&
      ReadsStandardInput(files.pwdFile)) {
    throw ECmdLineError(kSyntaxError);
  }
  return files;
}

// The report and script files expanded (the script must be there), then the settings file read
// and the login's password file.
void ReadFiles(std::string_view currentDirectory, const TPasswordFiles& files, TRunPlan& plan) {
  if (plan.InfoMode) plan.reportFile = NormaliseFileName(plan.reportFile, ".ini", currentDirectory);
  if (plan.ScriptMode) {
    plan.scriptFile = NormaliseFileName(plan.scriptFile, ".sql", currentDirectory);
    RequireFile(plan.scriptFile);
  }

  plan.connection = TConnectionSettings{};
  if (!plan.settingsFile.empty()) {
    plan.settingsFile = NormaliseFileName(plan.settingsFile, ".ini", currentDirectory);
    RequireFile(plan.settingsFile);
    plan.connection = ReadSettingsFile(plan.settingsFile, plan.CipherLevel);
  }
  if (files.readsPwdFile) {
    plan.maintainedUserPassword = ReadPasswordFile(files.pwdFile, currentDirectory);
    if (plan.maintainedUserPassword.empty()) throw ECmdLineError(kSyntaxError);
  }
}

// The command line replaces the settings file's values, an empty value too.
void ReadConnectionOptions(const TTextList& options, std::string_view currentDirectory,
                           const TPasswordFiles& files, TRunPlan& plan) {
  TConnectionSettings& conn = plan.connection;
  plan.serverOnCommandLine = HasOption(options, "node");
  if (plan.serverOnCommandLine) {
    conn.server = GetOptionStr(options, "node", "");
    conn.enciphered.server = false;
  }
  if (HasOption(options, "dbf")) {
    conn.databaseFile = GetOptionStr(options, "dbf", "");
    conn.enciphered.databaseFile = false;
  }
  if (HasOption(options, "usr")) {
    conn.userName = GetOptionStr(options, "usr", "");
    conn.enciphered.userName = false;
  }
  if (HasOption(options, "pas")) {
    conn.password = GetOptionStr(options, "pas", "");
    conn.enciphered.password = false;
  }
  if (files.readsPasFile) {
    conn.password = ReadPasswordFile(files.pasFile, currentDirectory);
    conn.enciphered.password = false;
  }
}

// A run needs a server and a login, and a database file for what works on the database.
void CheckConnection(const TTextList& options, const TRunPlan& plan) {
  const TConnectionSettings& conn = plan.connection;
  if (conn.server.empty() || conn.userName.empty() || conn.password.empty()) {
    throw EIniFileError(
        "Zarvic: invalid command line syntax. Server and database user login must be "
        "specified.");
  }
  if (conn.databaseFile.empty() && (plan.UpdateMode || plan.ScriptMode ||
                                    HasOption(options, "bkp") || HasOption(options, "res"))) {
    throw ECmdLineError(kSyntaxError);
  }
}

}  // namespace

void ReadOptions(const TTextList& options, std::string_view currentDirectory, TRunPlan& plan) {
  ReadPlainValues(options, plan);
  const TLoginOptions logins = ReadLoginOptions(options, plan);
  ReadRunFlags(options, logins, plan);
  const TPasswordFiles passwordFiles = CheckPasswordSources(options, logins);
  ReadFiles(currentDirectory, passwordFiles, plan);
  ReadConnectionOptions(options, currentDirectory, passwordFiles, plan);
  CheckConnection(options, plan);
}

bool AsksForBackupCheck(const TTextList& options) { return HasOption(options, "chk"); }

void ReadCheckOptions(const TTextList& options, std::string_view currentDirectory, TRunPlan& plan) {
  plan.showProgress = HasOption(options, "v");
  const std::string file = GetOptionStr(options, "chk", "");
  if (file.empty()) throw ECmdLineError(kSyntaxError);
  for (const char* other : {"upd", "sql", "inf", "bkp", "res", "mod", "del", "dis", "plan"}) {
    if (HasOption(options, other)) throw ECmdLineError(kSyntaxError);
  }
  plan.checkFile = NormaliseFileName(file, ".fbk", currentDirectory);
}

TPhaseRequests ResolvePhaseRequests(const TRunPlan& plan) {
  const TConnectionSettings& settings = plan.connection;
  TPhaseRequests requests;
  requests.logins = {plan.loginAction, plan.maintainedUser, plan.maintainedUserPassword};
  requests.report.reportFile = plan.reportFile;
  requests.report.showServerName = plan.serverOnCommandLine || plan.CipherLevel < 2;
  requests.report.showUserName = plan.serverOnCommandLine || plan.CipherLevel == 0;
  requests.report.listUsers = plan.reportUserList;
  if (!plan.backupFile.empty()) {
    requests.backup.backupFile = CompleteBackupName(plan.backupFile, settings.databaseFile);
  }
  switch (plan.restoreSource) {
    case TRestoreSource::kThisRunsBackup:
      requests.restore.restoreFile = CompleteBackupName(plan.backupFile, settings.databaseFile);
      break;
    case TRestoreSource::kRestoreFile:
      requests.restore.restoreFile = CompleteBackupName(plan.restoreFile, settings.databaseFile);
      requests.restore.fromNamedFile = true;
      break;
    case TRestoreSource::kNone:
    case TRestoreSource::kRefused:
      break;
  }
  requests.scripts.update = plan.UpdateMode;
  requests.scripts.updateGroup = plan.updateGroup;
  requests.scripts.scriptFile = plan.scriptFile;
  requests.scripts.databaseRebuilt = plan.restoreSource != TRestoreSource::kNone;
  requests.scripts.databaseReplaced = requests.restore.fromNamedFile;
  return requests;
}

std::vector<std::string> OptionsWithoutEffect(const TTextList& options) {
  std::vector<std::string> lines;
  for (auto entry = options.begin(); entry != options.end(); ++entry) {
    const std::string_view name = OptionNameOf(*entry);
    const auto sameName = [&](const std::string& earlier) {
      return SameTextAscii(OptionNameOf(earlier), name);
    };
    if (name.empty()) {
      lines.emplace_back("not an option of this program, no effect: a value without a name");
    } else if (!IsOptionName(name)) {
      lines.push_back("not an option of this program, no effect: -" + std::string(name));
    } else if (std::any_of(options.begin(), entry, sameName)) {
      lines.push_back("given before, only the first counts, no effect: -" + std::string(name));
    }
  }
  return lines;
}

}  // namespace zarvic
