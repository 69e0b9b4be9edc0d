// The installer example of examples/installer run end to end against the local server, the way
// its README tells an installer author to use it: version 1, then version 2, then a broken
// script whose failure the installer shows. It runs with `set -e` in force (bash -e), as
// installers often do: a success that ran scripts (exit status 1 to 125) must not stop it. As an
// installer has them, zarvic and zarvic-encode are found on the PATH, the settings file is
// filled in from the template by the shell with the stored forms zarvic-encode writes, and the
// database holds the table OPT as the README's quick start makes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(RepositoryRoot()) / "examples" / "installer";

// The installer's environment: this build's zarvic and zarvic-encode first on the PATH, no ZARVIC.
TEnvironmentChanges InstallerPath() {
  const std::string binaries = fs::path(ZarvicBinary()).parent_path().string();
  return {"PATH=" + binaries + ":" + std::getenv("PATH"), "ZARVIC"};
}

TProcessResult Install(const TWorkDir& dir, const std::string& version) {
  const std::string scripts = dir.File(version);
  fs::create_directories(scripts);
  for (const auto& entry : fs::directory_iterator(kExample / version)) {
    fs::copy_file(entry.path(), fs::path(scripts) / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
  return RunProgram({"bash", "-e", (kExample / "install.sh").string(), scripts,
                     dir.File("conn.ini"), dir.File("report.ini")},
                    dir.Path(), "", kDefaultRunTimeout, InstallerPath());
}

TEST(InstallerExampleTest, TwoVersionsThenAFailureShownToTheUser) {
  TTestDatabase db;
  db.Execute(
      "CREATE TABLE OPT (DBVERSION INTEGER NOT NULL, TARIFFVERSION INTEGER, TARIFFVALIDFROM DATE)");
  db.Execute(
      "INSERT INTO OPT (DBVERSION, TARIFFVERSION, TARIFFVALIDFROM) VALUES (0, 1, '2025-01-01')");
  TWorkDir dir;
  // The template filled in as its comments say, by the shell.
  TEnvironmentChanges fill = InstallerPath();
  fill.insert(fill.end(), {"DATABASE=" + db.Path(), "HOST=" + ServerCredentials().host,
                           "DB_USER=" + ServerCredentials().user,
                           "DB_PASSWORD=" + ServerCredentials().password});
  const TProcessResult filled =
      RunProgram({"bash", "-e", "-c",
                  "sed -e \"s|@DATABASE@|$DATABASE|\" -e \"s|^Server=localhost|Server=$HOST|\" "
                  "-e \"s|@STORED_USER@|$(printf '%s' \"$DB_USER\" | zarvic-encode)|\" "
                  "-e \"s|@STORED_PASSWORD@|$(printf '%s' \"$DB_PASSWORD\" | zarvic-encode)|\" "
                  "\"$1\" > conn.ini",
                  "fill", (kExample / "conn.ini.template").string()},
                 dir.Path(), "", kDefaultRunTimeout, fill);
  ASSERT_EQ(filled.exitStatus, 0) << filled.stderrText;

  const TProcessResult v1 = Install(dir, "v1");
  EXPECT_EQ(v1.exitStatus, 0) << v1.stderrText;
  EXPECT_EQ(v1.stdoutText, "Database updated: 2 update script(s) applied.\n");
  EXPECT_EQ(OptVersions(db), (std::vector<std::string>{"2"}));
  EXPECT_EQ(db.QueryInt("select count(*) from product"), 2);

  const TProcessResult v2 = Install(dir, "v2");
  EXPECT_EQ(v2.exitStatus, 0) << v2.stderrText;
  EXPECT_EQ(v2.stdoutText, "Database updated: 2 update script(s) applied.\n");
  EXPECT_EQ(OptVersions(db), (std::vector<std::string>{"4"}));
  EXPECT_EQ(FirstColumn(db.QueryStrings("select total from order_total(1)")),
            (std::vector<std::string>{"10.20"}));
  // The report was written before the update of version 2 ran. At the settings' cipher level the
  // user name is stored enciphered and not reported.
  EXPECT_EQ(ReadCrLfFile(dir.File("report.ini")).lines,
            (std::vector<std::string>{"[INFO]", "SERVERNAME=" + ServerCredentials().host,
                                      "SERVERVERSION=" + ServerVersionByFbsvcmgr(),
                                      "ODSVERSION=" + OdsVersionByStatisticsTool(db), "DBVERSION=2",
                                      "TARIFFVERSION=1", "TARIFFVALIDFROM=01.01.2025",
                                      SysdbaOwnerLine(), "OTHERDBOWNERS=0"}));

  // The same version again has nothing left to do.
  const TProcessResult again = Install(dir, "v2");
  EXPECT_EQ(again.exitStatus, 0) << again.stderrText;
  EXPECT_EQ(again.stdoutText, "Database updated: 0 update script(s) applied.\n");

  // A version whose new script fails: the installer shows the log and fails.
  dir.WriteFile("v3/updatedb_SHOP5.sql", "/*!S\r\nINSERT INTO NO_SUCH_TABLE VALUES (1)\r\n");
  for (const auto& entry : fs::directory_iterator(kExample / "v2")) {
    fs::copy_file(entry.path(), fs::path(dir.File("v3")) / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
  const TProcessResult failed = RunProgram(
      {"bash", "-e", (kExample / "install.sh").string(), dir.File("v3"), dir.File("conn.ini")},
      dir.Path(), "", kDefaultRunTimeout, InstallerPath());
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_EQ(failed.stdoutText, "");
  // The log's lines with LF line ends: the class, the server's words for the statement (as the
  // test's own client meets them), and where the run stood.
  std::string expected = "The database update failed. What zarvic reported:\nEFIBInterBaseError\n";
  for (const std::string& line : ServerErrorLines(db, "INSERT INTO NO_SUCH_TABLE VALUES (1)\r\n")) {
    expected += line + "\n";
  }
  expected += "SQL command: INSERT INTO NO_SUCH_TABLE VALUES (1), in line: 1\nUpdate number: 5\n";
  EXPECT_EQ(failed.stderrText, expected);
  EXPECT_EQ(OptVersions(db), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace zarvic::testing
