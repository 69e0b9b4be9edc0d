// Bad input that ends a run before any server work: settings files of garbage, values too long
// for the client library's parameter blocks, paths longer than any file system takes, and
// command lines of a megabyte. Each run must end by itself with exit status 255 and a log that
// says what was wrong (or with the program's own result where the input is acceptable), never by
// a signal, a hang or console output. The connection options name 127.0.0.1 with a password that
// logs in nowhere, so a run that reached a server would fail with another log than the expected.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/helpers.h"
#include "support/login_limits.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;
using namespace std::string_literals;

// Linux refuses a single argument of more than 32 pages (MAX_ARG_STRLEN, its NUL included).
constexpr size_t kLargestArgument = 32 * 4096 - 1;

// Bytes from the Mersenne twister with a fixed seed, whose output the C++ standard defines, so
// every build gets the same file.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes;
  bytes.reserve(count);
  while (bytes.size() < count) bytes.push_back(static_cast<char>(engine() & 0xFF));
  return bytes;
}

// The same argument over and over until they hold `totalBytes` (NULs counted).
std::vector<std::string> ManyArguments(const std::string& argument, size_t totalBytes) {
  return std::vector<std::string>(totalBytes / (argument.size() + 1), argument);
}

const std::vector<std::string> kUpdateProgress = {"SQL command: , in line: 0", "Update number: 0"};

std::vector<std::string> WithUpdateProgress(std::vector<std::string> lines) {
  return Concat(std::move(lines), kUpdateProgress);
}

struct TBadInputCase {
  std::string title;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::string> directories;
  std::vector<std::string> args;
  int exitStatus;
  std::vector<std::string> expectedLog;  // "$DIR" stands for the work directory
};

