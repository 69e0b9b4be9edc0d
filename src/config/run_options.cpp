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

  // Enciphered values keep their stored bytes until a phase needs them (DecipherSettings); the
  // bytes are as many as the clear value's, so the checks on empty values hold already.
  conn.password = StoredCipherText(conn.password);
  conn.enciphered.password = true;
  if (run.CipherLevel >= 1) {
    std::string bytes = StoredCipherText(storedUser);
    // A user name that deciphers to nothing is taken as it stands.
    conn.enciphered.userName = !bytes.empty();
    conn.userName = bytes.empty() ? storedUser : std::move(bytes);
  } else {
    conn.userName = storedUser;
  }
  if (run.CipherLevel >= 2) {
    conn.databaseFile = StoredCipherText(conn.databaseFile);
    conn.enciphered.databaseFile = true;
    // A file without a server means the local one at every level; only a stored value is
    // enciphered, so the default stays as it is.
    if (!storedServer.empty()) {
      conn.server = StoredCipherText(storedServer);
      conn.enciphered.server = true;
    }
  }
}

void Decipher(std::string& value, bool& enciphered) {
  if (!enciphered) return;
  value = DecipherText(value);
  enciphered = false;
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
  if (HasOption(options, "node")) {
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

void DecipherSettings(TConnectionSettings& connection) {
  Decipher(connection.server, connection.enciphered.server);
  Decipher(connection.databaseFile, connection.enciphered.databaseFile);
  Decipher(connection.userName, connection.enciphered.userName);
  Decipher(connection.password, connection.enciphered.password);
}

bool RunUsesServer(const TRunOptions& run, const TTextList& options) {
  return run.UserMode || run.InfoMode || !run.backupFile.empty() || HasOption(options, "res") ||
         run.UpdateMode || run.ScriptMode;
}

}  // namespace zarvic
