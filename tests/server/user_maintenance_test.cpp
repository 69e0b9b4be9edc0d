// Login maintenance on the local server as installers use it: -mod creates or changes a login with
// the names that record when Zarvic last touched it, -del removes one, and values the server could
// never take are refused before anything is sent. The logins are read back with SQL and tried with
// isql-fb, never through Zarvic itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/helpers.h"
#include "support/live_server.h"
#include "support/login_limits.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kReportName = "report.ini";

// Small letters in every other position: "ZT_1" gives "zT_1".
std::string MixedCase(std::string text) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// How an installer may spell the name of an existing login: a login is found whatever its letter
// case.
struct TSpelling {
  const char* name;
  std::string (*spell)(const std::string& stored);
};
const TSpelling kSpellings[] = {
    {"as stored", [](const std::string& stored) { return stored; }},
    {"small letters", [](const std::string& stored) { return Lower(stored); }},
    {"mixed letters", [](const std::string& stored) { return MixedCase(stored); }},
};

// `lastName` is `letter` followed by the change stamp "-yymmdd-hhnnss" of a local time within a
// minute of the run, which lasted from `before` to `after`.
void ExpectStampedLastName(const std::string& lastName, char letter, std::time_t before,
                           std::time_t after) {
  ASSERT_FALSE(lastName.empty());
  EXPECT_EQ(lastName[0], letter) << lastName;
  const std::optional<std::time_t> moment = ChangeStampTime(lastName.substr(1));
  ASSERT_TRUE(moment.has_value()) << "not a change stamp: " << lastName;
  EXPECT_GE(*moment, before - 60) << lastName;
  EXPECT_LE(*moment, after + 60) << lastName;
}

// A run of the built zarvic with the time it started and ended.
struct TTimedRun {
  TRunResult run;
  std::time_t before;
  std::time_t after;
};

TTimedRun RunTimed(const TWorkDir& dir, const std::vector<std::string>& args,
                   const std::string& reportName = "") {
  TTimedRun timed;
  timed.before = std::time(nullptr);
  timed.run = RunZarvic(dir, args, reportName);
  timed.after = std::time(nullptr);
  return timed;
}

// Puts SYSDBA's first, middle and last name back as they were; its password is never touched.
class TSysdbaNamesGuard {
 public:
  explicit TSysdbaNamesGuard(const TTestDatabase& db)
      : db_(db), names_(ReadLoginNames(db, "SYSDBA").value()) {}
  ~TSysdbaNamesGuard() {
    try {
      db_.Execute("ALTER USER SYSDBA FIRSTNAME " + SqlText(names_.first) + " MIDDLENAME " +
                  SqlText(names_.middle) + " LASTNAME " + SqlText(names_.last));
    } catch (const std::exception& error) {
      ADD_FAILURE() << "Cannot put SYSDBA's names back: " << error.what();
    }
  }
  TSysdbaNamesGuard(const TSysdbaNamesGuard&) = delete;
  TSysdbaNamesGuard& operator=(const TSysdbaNamesGuard&) = delete;

 private:
  const TTestDatabase& db_;
  TLoginNames names_;
};

TEST(LoginMaintenance, CreatesALoginThenChangesIt) {
  TTestDatabase db;
  TLoginGuard login(db, UniqueLoginName());
  TWorkDir dir;

  const TTimedRun create =
      RunTimed(dir, Concat(ServerArgs(), {"-mod=" + login.Name(), "-pwd=first-pw"}));

  EXPECT_EQ(create.run.exitStatus, 0);
  EXPECT_FALSE(create.run.logExists) << ::testing::PrintToString(create.run.logLines);
  const std::optional<TLoginNames> created = ReadLoginNames(db, login.Name());
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->first, "Ins");
  EXPECT_EQ(created->middle, "");
  ExpectStampedLastName(created->last, 'U', create.before, create.after);
  EXPECT_TRUE(CanConnectAs(db, login.Name(), "first-pw"));

  const TTimedRun change =
      RunTimed(dir, Concat(ServerArgs(), {"-mod=" + login.Name(), "-pwd=second-pw"}));

  EXPECT_EQ(change.run.exitStatus, 0);
  EXPECT_FALSE(change.run.logExists) << ::testing::PrintToString(change.run.logLines);
  const std::optional<TLoginNames> changed = ReadLoginNames(db, login.Name());
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->first, "Mod");
  EXPECT_EQ(changed->middle, "");
  ExpectStampedLastName(changed->last, 'U', change.before, change.after);
  EXPECT_EQ(CountLoginsNamed(db, login.Name()), 1);
  EXPECT_TRUE(CanConnectAs(db, login.Name(), "second-pw"));
  EXPECT_FALSE(CanConnectAs(db, login.Name(), "first-pw"));
}

