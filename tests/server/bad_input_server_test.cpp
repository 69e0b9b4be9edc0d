// Bad input that reaches the live server: scripts with a line of 10 MB or NUL bytes, script
// files that cannot be opened, update numbers beyond 32 bits, a NUL byte in a settings value,
// and login names and passwords too long for the server. Each run must end by itself with exit
// status 255 and a log that says what was wrong, or with the program's own result where the
// input is acceptable; committed work stays, and nothing of a refused file is kept. The expected
// error texts come from the server through the test's own connection or the server's own tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/login_limits.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;
using namespace std::string_literals;

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;
// Linux refuses a single argument of more than 32 pages (MAX_ARG_STRLEN, its NUL included).
constexpr size_t kLargestArgument = 32 * 4096 - 1;

// RunLogScript's statement as the run progress shows it: its one line without the line break.
std::string RunLogLine(const std::string& name) {
  std::string line = RunLogScript(name);
  return line.substr(0, line.size() - 2);
}

// The lines the server's own service tool prints for a refused action (on standard error).
std::vector<std::string> FbsvcmgrErrorLines(const std::vector<std::string>& action) {
  const TServerCredentials credentials = ServerCredentials();
  std::vector<std::string> argv = {"fbsvcmgr", credentials.host + ":service_mgr",
                                   "user",     credentials.user,
                                   "password", credentials.password};
  argv.insert(argv.end(), action.begin(), action.end());
  const TProcessResult result = RunProgram(argv);
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& text = result.stderrText;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (result.exitStatus == 0 || lines.empty()) {
    ADD_FAILURE() << "fbsvcmgr did not refuse the action: " << result.stdoutText;
  }
  return lines;
}

// What one row needs of the database and the work directory when it runs.
struct TRunContext {
  const TTestDatabase& db;
  const TWorkDir& dir;
};

struct TServerBadInputCase {
  std::string title{};
  std::vector<std::pair<std::string, std::string>> files{};     // name, bytes
  std::vector<std::string> directories{};                       // made empty in the work directory
  std::vector<std::pair<std::string, std::string>> symlinks{};  // name, target
  std::function<std::vector<std::string>(const TRunContext&)> args{};
  int exitStatus{};
  std::function<std::vector<std::string>(const TRunContext&)> expectedLog{};
  std::vector<TRunLogEntry> ran{};  // OPT starts at 1; RUNLOG rows committed in the end
  std::string finalVersion{};
  std::vector<std::string> logins{};                // dropped afterwards when the run made them
  std::function<void(const TRunContext&)> check{};  // what else must hold afterwards
};

