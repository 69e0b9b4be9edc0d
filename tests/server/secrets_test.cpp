// Passwords reach Zarvic on its command line, in files it is given or on its standard input
// (-pasfile, -pwdfile) and, enciphered, in its settings file. Whatever the run does with them
// (attach the database and the service manager, make or change a login, fail to log in, fail in
// a script, back the database up), no file that it writes may hold one in clear: not the error
// log, not the report, not a file that merely appeared in its directory, and not a file that the
// server made for it. Failure messages here never show a password either; they name it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/login_limits.h"
#include "support/services_fixture.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;

struct TSecret {
  std::string what;  // how a failure names it
  std::string clear;
};

// A password no file holds by chance: a prefix and 24 random hexadecimal digits.
std::string FreshPassword(const std::string& prefix) {
  std::random_device device;
  std::string text = prefix;
  for (int i = 0; i < 24; ++i) text += "0123456789abcdef"[device() % 16];
  return text;
}

// Adds a failure for every secret that `bytes`, the contents of `file`, holds.
void ExpectNoSecret(const std::string& file, const std::string& bytes,
                    const std::vector<TSecret>& secrets) {
  for (const TSecret& secret : secrets) {
    EXPECT_EQ(bytes.find(secret.clear), std::string::npos) << file << " holds " << secret.what;
  }
}

std::set<std::string> NamesIn(const std::string& directory) {
  const std::vector<std::string> names = DirectoryNames(directory);
  return {names.begin(), names.end()};
}

struct TSecretRun {
  const char* title;
  std::vector<std::string> args;
  int exitStatus;
  bool failed;                  // an error log is due
  std::function<void()> check;  // what else the run must have done
  std::string stdinText = "";
};