// -pwdfile gives -mod the password from the first line of a file or of standard input; the new
// login then attaches with -pasfile from the same source.
TEST(LoginMaintenance, CreatesALoginWithThePasswordFromAFileOrStandardInput) {
  struct {
    const char* title;
    std::string password;
    std::string lineEnd;  // and what follows the first line
    std::string source;   // the file, "-" or nothing for standard input
  } cases[] = {
      {"a file, CR LF", "file-pw-1", "\r\nnot-the-pw\r\n", "secret/login.pw"},
      {"a file, LF", "file-pw-2", "\n", "secret/login.pw"},
      {"a file without a line end", "file-pw-3", "", "secret/login.pw"},
      {"standard input", "stdin-pw-4", "\nnot-the-pw\n", "-"},
      {"standard input, no value", "stdin-pw-5", "\r\n", ""},
  };
  TTestDatabase db;
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TLoginGuard login(db, UniqueLoginName());
      TWorkDir dir;
      const bool fromFile = !c.source.empty() && c.source != "-";
      const std::string value = c.source.empty() ? "" : "=" + c.source;
      const std::string input = fromFile ? "" : c.password + c.lineEnd;
      if (fromFile) dir.WriteFile(c.source, c.password + c.lineEnd);

      const TRunResult create =
          RunZarvic(dir, Concat(ServerArgs(), {"-mod=" + login.Name(), "-pwdfile" + value}), "",
                    kDefaultRunTimeout, input);
      EXPECT_EQ(create.exitStatus, 0);
      EXPECT_FALSE(create.logExists) << ::testing::PrintToString(create.logLines);
      EXPECT_TRUE(CanConnectAs(db, login.Name(), c.password));
      EXPECT_FALSE(CanConnectAs(db, login.Name(), "not-the-pw"));

      const TRunResult attach =
          RunZarvic(dir,
                    {"-node=" + ServerCredentials().host, "-usr=" + login.Name(),
                     "-pasfile" + value, "-dbf=", "-inf=" + std::string(kReportName)},
                    kReportName, kDefaultRunTimeout, input);
      EXPECT_EQ(attach.exitStatus, 0);
      EXPECT_FALSE(attach.logExists) << ::testing::PrintToString(attach.logLines);
      EXPECT_TRUE(ReportValue(attach.reportLines, "SERVERVERSION").has_value());
    });
  }
}

TEST(LoginMaintenance, FindsAnExistingLoginWhateverItsLetterCase) {
  for (const TSpelling& c : kSpellings) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    TLoginGuard login(db, UniqueLoginName());
    db.Execute("CREATE USER " + login.Name() +
               " PASSWORD 'old-pw' FIRSTNAME 'Orig' MIDDLENAME 'Keep' LASTNAME 'Before'");
    TWorkDir dir;

    const TTimedRun change =
        RunTimed(dir, Concat(ServerArgs(), {"-mod=" + c.spell(login.Name()), "-pwd=new-pw"}));

    EXPECT_EQ(change.run.exitStatus, 0);
    EXPECT_FALSE(change.run.logExists) << ::testing::PrintToString(change.run.logLines);
    EXPECT_EQ(CountLoginsNamed(db, login.Name()), 1);
    const std::optional<TLoginNames> changed = ReadLoginNames(db, login.Name());
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->first, "Mod");
    EXPECT_EQ(changed->middle, "Keep");  // a change sends no middle name but SYSDBA's
    ExpectStampedLastName(changed->last, 'U', change.before, change.after);
    EXPECT_TRUE(CanConnectAs(db, login.Name(), "new-pw"));
    EXPECT_FALSE(CanConnectAs(db, login.Name(), "old-pw"));
  }
}

TEST(LoginMaintenance, RemovesALogin) {
  for (const TSpelling& c : kSpellings) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    TLoginGuard login(db, UniqueLoginName());
    db.Execute("CREATE USER " + login.Name() + " PASSWORD 'pw'");
    ASSERT_TRUE(CanConnectAs(db, login.Name(), "pw"));
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(ServerArgs(), {"-del=" + c.spell(login.Name())}));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(CountLoginsNamed(db, login.Name()), 0);
    EXPECT_FALSE(CanConnectAs(db, login.Name(), "pw"));
  }
}

TEST(LoginMaintenance, RemovingAnUnknownLoginIsNoErrorAndTheRunGoesOn) {
  TTestDatabase db;
  const std::string unknown = UniqueLoginName();
  TLoginGuard guard(db, unknown);  // only should the run create it after all
  TWorkDir dir;

  const TRunResult run = RunZarvic(
      dir, Concat(ServerArgs(), {"-del=" + unknown, "-dbf=", "-dis", "-inf=report"}), kReportName);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.reportExists);
  EXPECT_EQ(ReportValue(run.reportLines, "SERVERVERSION"), ServerVersionByFbsvcmgr());
  const std::vector<std::string> names =
      RawDelimitedEntries(ReportValue(run.reportLines, "SERVERUSERNAMES").value_or(""));
  EXPECT_NE(std::find(names.begin(), names.end(), "SYSDBA"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), unknown), names.end());
  EXPECT_EQ(CountLoginsNamed(db, unknown), 0);
}

