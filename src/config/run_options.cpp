#include "config/run_options.h"

#include "app/errors.h"
#include "config/command_line.h"
#include "config/setting_decoder.h"
#include "platform/file_names.h"

namespace zarvic {

namespace {

constexpr const char* kSyntaxError = "Zarvic: invalid command line syntax.";

std::string NormaliseFileName(std::string_view name, std::string_view extension,
                              std::string_view directory) {
  return ExpandFileName(AddDefaultExtension(name, extension), directory);
}

void RequireFile(const std::string& path) {
  if (!FileExists(path)) throw EFileMissingError("Zarvic: File not found:\r\n\r\n" + path);
}

void ReadSettingsFile(TRunOptions& run, std::string_view directory) {
  run.settingsFile = NormaliseFileName(run.settingsFile, ".ini", directory);
  RequireFile(run.settingsFile);
  const TTextList settings = LoadTextList(run.settingsFile);

  TConnectionSettings& conn = run.connection;
  const std::string storedServer = GetOptionStr(settings, "Server", "");
  conn.server = storedServer.empty() ? "localhost" : storedServer;
  conn.databaseFile = GetOptionStr(settings, "FileName", "");
  std::string storedUser = GetOptionStr(settings, "UserName", "");
  if (storedUser.empty()) storedUser = GetOptionStr(settings, "AdminName", "");
  conn.password = GetOptionStr(settings, "Passwd", "");
  if (conn.databaseFile.empty() || storedUser.empty() || conn.password.empty()) {
    throw EIniFileError("Zarvic: Invalid data in the ini-file.");
  }

  conn.password = DecodeSetting(conn.password);
  if (run.CipherLevel >= 1) {
    std::string decoded = DecodeSetting(storedUser);
    conn.userName = decoded.empty() ? storedUser : std::move(decoded);
  } else {
    conn.userName = storedUser;
  }
  if (run.CipherLevel >= 2) {
    conn.databaseFile = DecodeSetting(conn.databaseFile);
    // A file without a server means the local one at every level; only a stored value is
    // enciphered, so the default stays as it is.
    if (!storedServer.empty()) conn.server = DecodeSetting(storedServer);
  }
}

}  // namespace

void ReadOptions(const TTextList& options, std::string_view currentDirectory, TRunOptions& run) {
  run.settingsFile = GetOptionStr(options, "ini", "");
  run.reportFile = GetOptionStr(options, "inf", "");
  run.updateGroup = GetOptionStr(options, "upd", "");
  run.scriptFile = GetOptionStr(options, "sql", "");
  run.CipherLevel = GetOptionInt(options, "e", 1);
  run.backupFile = GetOptionStr(options, "bkp", "");
  run.restoreFile = GetOptionStr(options, "res", "");

  const bool hasMod = HasOption(options, "mod");
  if (hasMod) {
    run.maintainedUser = GetOptionStr(options, "mod", "");
    if (run.maintainedUser.empty()) throw ECmdLineError(kSyntaxError);
    run.maintainedUserPassword = GetOptionStr(options, "pwd", "");
    if (run.maintainedUserPassword.empty()) throw ECmdLineError(kSyntaxError);
  }
  if (HasOption(options, "del")) {
    run.maintainedUser = GetOptionStr(options, "del", "");
    if (run.maintainedUser.empty()) throw ECmdLineError(kSyntaxError);
    if (hasMod) throw ECmdLineError(kSyntaxError);
  }

  run.UpdateMode = !run.updateGroup.empty();
  run.ScriptMode = !run.scriptFile.empty();
  run.InfoMode = !run.reportFile.empty();

  const bool hasDis = HasOption(options, "dis");
  if (hasDis && !run.InfoMode) throw ECmdLineError(kSyntaxError);
  run.UserMode = hasDis || hasMod || HasOption(options, "del");
  if (run.UpdateMode && run.ScriptMode) throw ECmdLineError(kSyntaxError);

  if (run.InfoMode) run.reportFile = NormaliseFileName(run.reportFile, ".ini", currentDirectory);
  if (run.ScriptMode) {
    run.scriptFile = NormaliseFileName(run.scriptFile, ".sql", currentDirectory);
    RequireFile(run.scriptFile);
  }

  run.connection = TConnectionSettings{};
  if (!run.settingsFile.empty()) ReadSettingsFile(run, currentDirectory);

  TConnectionSettings& conn = run.connection;
  if (HasOption(options, "node")) conn.server = GetOptionStr(options, "node", "");
  if (HasOption(options, "dbf")) conn.databaseFile = GetOptionStr(options, "dbf", "");
  if (HasOption(options, "usr")) conn.userName = GetOptionStr(options, "usr", "");
  if (HasOption(options, "pas")) conn.password = GetOptionStr(options, "pas", "");
  if (conn.server.empty() || conn.userName.empty() || conn.password.empty()) {
    throw EIniFileError(
        "Zarvic: invalid command line syntax. Server and database user login must be "
        "specified.");
  }
  if (conn.databaseFile.empty() &&
      (run.UpdateMode || run.ScriptMode || HasOption(options, "bkp") || HasOption(options, "res"))) {
    throw ECmdLineError(kSyntaxError);
  }
}

}  // namespace zarvic
