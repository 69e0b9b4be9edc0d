/*
 * Gives the live-server tests a second view of the server, through the command-line tools and the
 * fixture's own client, to hold against what the program under test reports. Helpers that run a
 * tool take the login from ServerCredentials and read its printed text. Others take apart report
 * lines, delimited lists and time stamps without a server. The guards clean up logins, paths and a
 * small mounted file system in their destructors, where failures are printed or ignored and never
 * thrown.
 */
#include "support/services_fixture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zarvic::testing {
namespace {

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The range must lie inside the text, as nothing here checks it; ChangeStampTime tests the length
// first.
bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int TwoDigits(const std::string& text, std::size_t from) {
  return (text[from] - '0') * 10 + (text[from + 1] - '0');
}

}  // namespace

std::string ServerVersionByFbsvcmgr() {
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult result =
      RunProgram({"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user,
                  "password", credentials.password, "info_server_version"});
  const std::string prefix = "Server version: ";
  if (result.exitStatus != 0 || !result.stdoutText.starts_with(prefix)) {
    throw std::runtime_error("fbsvcmgr gave no server version: " + result.stdoutText +
                             result.stderrText);
  }
  std::string version = result.stdoutText.substr(prefix.size());
  // Without a line break find gives npos, and substr then keeps the whole text.
  version = version.substr(0, version.find('\n'));
  return version;
}

std::string OdsVersionByStatisticsTool(const TTestDatabase& db) {
  const TServerCredentials credentials = ServerCredentials();
  // Debian installs the statistics tool (gstat) as fbstat.
  const TProcessResult result = RunProgram({"fbstat", "-h", db.ConnectionString(), "-user",
                                            credentials.user, "-password", credentials.password});
  const std::string phrase = "ODS version";
  const std::string& out = result.stdoutText;
  const auto at = out.find(phrase);
  if (result.exitStatus != 0 || at == std::string::npos) {
    throw std::runtime_error("The statistics tool shows no ODS version: " + out +
                             result.stderrText);
  }
  const std::string line = out.substr(at, out.find('\n', at) - at);
  return TrimBlanks(line.substr(phrase.size()));
}

TProcessResult RunIsql(const TTestDatabase& db, const std::string& user,
                       const std::string& password, const std::string& script,
                       const std::string& role) {
  // With -bail isql stops at the first failing statement and reports it in its exit status, which
  // CanConnectAs relies on.
  std::vector<std::string> argv = {"isql-fb", "-q", "-bail", "-user", user, "-password", password};
  if (!role.empty()) argv.insert(argv.end(), {"-role", role});
  argv.push_back(db.ConnectionString());
  return RunProgram(argv, "", script);
}

bool CanConnectAs(const TTestDatabase& db, const std::string& user, const std::string& password) {
  const TProcessResult result =
      RunIsql(db, user, password, "SELECT 'connected:' || CURRENT_USER FROM RDB$DATABASE;\n");
  return result.exitStatus == 0 && result.stdoutText.find("connected:") != std::string::npos;
}

std::optional<TLoginNames> ReadLoginNames(const TTestDatabase& db, const std::string& name) {
  // TRIM removes the blanks that pad a system name. The comparison respects case, whereas
  // CountLoginsNamed ignores it and so also finds a login whose name differs only in case.
  const TRows rows = db.QueryStrings(
      "SELECT SEC$FIRST_NAME, SEC$MIDDLE_NAME, SEC$LAST_NAME FROM SEC$USERS "
      "WHERE TRIM(SEC$USER_NAME) = " +
      SqlText(name));
  if (rows.empty()) return std::nullopt;
  if (rows.size() != 1) throw std::runtime_error("Two logins named " + name);
  const TRow& row = rows.front();
  // A NULL name part becomes an empty string, so callers cannot tell the two apart; a missing
  // login is nullopt.
  return TLoginNames{row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or("")};
}

long long CountLoginsNamed(const TTestDatabase& db, const std::string& name) {
  return db.QueryInt("SELECT COUNT(*) FROM SEC$USERS WHERE UPPER(TRIM(SEC$USER_NAME)) = UPPER(" +
                     SqlText(name) + ")");
}

TLoginGuard::TLoginGuard(const TTestDatabase& db, std::string name)
    : db_(db), name_(std::move(name)) {}

// The login is looked up first, so one that the test has already removed is no error. An exception
// leaving a destructor would end the process, so it is caught and printed. The database must
// outlive the guard, which needs it here.
TLoginGuard::~TLoginGuard() {
  try {
    if (ReadLoginNames(db_, name_).has_value()) db_.Execute("DROP USER " + SqlName(name_));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Cannot drop the test login %s: %s\n", name_.c_str(), error.what());
  }
}

TPathGuard::TPathGuard(std::string path) : path_(std::move(path)) {}

TPathGuard::~TPathGuard() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool PathExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A missing file and an empty one both give 0; PathExists tells them apart.
  return error ? 0 : size;
}

std::string FileStem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

std::string SysdbaOwnerLine() {
  // System names are CHAR(31) on Firebird 3.0 and CHAR(63) on 4.0.
  const size_t width = FirebirdVersion() == "3.0" ? 31 : 63;
  // SYSDBA takes 6 characters of the padded name, so 25 blanks follow it at width 31 and 57 at
  // width 63.
  return "DBOWNERNAME=SYSDBA" + std::string(width - 6, ' ');
}