TEST(LoginMaintenance, RefusesToCreateANameWithABlank) {
  struct TCase {
    const char* name;
    std::string (*spell)(const std::string& unique);
  };
  const TCase cases[] = {
      {"blank inside", [](const std::string& unique) { return unique + " X"; }},
      {"blank at the end", [](const std::string& unique) { return unique + " "; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    const std::string unique = UniqueLoginName();
    const std::string name = c.spell(unique);
    TLoginGuard withBlank(db, name);
    TLoginGuard withoutBlank(db, unique);
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(ServerArgs(), {"-mod=" + name, "-pwd=pw"}));

    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines, (std::vector<std::string>{"EFIBClientError",
                                                      "Start Parameters missing or incorrect"}));
    EXPECT_EQ(CountLoginsNamed(db, name), 0);
    EXPECT_EQ(CountLoginsNamed(db, unique), 0);
  }
}

// Unlike a create, a change of a name with a blank is not refused by Zarvic but sent: the server
// gives the same answer as to fbsvcmgr's change of that login.
TEST(LoginMaintenance, SendsTheChangeOfAnExistingNameWithABlank) {
  TTestDatabase db;
  TLoginGuard login(db, UniqueLoginName() + " X");
  db.Execute("CREATE USER " + SqlName(login.Name()) + " PASSWORD 'old-pw' FIRSTNAME 'Orig'");
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult witness =
      RunProgram({"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user,
                  "password", credentials.password, "action_modify_user", "sec_username",
                  login.Name(), "sec_firstname", "Witness"});
  std::string serverAnswer = witness.stderrText;
  while (!serverAnswer.empty() && (serverAnswer.back() == '\n' || serverAnswer.back() == '\r')) {
    serverAnswer.pop_back();
  }
  TWorkDir dir;

  const TRunResult run =
      RunZarvic(dir, Concat(ServerArgs(), {"-mod=" + login.Name(), "-pwd=new-pw"}));

  if (witness.exitStatus == 0) {
    // A server that can change such a login: Zarvic's change must have arrived as well.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(ReadLoginNames(db, login.Name()).value().first, "Mod");
  } else {
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines, (std::vector<std::string>{"EFIBInterBaseError", serverAnswer}));
    EXPECT_EQ(ReadLoginNames(db, login.Name()).value().first, "Orig");
  }
  EXPECT_EQ(CountLoginsNamed(db, login.Name()), 1);
}

TEST(LoginMaintenance, TheReportListsTheLoginsFromBeforeTheChange) {
  struct TCase {
    const char* name;
    bool existsBefore;
    std::string expectedFirstAfter;
  };
  const TCase cases[] = {
      {"a new login", false, "Ins"},
      {"a changed login", true, "Mod"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    TLoginGuard login(db, UniqueLoginName());
    if (c.existsBefore) {
      db.Execute("CREATE USER " + login.Name() +
                 " PASSWORD 'old-pw' FIRSTNAME 'Orig' MIDDLENAME 'Keep' LASTNAME 'Before'");
    }
    TWorkDir dir;

    const TRunResult run = RunZarvic(
        dir,
        Concat(ServerArgs(), {"-mod=" + login.Name(), "-pwd=pw", "-dbf=", "-dis", "-inf=report"}),
        kReportName);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    const std::vector<std::string> names =
        RawDelimitedEntries(ReportValue(run.reportLines, "SERVERUSERNAMES").value_or(""));
    const std::vector<std::string> details =
        RawDelimitedEntries(ReportValue(run.reportLines, "SERVERUSERINFOS").value_or(""));
    ASSERT_EQ(names.size(), details.size());
    const auto listed = std::find(names.begin(), names.end(), login.Name());
    if (c.existsBefore) {
      ASSERT_NE(listed, names.end()) << ::testing::PrintToString(run.reportLines);
      EXPECT_EQ(details[static_cast<std::size_t>(listed - names.begin())],
                "\"0 0 Orig Keep Before\"");
    } else {
      EXPECT_EQ(listed, names.end()) << ::testing::PrintToString(run.reportLines);
    }
    const std::optional<TLoginNames> after = ReadLoginNames(db, login.Name());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->first, c.expectedFirstAfter);
  }
}

