// Fresh databases on the local Firebird server for the live-server tests. The fixture talks to
// the server through the tests' own client (test_client.h), never through Zarvic's own code, so
// that a fault in Zarvic cannot hide itself in the fixture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/test_client.h"

namespace zarvic::testing {

// Which server the tests use and where its files are, as scripts/firebird-env.sh works it out
// (the one place that does): the variable `name` (ZARVIC_FIREBIRD, ZARVIC_TEST_HOST,
// ZARVIC_TEST_PORT, ZARVIC_TEST_DATA_DIR, ZARVIC_TEST_BACKUP_DIR, ZARVIC_TEST_PASSWORD_FILE) as
// scripts/test.sh exports it, else as `bash scripts/firebird-env.sh --print` prints it (run once,
// for tests started without the script, e.g. by ctest in a build directory). Raises
// std::runtime_error, naming the variable, when neither gives a value.
std::string ServerSetting(const std::string& name);

// The local server's version, "3.0" or "4.0" (ServerSetting ZARVIC_FIREBIRD).
std::string FirebirdVersion();

// The path of one of the server's programs ("firebird", "fbguard") as the running process shows
// it: /usr/lib/firebird/VERSION/bin/NAME where Debian keeps the programs of several versions
// (Debian 13, behind wrappers in /usr/sbin), else /usr/sbin/NAME (Debian 12).
std::string FirebirdProgram(const std::string& name);

// Who the tests log in as and where the server may write (see ServerSetting). Only the loopback
// is ever used: the host is localhost (with "/PORT" when not 3050) unless ZARVIC_TEST_HOST says
// otherwise.
struct TServerCredentials {
  std::string host;       // ZARVIC_TEST_HOST
  std::string user;       // "SYSDBA"
  std::string password;   // ZARVIC_TEST_PASSWORD, else ISC_PASSWORD in the password file
                          // (ZARVIC_TEST_PASSWORD_FILE) that the server package wrote
  std::string dataDir;    // ZARVIC_TEST_DATA_DIR
  std::string backupDir;  // ZARVIC_TEST_BACKUP_DIR
};

// Reads the settings and the password file. Raises std::runtime_error when a setting is missing
// or no password can be found.
TServerCredentials ServerCredentials();

// A TCP connection to the server's port (ZARVIC_TEST_PORT) on the loopback, 127.0.0.1 or ::1,
// whichever it listens on: a connected socket the caller closes, or -1 when neither accepts.
int ConnectToServerPort();

struct TDatabaseOptions {
  std::string charset = "WIN1250";         // DEFAULT CHARACTER SET of the new database
  int pageSize = 0;                        // 0: the server's default
  std::string connectionCharset = "NONE";  // NONE passes every byte unchanged both ways
  std::string fileName = "";  // the file's path below the data directory, e.g. "dir/main.fdb" (the
                              // directory must exist); empty: a unique name in the data directory
};

// A database file made for one test, uniquely named (process id, counter, random part) in the
// server's data directory, and dropped when the object dies. Each call attaches, does its work
// and detaches again, so that no attachment of the fixture stands in the way of the program
// under test (a restore over the database, a shutdown). Failures of the client library raise
// TClientError (a std::runtime_error) with the server's text. Move-only.
class TTestDatabase {
 public:
  explicit TTestDatabase(TDatabaseOptions options = {});
  ~TTestDatabase();

  TTestDatabase(TTestDatabase&& other) noexcept;
  TTestDatabase& operator=(TTestDatabase&& other) noexcept;
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  // The database file as the server sees it, e.g. /var/lib/firebird/3.0/data/zt_12_1_5a3f.fdb.
  const std::string& Path() const { return path_; }
  // The credentials' host, ":" and Path().
  std::string ConnectionString() const;

  // A new attachment of the test's own, as SYSDBA with the database's connection character set.
  TClientAttachment Attach() const;

  // Runs one statement (DDL or DML, no result set) in one call in its own transaction and
  // commits. A table created by one call can be filled by the next.
  void Execute(const std::string& sql) const;
  // Runs a statement prepared (see PrepareAndRun) in its own transaction, commits and returns
  // every row.
  TRows QueryStrings(const std::string& sql) const;
  // Runs a query that must give exactly one row holding one non-NULL integer.
  long long QueryInt(const std::string& sql) const;

  // A unique path beside the database, Path() without ".fdb" plus `suffix` (e.g. ".fbk"), for
  // files the program under test makes on the server; it is removed with the database.
  std::string CompanionPath(std::string_view suffix);

  // Drops the database now. Raises on failure; the destructor then does nothing more for it.
  void Drop();

 private:
  void DropQuietly() noexcept;

  std::string path_;  // empty once dropped or moved from
  TDatabaseOptions options_;
  std::vector<std::string> companions_;
};

}  // namespace zarvic::testing
