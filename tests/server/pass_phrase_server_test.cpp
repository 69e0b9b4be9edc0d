// A machine's own pass phrase (ZARVIC_PASSPHRASE_FILE) against the live server: what
// zarvic-encode writes with it, zarvic deciphers with the same file and attaches; without the
// variable (the build's pass phrase) the same settings file does not log in. A run whose values
// are all on the command line deciphers nothing, so a pass phrase file that could not serve does
// not stand in its way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/zarvic_args.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kVariable = "ZARVIC_PASSPHRASE_FILE";

// The stored form of `clear` as zarvic-encode writes it with `environment`.
std::string StoredWith(const std::string& clear, const TEnvironmentChanges& environment) {
  const TProcessResult result = RunZarvicEncode({}, clear, environment);
  if (result.exitStatus != 0 || !result.stdoutText.ends_with("\n")) {
    throw std::runtime_error("zarvic-encode failed: " + result.stderrText);
  }
  return result.stdoutText.substr(0, result.stdoutText.size() - 1);
}

// One table per cipher level: 0 enciphers the password only, 2 every value.
TEST(PassPhraseServerTest, ValuesWrittenWithAPassPhraseFileNeedThatFile) {
  const TServerCredentials credentials = ServerCredentials();
  std::random_device random;
  const std::string passPhrase = "machine-" + std::to_string(random()) + std::to_string(random());
  TWorkDir secrets;
  secrets.WriteFile("passphrase", passPhrase + "\n");
  ASSERT_EQ(chmod(secrets.File("passphrase").c_str(), 0600), 0);
  const TEnvironmentChanges withFile = {std::string(kVariable) + "=" + secrets.File("passphrase")};
  const TEnvironmentChanges withoutFile = {kVariable};

  for (const char* level : {"0", "2"}) {
    RunCase(std::string("-e=") + level, [&] {
      TTestDatabase db;
      const bool all = std::string(level) == "2";
      const auto value = [&](const std::string& clear) {
        return all ? StoredWith(clear, withFile) : clear;
      };
      TWorkDir dir;
      dir.WriteFile("conn.ini", "[DB]\r\nServer=" + value(credentials.host) + "\r\nFileName=" +
                                    value(db.Path()) + "\r\nUserName=" + value(credentials.user) +
                                    "\r\nPasswd=" + StoredWith(credentials.password, withFile) +
                                    "\r\n");
      dir.WriteFile("fix.sql", "CREATE TABLE PASS_PHRASE_CHECK (ID INTEGER)\r\n");
      const std::vector<std::string> args = {"-ini=conn", std::string("-e=") + level, "-sql=fix"};

      // With the build's pass phrase the password deciphers to other bytes and the server
      // refuses the login. (At level 2 the server's name would too, and be looked up as a host
      // name; that run is left out.)
      if (!all) {
        const TRunResult without = RunZarvic(dir, args, "", kDefaultRunTimeout, "", withoutFile);
        EXPECT_EQ(without.exitStatus, 255);
        EXPECT_TRUE(without.logExists);
      }

      const TRunResult with = RunZarvic(dir, args, "", kDefaultRunTimeout, "", withFile);
      EXPECT_EQ(with.exitStatus, 1);
      EXPECT_FALSE(with.logExists) << ::testing::PrintToString(with.logLines);
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS "
                            "WHERE RDB$RELATION_NAME = 'PASS_PHRASE_CHECK'"),
                1);
    });
  }
}

// Every connection value on the command line: nothing to decipher, and the run is as it is
// without the variable, even when the file it names could not serve.
TEST(PassPhraseServerTest, ARunWithoutStoredValuesNeverReadsTheFile) {
  TTestDatabase db;
  CreateOpt(db, 1);
  TWorkDir dir;
  dir.WriteFile("open-phrase", "phrase\n");
  ASSERT_EQ(chmod(dir.File("open-phrase").c_str(), 0644), 0);
  dir.WriteFile("fix.sql", "UPDATE OPT SET DBVERSION = 7\r\n");
  const TRunResult run = RunZarvic(dir, ScriptArgs(db, "fix"), "", kDefaultRunTimeout, "",
                                   {std::string(kVariable) + "=" + dir.File("open-phrase")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace zarvic::testing