// SYSDBA is changed with its own current password, so its password stays what it was.
TEST(LoginMaintenance, SysdbaGetsItsOwnNamesAndKeepsItsPassword) {
  const TServerCredentials credentials = ServerCredentials();
  for (const TSpelling& c : kSpellings) {
    const std::string spelling = c.spell("SYSDBA");
    SCOPED_TRACE(spelling);
    TTestDatabase db;
    TSysdbaNamesGuard restore(db);
    TWorkDir dir;

    const TTimedRun change =
        RunTimed(dir, Concat(ServerArgs(), {"-mod=" + spelling, "-pwd=" + credentials.password}));

    EXPECT_EQ(change.run.exitStatus, 0);
    EXPECT_FALSE(change.run.logExists) << ::testing::PrintToString(change.run.logLines);
    EXPECT_EQ(CountLoginsNamed(db, "SYSDBA"), 1);
    const std::optional<TLoginNames> changed = ReadLoginNames(db, "SYSDBA");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->first, "Sql");
    EXPECT_EQ(changed->middle, "Server");
    ExpectStampedLastName(changed->last, 'A', change.before, change.after);
    EXPECT_TRUE(CanConnectAs(db, credentials.user, credentials.password));
  }
}

// A user name of 32 bytes or more brings a Firebird 3.0.11 server down on any attach, and a login
// value travels with one length byte: such a user name, or a longer password, is refused before
// anything is sent, in every phase that attaches. The server stays up (a connection the test holds
// through the run still works), and nothing is made: no report, no login, no backup. A user name
// of 31 bytes and a password of 255 bytes still go to the server, which refuses the login.
TEST(LoginMaintenance, RefusesAnOversizedLoginBeforeAttaching) {
  const TServerCredentials credentials = ServerCredentials();
  struct TCase {
    std::string name;
    std::string user;
    std::string password;
    std::string refusal;  // Zarvic's own message; empty when the server refuses the login
  };
  std::vector<TCase> cases;
  for (const TLoginLimitCase& limit : LoginLimitCases(TLoginValue::kUserName)) {
    cases.push_back(
        {limit.Title(), std::string(limit.size, 'X'), credentials.password, limit.refusal});
  }
  for (const TLoginLimitCase& limit : LoginLimitCases(TLoginValue::kPassword)) {
    cases.push_back({limit.Title(), credentials.user, std::string(limit.size, 'p'), limit.refusal});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db;
    TLoginGuard login(db, UniqueLoginName());
    const std::string backup = db.CompanionPath(".fbk");
    struct TPhase {
      std::vector<std::string> args;
      bool database;                      // the run attaches the database first, else the service
      std::vector<std::string> progress;  // the log's lines after the message
    };
    const TPhase phases[] = {
        {{"-dbf=", "-mod=" + login.Name(), "-pwd=pw", "-dis", "-inf=report"}, false, {}},
        {{"-dbf=" + db.Path(), "-bkp=" + FileStem(backup)}, false, {}},
        {{"-dbf=" + db.Path(), "-upd=K"}, true, {"SQL command: , in line: 0", "Update number: 0"}},
    };
    for (const TPhase& phase : phases) {
      SCOPED_TRACE(phase.args.back());
      std::vector<std::string> expected;
      if (!c.refusal.empty()) {
        expected = {"EFIBClientError", c.refusal};
      } else {
        // The server's words, met by the test's own attach with the same login.
        expected = {"EFIBInterBaseError"};
        const std::vector<std::string> server =
            phase.database ? AttachFailureLines(db.ConnectionString(), c.user, c.password)
                           : ServiceAttachFailureLines(credentials.host, c.user, c.password);
        ASSERT_FALSE(server.empty()) << "the server took the login";
        expected.insert(expected.end(), server.begin(), server.end());
      }
      expected.insert(expected.end(), phase.progress.begin(), phase.progress.end());
      THeldTransaction witness(db);
      TWorkDir dir;
      dir.WriteFile("updatedb_K2.sql", "CREATE TABLE MADE_BY_THE_RUN (X INTEGER)\r\n");

      const TRunResult run = RunZarvic(
          dir,
          Concat({"-node=" + credentials.host, "-usr=" + c.user, "-pas=" + c.password}, phase.args),
          kReportName);

      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines, expected);
      EXPECT_NO_THROW(witness.Execute("SELECT COUNT(*) FROM RDB$RELATIONS"))
          << "the server went down during the run";
      EXPECT_FALSE(run.reportExists);
      EXPECT_EQ(CountLoginsNamed(db, login.Name()), 0);
      EXPECT_FALSE(PathExists(backup));
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS "
                            "WHERE RDB$RELATION_NAME = 'MADE_BY_THE_RUN'"),
                0);
    }
  }
}

}  // namespace
}  // namespace zarvic::testing
