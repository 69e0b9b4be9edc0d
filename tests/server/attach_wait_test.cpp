// Runs with -wait against a server that cannot be reached yet: a relay on 127.0.0.1 in front of
// the local server that starts listening only some time after the run has started, as a server
// does that is still starting. With -wait the run gets through once it listens; without it the
// run fails at its first attach with the client library's own words. A failure that waiting
// cannot cure (a wrong password) fails at once, with a single connection to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/helpers.h"
#include "support/live_server.h"
#include "support/round_trips.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long after it is made the relay starts listening: a run started at once meets refused
// connections first.
constexpr milliseconds kLateStart = seconds(2);
// Later than any run of these tests may take: the relay refuses every connection meanwhile.
constexpr milliseconds kNeverDuringTheTest = seconds(600);
constexpr seconds kRunTimeout = seconds(60);

// The login and the database through `node` (the relay), as SYSDBA.
std::vector<std::string> RelayArgs(const std::string& node, const TTestDatabase& db,
                                   const std::string& password) {
  const TServerCredentials credentials = ServerCredentials();
  return {"-node=" + node, "-usr=" + credentials.user, "-pas=" + password, "-dbf=" + db.Path()};
}

// What a run asks for, and what it leaves when it gets through. The first attach of each is a
// different one: the database (an update of two files, which also opens the run's second,
// keep-open connection), or the service manager (a report, a backup).
struct TWaitCase {
  const char* title;
  std::vector<std::string> args;
  int exitStatus;
  bool serviceFirst;                 // the run's first attach is to the service manager
  std::vector<std::string> logTail;  // after the attach failure's lines
};

class AttachWaitServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateOpt(db_, 1);
    CreateRunLog(db_);
    dir_.WriteFile("updatedb_K2.sql", RunLogScript("updatedb_K2.sql"));
    dir_.WriteFile("updatedb_K3.sql", RunLogScript("updatedb_K3.sql"));
  }

  std::vector<TWaitCase> Cases() {
    return {
        {"update of two files",
         {"-upd=K"},
         2,
         false,
         {"SQL command: , in line: 0", "Update number: 0"}},
        {"report of server and database", {"-inf=report"}, 0, true, {}},
        {"backup", {"-bkp=" + backupFile_}, 0, true, {}},
    };
  }

  TTestDatabase db_;
  TWorkDir dir_;
  std::string backupFile_ = db_.CompanionPath(".fbk");
};

TEST_F(AttachWaitServerTest, WithWaitARunGetsThroughOnceTheServerListens) {
  const TServerCredentials credentials = ServerCredentials();
  for (const TWaitCase& c : Cases()) {
    RunCase(c.title, [&] {
      TRoundTripRelay relay(kLateStart);
      const TRunResult result = RunZarvic(
          dir_,
          Concat(Concat(RelayArgs(relay.Node(), db_, credentials.password), c.args), {"-wait=30"}),
          "report.ini", kRunTimeout);
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_GE(relay.Connections(), 1);
    });
  }
  // Each run did its work through the relay.
  EXPECT_EQ(OptVersions(db_), std::vector<std::string>{"3"});
  EXPECT_EQ(RunLog(db_),
            (std::vector<TRunLogEntry>{{"updatedb_K2.sql", "1"}, {"updatedb_K3.sql", "2"}}));
  EXPECT_TRUE(dir_.Exists("report.ini"));
  EXPECT_TRUE(PathExists(backupFile_));
}

// Without -wait, or with -wait=0, the refused connection fails the run at its first attach with
// the same words as the client library gives the test's own attach.
TEST_F(AttachWaitServerTest, WithoutWaitARefusedConnectionFailsTheRun) {
  const TServerCredentials credentials = ServerCredentials();
  TRoundTripRelay relay(kNeverDuringTheTest);
  const std::vector<std::string> databaseFailure =
      AttachFailureLines(relay.Node() + ":" + db_.Path(), credentials.user, credentials.password);
  const std::vector<std::string> serviceFailure =
      ServiceAttachFailureLines(relay.Node(), credentials.user, credentials.password);
  ASSERT_FALSE(databaseFailure.empty()) << "the database attach got through";
  ASSERT_FALSE(serviceFailure.empty()) << "the service attach got through";
  for (const std::vector<std::string>& wait :
       {std::vector<std::string>{}, std::vector<std::string>{"-wait=0"}}) {
    for (const TWaitCase& c : Cases()) {
      RunCase(std::string(c.title) + " " + ::testing::PrintToString(wait), [&] {
        const TRunResult result = RunZarvic(
            dir_, Concat(Concat(RelayArgs(relay.Node(), db_, credentials.password), c.args), wait),
            "report.ini", kRunTimeout);
        EXPECT_EQ(result.exitStatus, 255);
        EXPECT_EQ(result.logLines, Concat(Concat({"EFIBInterBaseError"},
                                                 c.serviceFirst ? serviceFailure : databaseFailure),
                                          c.logTail));
      });
    }
  }
  EXPECT_EQ(relay.Connections(), 0);
  EXPECT_EQ(OptVersions(db_), std::vector<std::string>{"1"});
  EXPECT_FALSE(dir_.Exists("report.ini"));
  EXPECT_FALSE(PathExists(backupFile_));
}

// A wrong password is final: with -wait=30 the run still fails at its first attach, after one
// connection to the server, with the server's refusal of the login.
TEST_F(AttachWaitServerTest, AWrongPasswordFailsAtOnceDespiteTheWait) {
  const TServerCredentials credentials = ServerCredentials();
  const std::string wrongPassword = credentials.password + "x";
  const std::vector<std::string> databaseFailure =
      AttachFailureLines(db_.ConnectionString(), credentials.user, wrongPassword);
  const std::vector<std::string> serviceFailure =
      ServiceAttachFailureLines(credentials.host, credentials.user, wrongPassword);
  ASSERT_FALSE(databaseFailure.empty()) << "the wrong password was taken";
  const TLoginGuard login(db_, UniqueLoginName());
  std::vector<TWaitCase> cases = Cases();
  cases.push_back({"login maintenance", {"-mod=" + login.Name(), "-pwd=Wait-Test-1"}, 0, true, {}});
  for (const TWaitCase& c : cases) {
    RunCase(c.title, [&] {
      TRoundTripRelay relay;
      const TRunResult result = RunZarvic(
          dir_, Concat(Concat(RelayArgs(relay.Node(), db_, wrongPassword), c.args), {"-wait=30"}),
          "report.ini", kRunTimeout);
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.logLines, Concat(Concat({"EFIBInterBaseError"},
                                               c.serviceFirst ? serviceFailure : databaseFailure),
                                        c.logTail));
      relay.RoundTrips();  // waits until the run's connections have closed
      EXPECT_EQ(relay.Connections(), 1);
    });
  }
  EXPECT_EQ(OptVersions(db_), std::vector<std::string>{"1"});
  EXPECT_EQ(CountLoginsNamed(db_, login.Name()), 0);
}

}  // namespace
}  // namespace zarvic::testing