TEST(BadInputProcessTest, EveryBadInputEndsCleanlyWithItsLog) {
  const std::string server = "-node=127.0.0.1";
  const std::string longDatabase = "/" + std::string(69999, 'd');  // 70,000 bytes
  const std::string longScript(70000, 's');
  const std::string longSettings(kLargestArgument - std::string("-ini=").size(), 'i');
  const std::string invalidSettings = "Zarvic: Invalid data in the ini-file.";
  const std::string syntax = "Zarvic: invalid command line syntax.";
  const std::string settingsWithNulInKey =
      "[DB]\r\nServer=127.0.0.1\r\nFile\0Name=/srv/db/main.fdb\r\nUserName=SYSDBA\r\n"
      "Passwd=not-used\r\n"s;
  const std::vector<std::string> megabyteOfOptions =
      ManyArguments("-zz=0123456789abcdef", 1024 * 1024);

  std::vector<TBadInputCase> cases = {
      {"settings file of random bytes",
       {{"conn.ini", RandomBytes(64 * 1024, 20240917)}},
       {},
       {"-ini=conn", "-upd=K"},
       255,
       WithUpdateProgress({"EIniFileError", invalidSettings})},
      {"empty settings file",
       {{"conn.ini", ""}},
       {},
       {"-ini=conn", "-upd=K"},
       255,
       WithUpdateProgress({"EIniFileError", invalidSettings})},
      {"settings file with a NUL byte in a key",
       {{"conn.ini", settingsWithNulInKey}},
       {},
       {"-ini=conn", "-upd=K"},
       255,
       WithUpdateProgress({"EIniFileError", invalidSettings})},
      {"settings file that is a directory",
       {},
       {"conn.d"},
       {"-ini=conn.d", "-upd=K"},
       255,
       WithUpdateProgress({"EFOpenError", "Cannot open file \"$DIR/conn.d\". " +
                                              std::string(std::strerror(EISDIR))})},
      {"database file of 70,000 bytes for a backup",
       {},
       {},
       {server, "-usr=SYSDBA", "-pas=not-used", "-dbf=" + longDatabase, "-bkp=nightly"},
       255,
       {"EFIBClientError", "Database file name too long: 70000 bytes where at most 65535 fit."}},
      {"database file of 70,000 bytes for an update",
       {},
       {},
       {server, "-usr=SYSDBA", "-pas=not-used", "-dbf=" + longDatabase, "-upd=K"},
       255,
       WithUpdateProgress(
           {"EFIBClientError", "Database name too long: 70010 bytes where at most 32767 fit."})},
      {"script path of 70,000 bytes",
       {},
       {},
       {server, "-usr=SYSDBA", "-pas=not-used", "-dbf=/srv/db/main.fdb", "-sql=" + longScript},
       255,
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/" + longScript + ".sql",
        "SQL command: , in line: 0", "SQL file: "}},
      {"one argument as long as the system allows",
       {},
       {},
       {"-ini=" + longSettings},
       255,
       {"EFileMissingError", "Zarvic: File not found:", "", "$DIR/" + longSettings + ".ini"}},
      {"a megabyte of unknown options before a run that asks for nothing",
       {},
       {},
       Concat(megabyteOfOptions, {server, "-usr=SYSDBA", "-pas=not-used"}),
       0,
       {}},
      // Names a restore keeps beside the database: every later run would take such a backup
      // for its own side file or swap mark.
      {"a backup named as the swap mark",
       {},
       {},
       {server, "-usr=SYSDBA", "-pas=not-used", "-dbf=/srv/db/main.fdb",
        "-bkp=main.fdb.zarvic-swap"},
       255,
       {"ECmdLineError",
        "Zarvic: The backup file /srv/db/main.fdb.zarvic-swap is named as a file "
        "Zarvic keeps beside the database during a restore (its side file or "
        "swap mark): choose another name."}},
      {"a backup named as a side file, by its full path, before an update",
       {},
       {},
       {server, "-usr=SYSDBA", "-pas=not-used", "-dbf=/srv/db/main.fdb",
        "-bkp=/srv/db/main.fdb.zarvic-restore-0123456789abcdef", "-res", "-upd=K"},
       255,
       WithUpdateProgress(
           {"ECmdLineError",
            "Zarvic: The backup file /srv/db/main.fdb.zarvic-restore-0123456789abcdef is named as "
            "a file Zarvic keeps beside the database during a restore (its side file or swap "
            "mark): choose another name."})},
      {"a megabyte of unknown options before a syntax error",
       {},
       {},
       Concat(megabyteOfOptions, {server, "-usr=SYSDBA", "-pas=not-used", "-mod"}),
       255,
       {"ECmdLineError", syntax}},
  };
  // A user name or password too long for an attach, in every phase that attaches: the database
  // for an update, the service manager for a report or a backup.
  for (const TLoginValue value : {TLoginValue::kUserName, TLoginValue::kPassword}) {
    for (const TLoginLimitCase& limit : LoginLimitCases(value, true)) {
      const std::string user =
          value == TLoginValue::kUserName ? std::string(limit.size, 'U') : "SYSDBA";
      const std::string password =
          value == TLoginValue::kPassword ? std::string(limit.size, 'p') : "not-used";
      const std::vector<std::string> login = {server, "-usr=" + user, "-pas=" + password};
      const std::vector<std::string> refused = {"EFIBClientError", limit.refusal};
      cases.push_back({limit.Title() + " for the database",
                       {},
                       {},
                       Concat(login, {"-dbf=/srv/db/main.fdb", "-upd=K"}),
                       255,
                       WithUpdateProgress(refused)});
      cases.push_back({limit.Title() + " for the service manager's report",
                       {},
                       {},
                       Concat(login, {"-dbf=", "-inf=report"}),
                       255,
                       refused});
      cases.push_back({limit.Title() + " for the service manager's backup",
                       {},
                       {},
                       Concat(login, {"-dbf=/srv/db/main.fdb", "-bkp=nightly"}),
                       255,
                       refused});
    }
  }
  for (const TBadInputCase& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    for (const auto& [name, bytes] : c.files) dir.WriteFile(name, bytes);
    for (const std::string& directory : c.directories) dir.WriteFile(directory + "/x", "");
    const TRunResult result = RunZarvic(dir, c.args, "", seconds(60));
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    const std::vector<std::string> expected = InWorkDir(c.expectedLog, dir.Path());
    EXPECT_EQ(result.logExists, !expected.empty());
    EXPECT_TRUE(result.logLines == expected)
        << "log: " << ::testing::PrintToString(result.logLines).substr(0, 2000);
  }
}

}  // namespace
}  // namespace zarvic::testing