TEST(BadInputServerTest, EveryBadInputEndsCleanlyWithItsLog) {
  const TServerCredentials credentials = ServerCredentials();
  const std::string tenMegabyteLiteral =
      "SELECT '" + std::string(kTenMegabytes, 'x') + "' FROM RDB$DATABASE";
  const std::string newLogin = UniqueLoginName();
  const std::string longGroup(kLargestArgument - std::string("-upd=").size(), 'G');

  auto update = [](const TRunContext& r) { return UpdateArgs(r.db, "K"); };
  auto script = [](const std::string& name) {
    return [name](const TRunContext& r) { return ScriptArgs(r.db, name); };
  };
  auto fixed = [](std::vector<std::string> lines) {
    return [lines](const TRunContext&) { return lines; };
  };
  auto noLog = fixed({});
  auto afterFirstScript = [](const std::string& name) {
    return std::vector<TRunLogEntry>{{name, "1"}};
  };

  std::vector<TServerBadInputCase> cases = {
      {.title = "a line of 10 MB that the server refuses",
       .files = {{"big.sql", tenMegabyteLiteral + "\r\n"}},
       .args = script("big"),
       .exitStatus = 255,
       .expectedLog =
           [&](const TRunContext& r) {
             return Concat(Concat({"EFIBInterBaseError"},
                                  ServerErrorLines(r.db, tenMegabyteLiteral + "\r\n")),
                           {"SQL command: " + tenMegabyteLiteral + ", in line: 1",
                            "SQL file: " + r.dir.File("big.sql")});
           },
       .finalVersion = "1"},
      {.title = "a line of 10 MB in a comment before a statement",
       .files = {{"updatedb_K2.sql", "/*" + std::string(kTenMegabytes, 'c') + "\r\n" +
                                         RunLogScript("updatedb_K2.sql")}},
       .args = update,
       .exitStatus = 1,
       .expectedLog = noLog,
       .ran = afterFirstScript("updatedb_K2.sql"),
       .finalVersion = "2"},
      {.title = "a NUL byte ends the script",
       .files = {{"updatedb_K2.sql",
                  RunLogScript("updatedb_K2.sql") +
                      "/*!\r\n\0INSERT INTO RUNLOG (NAME) VALUES ('after NUL')\r\n"s}},
       .args = update,
       .exitStatus = 1,
       .expectedLog = noLog,
       .ran = afterFirstScript("updatedb_K2.sql"),
       .finalVersion = "2"},
      {.title = "a NUL byte inside a statement",
       .files = {{"updatedb_K2.sql", "INSERT INTO RUNLOG (NAME) VALUES ('a\0b')\r\n"s}},
       .args = update,
       .exitStatus = 255,
       .expectedLog =
           [](const TRunContext& r) {
             return Concat(Concat({"EFIBInterBaseError"},
                                  // A data change goes in one call, where the server words an
                                  // unclosed quote otherwise than for a prepared statement.
                                  ServerErrorLines(r.db, "INSERT INTO RUNLOG (NAME) VALUES ('a\r\n",
                                                   TSentAs::kInOneCall)),
                           {"SQL command: INSERT INTO RUNLOG (NAME) VALUES ('a, in line: 1",
                            "Update number: 2"});
           },
       .finalVersion = "1"},
      {.title = "a NUL byte in the settings file's user name",
       .args =
           [&](const TRunContext& r) {
             r.dir.WriteFile("conn.ini",
                             "FileName=" + r.db.Path() + "\r\nUserName=SYS\0DBA\r\nPasswd=x\r\n"s);
             return std::vector<std::string>{"-ini=conn", "-e=0", "-node=" + credentials.host,
                                             "-pas=" + credentials.password, "-upd=K"};
           },
       .exitStatus = 255,
       .expectedLog =
           [&](const TRunContext& r) {
             return Concat(Concat({"EFIBInterBaseError"},
                                  AttachFailureLines(r.db.ConnectionString(), "SYS\0DBA"s,
                                                     credentials.password)),
                           {"SQL command: , in line: 0", "Update number: 0"});
           },
       .finalVersion = "1"},
      {.title = "a script that is a directory",
       .directories = {"fix.sql"},
       .args = script("fix"),
       .exitStatus = 255,
       .expectedLog =
           [](const TRunContext& r) {
             return std::vector<std::string>{
                 "EFOpenError",
                 "Cannot open file \"" + r.dir.File("fix.sql") + "\". " + std::strerror(EISDIR),
                 "SQL command: , in line: -1", "SQL file: " + r.dir.File("fix.sql")};
           },
       .finalVersion = "1"},
      // Root reads every file whatever its mode, so the files that cannot be opened here are
      // links to nothing and links in a circle: the directory lists them, opening them fails.
      {.title = "an update script that links to nothing, after one that runs",
       .files = {{"updatedb_K2.sql", RunLogScript("updatedb_K2.sql")}},
       .symlinks = {{"updatedb_K3.sql", "no-such-target.sql"}},
       .args = update,
       .exitStatus = 255,
       .expectedLog = fixed(
           {"EFOpenError",
            "Cannot open file \"updatedb_K3.sql\". " + std::string(std::strerror(ENOENT)),
            "SQL command: " + RunLogLine("updatedb_K2.sql") + ", in line: 1", "Update number: 3"}),
       .ran = afterFirstScript("updatedb_K2.sql"),
       .finalVersion = "2"},
      {.title = "an update script that links to itself",
       .symlinks = {{"updatedb_K2.sql", "updatedb_K2.sql"}},
       .args = update,
       .exitStatus = 255,
       .expectedLog =
           fixed({"EFOpenError",
                  "Cannot open file \"updatedb_K2.sql\". " + std::string(std::strerror(ELOOP)),
                  "SQL command: , in line: -1", "Update number: 2"}),
       .finalVersion = "1"},
      {.title = "a named script that links to nothing",
       .symlinks = {{"fix.sql", "no-such-target.sql"}},
       .args = script("fix"),
       .exitStatus = 255,
       .expectedLog =
           [](const TRunContext& r) {
             return std::vector<std::string>{
                 "EFileMissingError",   "Zarvic: File not found:",   "",
                 r.dir.File("fix.sql"), "SQL command: , in line: 0", "SQL file: "};
           },
       .finalVersion = "1"},
      {.title = "an update number beyond 32 bits",
       .files = {{"updatedb_K99999999999.sql", RunLogScript("updatedb_K99999999999.sql")}},
       .args = update,
       .exitStatus = 255,
       .expectedLog = fixed({"EConvertError", "'99999999999' is not a valid integer value",
                             "SQL command: , in line: -1", "Update number: 2"}),
       .finalVersion = "1"},
      // 2^32 + 1 would be 1, a version already applied, if it were cut to 32 bits.
      {.title = "an update number that 32 bits would wrap to an applied one, among others",
       .files = {{"updatedb_K3.sql", RunLogScript("updatedb_K3.sql")},
                 {"updatedb_K4294967297.sql", RunLogScript("updatedb_K4294967297.sql")}},
       .args = update,
       .exitStatus = 255,
       .expectedLog = fixed({"EConvertError", "'4294967297' is not a valid integer value",
                             "SQL command: , in line: -1", "Update number: 2"}),
       .finalVersion = "1"},
      {.title = "an update number one above the largest",
       .files = {{"updatedb_K2147483648.sql", RunLogScript("updatedb_K2147483648.sql")}},
       .args = update,
       .exitStatus = 255,
       .expectedLog = fixed({"EConvertError", "'2147483648' is not a valid integer value",
                             "SQL command: , in line: -1", "Update number: 2"}),
       .finalVersion = "1"},
      {.title = "the largest update number",
       .files = {{"updatedb_K2147483647.sql", RunLogScript("updatedb_K2147483647.sql")}},
       .args = update,
       .exitStatus = 1,
       .expectedLog = noLog,
       .ran = afterFirstScript("updatedb_K2147483647.sql"),
       .finalVersion = "2147483647"},
      {.title = "an update group as long as one argument may be",
       .files = {{"updatedb_K2.sql", RunLogScript("updatedb_K2.sql")}},
       .args =
           [&](const TRunContext& r) { return Concat(DatabaseArgs(r.db), {"-upd=" + longGroup}); },
       .exitStatus = 0,
       .expectedLog = noLog,
       .finalVersion = "1"},
      // The server takes a password of any length, and a client whose attach block carries wide
      // lengths can send it: the login is made with the whole password, not a cut one.
      {.title = "a password of 300 bytes for a new login",
       .args =
           [&](const TRunContext&) {
             return Concat(ServerArgs(), {"-mod=" + newLogin, "-pwd=" + std::string(300, 'p')});
           },
       .exitStatus = 0,
       .expectedLog = noLog,
       .finalVersion = "1",
       .logins = {newLogin},
       .check =
           [&](const TRunContext& r) {
             EXPECT_EQ(CountLoginsNamed(r.db, newLogin), 1);
             EXPECT_EQ(
                 WideAttachFailureLines(r.db.ConnectionString(), newLogin, std::string(300, 'p')),
                 std::vector<std::string>{});
             EXPECT_NE(
                 WideAttachFailureLines(r.db.ConnectionString(), newLogin, std::string(255, 'p')),
                 std::vector<std::string>{});
           }},

  };
  // A login name too long for any server, to create or to remove, is refused before anything is
  // sent, whether the run also reports the server's logins or not: the server neither makes nor
  // lists it. One that any server could take goes to the server, which answers as it answers its
  // own service tool.
  for (const TLoginLimitCase& limit : LoginLimitCases(TLoginValue::kLoginName)) {
    const std::string name =
        (UniqueLoginName() + "_" + std::string(limit.size, 'L')).substr(0, limit.size);
    auto nothingMade = [=](const TRunContext& r) {
      EXPECT_EQ(CountLoginsNamed(r.db, name), 0);
      EXPECT_EQ(CountLoginsNamed(r.db, name.substr(0, 31)), 0);
      EXPECT_FALSE(PathExists(r.dir.File("report.ini")));
    };
    if (limit.refusal.empty() && FirebirdVersion() != "3.0") {
      // Firebird 4.0 takes login names of up to 63 characters: the login is made whole.
      cases.push_back(
          {.title = "a " + limit.Title() + " to create",
           .args =
               [=](const TRunContext&) { return Concat(ServerArgs(), {"-mod=" + name, "-pwd=x"}); },
           .exitStatus = 0,
           .expectedLog = noLog,
           .finalVersion = "1",
           .logins = {name},
           .check =
               [=](const TRunContext& r) {
                 EXPECT_EQ(CountLoginsNamed(r.db, name), 1);
                 EXPECT_EQ(CountLoginsNamed(r.db, name.substr(0, 31)), 0);
               }});
      continue;
    }
    if (limit.refusal.empty()) {
      // Firebird 3.0 takes at most 31 bytes and refuses a longer name itself, cleanly.
      cases.push_back(
          {.title = "a " + limit.Title() + " to create",
           .args =
               [=](const TRunContext&) { return Concat(ServerArgs(), {"-mod=" + name, "-pwd=x"}); },
           .exitStatus = 255,
           .expectedLog =
               [=](const TRunContext&) {
                 return Concat({"EFIBInterBaseError"},
                               FbsvcmgrErrorLines(
                                   {"action_add_user", "sec_username", name, "sec_password", "x"}));
               },
           .finalVersion = "1",
           .logins = {name},
           .check = nothingMade});
      continue;
    }
    for (const std::string option : {"-mod=", "-del="}) {
      for (const bool report : {false, true}) {
        cases.push_back(
            {.title = option + " with a " + limit.Title() + (report ? ", the logins reported" : ""),
             .args =
                 [=](const TRunContext&) {
                   std::vector<std::string> args = {option + name};
                   if (option == "-mod=") args.push_back("-pwd=x");
                   if (report) args.insert(args.end(), {"-dbf=", "-dis", "-inf=report"});
                   return Concat(ServerArgs(), args);
                 },
             .exitStatus = 255,
             .expectedLog = fixed({"EFIBClientError", limit.refusal}),
             .finalVersion = "1",
             .check = nothingMade});
      }
    }
  }
  for (const TServerBadInputCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      CreateOpt(db, 1);
      CreateRunLog(db);
      std::vector<std::unique_ptr<TLoginGuard>> loginGuards;
      for (const std::string& login : c.logins) {
        loginGuards.push_back(std::make_unique<TLoginGuard>(db, login));
      }
      TWorkDir dir;
      for (const auto& [name, bytes] : c.files) dir.WriteFile(name, bytes);
      for (const std::string& directory : c.directories) dir.WriteFile(directory + "/x", "");
      for (const auto& [name, target] : c.symlinks) {
        ASSERT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0) << std::strerror(errno);
      }
      const TRunContext context{db, dir};
      const TRunResult result = RunZarvic(dir, c.args(context), "", seconds(60));
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      const std::vector<std::string> expected = c.expectedLog(context);
      EXPECT_EQ(result.logExists, !expected.empty());
      // Whole lines compared, shown cut short: some are ten megabytes long.
      EXPECT_TRUE(result.logLines == expected)
          << "log: " << ::testing::PrintToString(result.logLines).substr(0, 2000)
          << "\nexpected: " << ::testing::PrintToString(expected).substr(0, 2000);
      EXPECT_EQ(RunLog(db), c.ran);
      EXPECT_EQ(OptVersions(db), std::vector<std::string>{c.finalVersion});
      if (c.check) c.check(context);
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