TEST(SecretsServerTest, NoFileARunWritesHoldsAPassword) {
  const TServerCredentials credentials = ServerCredentials();
  TTestDatabase db;
  CreateOpt(db, 1);
  CreateRunLog(db);
  const std::string login = UniqueLoginName();
  TLoginGuard loginGuard(db, login);
  const std::string backupFile =
      credentials.backupDir + "/" + UniqueFileStem("zt_secrets") + ".fbk";
  TPathGuard backupGuard(backupFile);

  const std::string newPassword = FreshPassword("New-");
  const std::string changedPassword = FreshPassword("Changed-");
  const std::string wrongPassword = FreshPassword("Wrong-");
  const std::string filePassword = FreshPassword("File-");
  const std::string stdinPassword = FreshPassword("Stdin-");
  const std::vector<TSecret> secrets = {
      {"the SYSDBA password", credentials.password},
      {"the new login's password", newPassword},
      {"the login's changed password", changedPassword},
      {"the wrong password", wrongPassword},
      {"the login's password from a file", filePassword},
      {"the login's password from standard input", stdinPassword}};
  // The password files lie outside the work directory, whose every file is checked.
  TWorkDir passwordFiles;
  passwordFiles.WriteFile("sysdba.pw", credentials.password + "\r\n");
  passwordFiles.WriteFile("login.pw", filePassword + "\n");

  TWorkDir dir;
  const std::string settings = "[DB]\r\nServer=" + credentials.host + "\r\nFileName=" + db.Path() +
                               "\r\nUserName=" + credentials.user +
                               "\r\nPasswd=" + StoredForm(credentials.password) + "\r\n";
  const std::string wrongSettings =
      "[DB]\r\nServer=" + credentials.host + "\r\nFileName=" + db.Path() +
      "\r\nUserName=" + credentials.user + "\r\nPasswd=" + StoredForm(wrongPassword) + "\r\n";
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"conn.ini", settings},
      {"wrong.ini", wrongSettings},
      {"updatedb_K2.sql", RunLogScript("updatedb_K2.sql")},
      {"updatedb_F3.sql",
       RunLogScript("updatedb_F3.sql") + "/*!\r\nINSERT INTO NO_SUCH_TABLE (X) VALUES (1)\r\n"},
  };
  for (const auto& [name, bytes] : inputs) dir.WriteFile(name, bytes);
  // The settings files hold the passwords only in their stored form.
  for (const auto& [name, bytes] : inputs) ExpectNoSecret(name, bytes, secrets);

  const std::set<std::string> serverFilesBefore = [&] {
    std::set<std::string> paths;
    for (const std::string& directory : {credentials.dataDir, credentials.backupDir}) {
      for (const std::string& name : NamesIn(directory)) paths.insert(directory + "/" + name);
    }
    return paths;
  }();

  const std::string node = "-node=" + credentials.host;
  // The shortest user name that an attach refuses and the shortest login name that no server
  // takes.
  const std::string longUser(LoginLimitCases(TLoginValue::kUserName, true).back().size, 'U');
  const std::string longLogin(LoginLimitCases(TLoginValue::kLoginName, true).back().size, 'L');
  const TSecretRun runs[] = {
      {"enciphered password from the settings file: update and report",
       {"-ini=conn", "-e=0", node, "-upd=K", "-inf=report"},
       1,
       false,
       [&] { EXPECT_EQ(OptVersions(db), std::vector<std::string>{"2"}); }},
      {"password on the command line: report, then a script that fails",
       Concat(DatabaseArgs(db), {"-upd=F", "-inf=report"}), 255, true,
       [&] { EXPECT_EQ(OptVersions(db), std::vector<std::string>{"2"}); }},
      {"a new login with its password, and the user list in the report",
       Concat(ServerArgs(),
              {"-dbf=", "-mod=" + login, "-pwd=" + newPassword, "-dis", "-inf=report"}),
       0, false, [&] { EXPECT_TRUE(CanConnectAs(db, login, newPassword)); }},
      {"the login's password changed",
       Concat(ServerArgs(),
              {"-dbf=", "-mod=" + login, "-pwd=" + changedPassword, "-dis", "-inf=report"}),
       0, false, [&] { EXPECT_TRUE(CanConnectAs(db, login, changedPassword)); }},
      {"the new login logs in to the service manager for a report",
       {node, "-usr=" + login, "-pas=" + changedPassword, "-dbf=", "-inf=report"},
       0,
       false,
       {}},
      {"a wrong password on the command line",
       {node, "-usr=" + credentials.user, "-pas=" + wrongPassword, "-dbf=" + db.Path(),
        "-inf=report"},
       255,
       true,
       {}},
      {"a wrong password on the command line for an update",
       {node, "-usr=" + credentials.user, "-pas=" + wrongPassword, "-dbf=" + db.Path(), "-upd=K"},
       255,
       true,
       {}},
      {"a wrong enciphered password from the settings file",
       {"-ini=wrong", "-upd=K"},
       255,
       true,
       {}},
      {"the new login's password given for SYSDBA",
       {node, "-usr=" + credentials.user, "-pas=" + newPassword, "-dbf=", "-mod=" + login,
        "-pwd=" + newPassword},
       255,
       true,
       [&] { EXPECT_TRUE(CanConnectAs(db, login, changedPassword)); }},
      // Refused before anything is sent: a user name too long to attach with, a login name too
      // long for any server.
      {"a user name too long to attach with, and the SYSDBA password",
       {node, "-usr=" + longUser, "-pas=" + credentials.password, "-dbf=" + db.Path(),
        "-inf=report"},
       255,
       true,
       {}},
      {"a login name too long to create, with a new password",
       Concat(ServerArgs(), {"-dbf=", "-mod=" + longLogin, "-pwd=" + newPassword}), 255, true,
       [&] { EXPECT_EQ(CountLoginsNamed(db, longLogin), 0); }},
      {"a backup", Concat(DatabaseArgs(db), {"-bkp=" + backupFile}), 0, false,
       [&] { EXPECT_GT(FileSize(backupFile), 0u); }},
      {"the SYSDBA password from a file replaces the settings file's wrong one",
       {"-ini=wrong", "-pasfile=" + passwordFiles.File("sysdba.pw"), "-inf=report"},
       0,
       false,
       {}},
      {"the SYSDBA password from standard input",
       {node, "-usr=" + credentials.user, "-pasfile=-", "-dbf=" + db.Path(), "-inf=report"},
       0,
       false,
       {},
       credentials.password + "\n"},
      {"the login's password from a file",
       Concat(ServerArgs(), {"-dbf=", "-mod=" + login, "-pwdfile=" + passwordFiles.File("login.pw"),
                             "-dis", "-inf=report"}),
       0, false, [&] { EXPECT_TRUE(CanConnectAs(db, login, filePassword)); }},
      {"the login's password from standard input",
       Concat(ServerArgs(), {"-dbf=", "-mod=" + login, "-pwdfile=-", "-dis", "-inf=report"}), 0,
       false, [&] { EXPECT_TRUE(CanConnectAs(db, login, stdinPassword)); },
       stdinPassword + "\r\n" + filePassword + "\r\n"},
      {"a wrong password from standard input for an update",
       {node, "-usr=" + credentials.user, "-pasfile=-", "-dbf=" + db.Path(), "-upd=K"},
       255,
       true,
       {},
       wrongPassword + "\n"},
      {"the login removed", Concat(ServerArgs(), {"-dbf=", "-del=" + login}), 0, false,
       [&] { EXPECT_EQ(CountLoginsNamed(db, login), 0); }},
  };

  std::set<std::string> inputNames;
  for (const auto& [name, bytes] : inputs) inputNames.insert(name);
  for (const TSecretRun& run : runs) {
    RunCase(run.title, [&] {
      const TRunResult result = RunZarvic(dir, run.args, "report.ini", seconds(120), run.stdinText);
      EXPECT_EQ(result.exitStatus, run.exitStatus);
      EXPECT_EQ(result.logExists, run.failed);
      if (run.check) run.check();

      // Every file in the work directory: the inputs must be as written, everything else is the
      // run's and may be only the error log and the report.
      for (const std::string& name : NamesIn(dir.Path())) {
        const std::string bytes = dir.ReadFile(name);
        if (inputNames.contains(name)) {
          const auto input = std::find_if(inputs.begin(), inputs.end(),
                                          [&](const auto& entry) { return entry.first == name; });
          EXPECT_TRUE(bytes == input->second) << name << " was changed";
          continue;
        }
        EXPECT_TRUE(name == "dbupdateerror.log" || name == "report.ini")
            << "an unexpected file appeared: " << name;
        ExpectNoSecret(name, bytes, secrets);
      }
      // Files the server made during the runs so far, and the database the runs worked on.
      for (const std::string& directory : {credentials.dataDir, credentials.backupDir}) {
        for (const std::string& name : NamesIn(directory)) {
          const std::string path = directory + "/" + name;
          if (serverFilesBefore.contains(path) && path != db.Path()) continue;
          std::string bytes;
          try {
            bytes = ReadBytes(path);
          } catch (const std::exception&) {
            continue;  // another test's file that went in the meantime
          }
          ExpectNoSecret(path, bytes, secrets);
        }
      }
    });
  }
  EXPECT_TRUE(PathExists(backupFile));
}

}  // namespace
}  // namespace zarvic::testing