std::optional<std::string> ReportValue(const std::vector<std::string>& lines,
                                       const std::string& key) {
  for (const std::string& line : lines) {
    // The "=" belongs to the comparison, so that a key which is only the beginning of a longer one
    // does not match. The first matching line wins, and "KEY=" gives an empty string, not nullopt.
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string> ReportKeys(const std::vector<std::string>& lines) {
  std::vector<std::string> keys;
  keys.reserve(lines.size());
  // A line without "=" is kept whole. Order and duplicates stay as they are in the report.
  for (const std::string& line : lines) keys.push_back(line.substr(0, line.find('=')));
  return keys;
}

// Splits at commas outside quotes and leaves the quotes in place for UnquotedEntry: "a,b",c gives
// the two entries "a,b" and c. An empty value has no entries, but a comma at the end adds an empty
// one.
std::vector<std::string> RawDelimitedEntries(const std::string& value) {
  std::vector<std::string> entries;
  if (value.empty()) return entries;
  std::string entry;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;  // a doubled quote toggles twice
    if (c == ',' && !quoted) {
      entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(entry);
  return entries;
}

std::string UnquotedEntry(const std::string& rawEntry) {
  if (rawEntry.size() < 2 || rawEntry.front() != '"' || rawEntry.back() != '"') return rawEntry;
  std::string text;
  // The loop leaves out the outer quotes. For "a""b" it copies a, copies one quote and skips its
  // twin, then copies b, which gives a"b.
  for (std::size_t i = 1; i + 1 < rawEntry.size(); ++i) {
    text += rawEntry[i];
    if (rawEntry[i] == '"') ++i;  // the second quote of a doubled pair
  }
  return text;
}

// Reads a stamp of the form -YYMMDD-HHMMSS as local time: -240131-235959 is 31 January 2024,
// 23:59:59, with tm_year 124 and tm_mon 0.
std::optional<std::time_t> ChangeStampTime(const std::string& stamp) {
  if (stamp.size() != 14 || stamp[0] != '-' || stamp[7] != '-' || !AllDigits(stamp, 1, 6) ||
      !AllDigits(stamp, 8, 6)) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = 2000 + TwoDigits(stamp, 1) - 1900;
  parts.tm_mon = TwoDigits(stamp, 3) - 1;
  parts.tm_mday = TwoDigits(stamp, 5);
  parts.tm_hour = TwoDigits(stamp, 8);
  parts.tm_min = TwoDigits(stamp, 10);
  parts.tm_sec = TwoDigits(stamp, 12);
  // A negative value lets mktime find out whether summer time applies on that date.
  parts.tm_isdst = -1;
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59) {
    return std::nullopt;
  }
  return std::mktime(&parts);
}

long long PageSizeOf(const TTestDatabase& db) {
  return db.QueryInt("SELECT MON$PAGE_SIZE FROM MON$DATABASE");
}

void BackupWithGbak(const TTestDatabase& db, const std::string& file) {
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult result =
      RunProgram({"gbak", "-b", "-se", credentials.host + ":service_mgr", "-user", credentials.user,
                  "-password", credentials.password, db.Path(), file});
  // A failed ASSERT leaves only this function, and the calling test runs on unless it checks for a
  // fatal failure itself.
  ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
  // The server writes the file, as gbak works through its service manager, yet the check looks in
  // the local file system; both must see the same path.
  ASSERT_TRUE(PathExists(file));
}

// Writes 200,000 rows of 200 characters, about 40 million characters of text, so that a restore
// lasts long enough to be observed.
void FillRowsThatTakeTimeToRestore(const TTestDatabase& db) {
  db.Execute("CREATE TABLE BULK (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200))");
  // A pattern of 36 characters repeated defeats the record compression, which packs only runs
  // of one character (text padded with one character restores twice as fast).
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 200000) DO BEGIN "
      "INSERT INTO BULK VALUES (:I, RPAD(UUID_TO_CHAR(GEN_UUID()), 200, "
      "UUID_TO_CHAR(GEN_UUID()))); I = I + 1; END END");
}

std::vector<std::string> IncompleteRestoreLog(const std::string& file) {
  return {"EFIBClientError",
          "Zarvic: The restore from " + file +
              " did not complete: the backup file may be incomplete. The database is unchanged."};
}

TSmallFileSystem::TSmallFileSystem(std::string path, size_t bytes) : path_(std::move(path)) {
  std::filesystem::create_directory(path_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  // Mounting needs privileges. When it fails, the path remains an ordinary directory without the
  // size limit, and mounted_ keeps the destructor from unmounting it.
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TSmallFileSystem::~TSmallFileSystem() {
  // The server may still hold a file open a moment after its last detach.
  if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
  std::error_code ignored;
  // This removes only an empty directory, so the mount has to be detached first.
  std::filesystem::remove(path_, ignored);
}

std::string HeaderAttributesByFbsvcmgr(const std::string& databaseFile) {
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult header = RunProgram(
      {"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user, "password",
       credentials.password, "action_db_stats", "dbname", databaseFile, "sts_hdr_pages"});
  std::istringstream lines(header.stdoutText);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Attributes");
    if (at == std::string::npos) continue;
    // 10 is the length of "Attributes"; the value starts at the first character after it that is
    // not blank.
    const size_t value = line.find_first_not_of(" \t", at + 10);
    if (value == std::string::npos) return "";
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(value, end + 1 - value);
  }
  // An empty result means either that no attributes are set or that the tool printed no such line.
  return "";
}

}  // namespace zarvic::testing
