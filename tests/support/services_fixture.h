// What the live-server tests of the service phases (login maintenance, information report,
// backup and restore) share: the server's own tools as
// independent witnesses (fbsvcmgr, the statistics tool, isql-fb), logins and server-side files
// that are removed on every way out, and readers for the report's lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/zarvic_args.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {

// The server's version text as fbsvcmgr reports it (info_server_version).
std::string ServerVersionByFbsvcmgr();
// The ODS version the statistics tool shows on the header page of `db`, read through the server.
std::string OdsVersionByStatisticsTool(const TTestDatabase& db);

// isql-fb on `db` as `user`, with the script on standard input; it stops at the first failing
// statement. With a role when `role` is not empty.
TProcessResult RunIsql(const TTestDatabase& db, const std::string& user,
                       const std::string& password, const std::string& script,
                       const std::string& role = "");
// `user` with `password` can attach to `db` (checked with isql-fb, not with Zarvic).
bool CanConnectAs(const TTestDatabase& db, const std::string& user, const std::string& password);

// The names the server stores for a login; NULL reads as empty.
struct TLoginNames {
  std::string first;
  std::string middle;
  std::string last;
};
// The names of the login stored under exactly `name`; std::nullopt when there is none.
std::optional<TLoginNames> ReadLoginNames(const TTestDatabase& db, const std::string& name);
// How many logins the server holds whose name equals `name` with ASCII letter case ignored.
long long CountLoginsNamed(const TTestDatabase& db, const std::string& name);

// Drops the login stored under exactly `name`, when there is one, as the guard dies. `db` is only
// the attachment used for the SQL and must outlive the guard.
class TLoginGuard {
 public:
  TLoginGuard(const TTestDatabase& db, std::string name);
  ~TLoginGuard();
  TLoginGuard(const TLoginGuard&) = delete;
  TLoginGuard& operator=(const TLoginGuard&) = delete;

  const std::string& Name() const { return name_; }

 private:
  const TTestDatabase& db_;
  std::string name_;
};

// Removes a file or directory tree the server may write, as the guard dies.
class TPathGuard {
 public:
  explicit TPathGuard(std::string path);
  ~TPathGuard();
  TPathGuard(const TPathGuard&) = delete;
  TPathGuard& operator=(const TPathGuard&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool PathExists(const std::string& path);
// The size of a regular file, 0 when there is none.
std::uintmax_t FileSize(const std::string& path);
// The file name of `path` without its directory and without its last extension:
// "/srv/db/main.fdb" gives "main".
std::string FileStem(const std::string& path);

// The report line of a database that SYSDBA owns: the owner column is 31 characters wide (63 on
// Firebird 4.0) and the report keeps its pad blanks.
std::string SysdbaOwnerLine();

// The value of the first report line "key=...", std::nullopt when there is none.
std::optional<std::string> ReportValue(const std::vector<std::string>& lines,
                                       const std::string& key);
// The key of every report line (the part before the first "="; a line without "=" whole).
std::vector<std::string> ReportKeys(const std::vector<std::string>& lines);

// The entries of a comma-separated value as written, quotes included: a double quote opens and
// closes a quoted part, in which a doubled quote stands for one quote and a comma is no
// separator.
std::vector<std::string> RawDelimitedEntries(const std::string& value);
// An entry as written, without its enclosing quotes and with its doubled quotes made single.
std::string UnquotedEntry(const std::string& rawEntry);

// The local time that a change stamp "-yymmdd-hhnnss" stands for; std::nullopt when the text is
// not of that form.
std::optional<std::time_t> ChangeStampTime(const std::string& stamp);

// The page size of `db` as the server reports it.
long long PageSizeOf(const TTestDatabase& db);

// A backup of `db` into `file` made by gbak through the server; a failure fails the test.
void BackupWithGbak(const TTestDatabase& db, const std::string& file);
// Fills a table BULK (ID, TXT) with 200,000 rows of 200 characters that do not compress, so that
// a restore of the database lasts over a second even on a quiet machine: long enough for a test
// to cut its connection or crash the server while the server still works on it.
void FillRowsThatTakeTimeToRestore(const TTestDatabase& db);
// A file system as small as `bytes` (tmpfs), mounted at `path` (made for it) where the server may
// write, for one test; unmounted and removed when the object dies. Needs root: Mounted() says
// whether the mount succeeded.
class TSmallFileSystem {
 public:
  TSmallFileSystem(std::string path, size_t bytes);
  ~TSmallFileSystem();
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The "Attributes" line of a database's header as fbsvcmgr prints it, without its label
// ("force write", "force write, full shutdown", ...); empty when the server cannot read the
// header.
std::string HeaderAttributesByFbsvcmgr(const std::string& databaseFile);

// The error log of a run whose restore from `file` did not complete.
std::vector<std::string> IncompleteRestoreLog(const std::string& file);

}  // namespace zarvic::testing
