// The README's quick start, run as it stands: its shell blocks (```sh, in the section "Quick
// start"), in order, as one bash script under `set -eu -o pipefail`, against the local server,
// with zarvic and zarvic-encode of this build on the PATH and the variables the quick start lets
// the reader set (FB, SERVER, DB, WORK, PASSWORD_FILE) pointed at the test server. What the page
// promises is checked: the plan's lines, the exit status the installer's check reads, the report,
// the rows and schema version the scripts left, and that a second run has nothing to do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

namespace fs = std::filesystem;

// The lines of `text` cut at LF.
std::vector<std::string> LfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The ```sh blocks of the README section headed "## Quick start", in order.
std::vector<std::string> QuickStartBlocks() {
  std::vector<std::string> blocks;
  bool inSection = false;
  bool inBlock = false;
  for (const std::string& line : LfLines(ReadBytes(RepositoryRoot() + "/README.md"))) {
    if (inBlock) {
      if (line == "```") {
        inBlock = false;
      } else {
        blocks.back() += line + "\n";
      }
      continue;
    }
    if (line.starts_with("## ")) inSection = line == "## Quick start";
    if (inSection && line == "```sh") {
      inBlock = true;
      blocks.emplace_back();
    }
  }
  return blocks;
}

// The database the quick start creates, dropped on every way out (also when the quick start
// failed half-way; nothing happens when it was never created).
class TDroppedAtEnd {
 public:
  explicit TDroppedAtEnd(std::string path) : path_(std::move(path)) {}
  ~TDroppedAtEnd() {
    try {
      const TServerCredentials server = ServerCredentials();
      TClientAttachment(server.host + ":" + path_, {server.user, server.password, ""}).Drop();
    } catch (const std::exception&) {
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(QuickStartTest, TheReadmeQuickStartRunsAsWritten) {
  const std::vector<std::string> blocks = QuickStartBlocks();
  ASSERT_GE(blocks.size(), 2u) << "README.md has no section \"## Quick start\" with ```sh blocks";
  std::string script;
  for (const std::string& block : blocks) script += block;

  const TServerCredentials server = ServerCredentials();
  TWorkDir dir;
  const std::string work = dir.File("shop-setup");
  const TDroppedAtEnd database(server.dataDir + "/" + UniqueFileStem("zt_quick_start_") + ".fdb");
  std::string passwordFile = ServerSetting("ZARVIC_TEST_PASSWORD_FILE");
  if (std::getenv("ZARVIC_TEST_PASSWORD") != nullptr) {
    // The password the tests were given instead of the package's file, in the file's form.
    passwordFile = dir.File("SYSDBA.password");
    dir.WriteFile("SYSDBA.password",
                  "ISC_PASSWORD='" + ReplaceAll(server.password, "'", "'\\''") + "'\n");
  }
  const std::string binaries = fs::path(ZarvicBinary()).parent_path().string();
  ASSERT_EQ(fs::path(ZarvicEncodeBinary()).parent_path().string(), binaries);
  const TEnvironmentChanges environment{
      "PATH=" + binaries + ":" + std::getenv("PATH"),
      "FB=" + FirebirdVersion(),
      "SERVER=" + server.host,
      "DB=" + database.Path(),
      "WORK=" + work,
      "PASSWORD_FILE=" + passwordFile,
      // Nothing of the caller's own login settings reaches the blocks.
      "ISC_USER",
      "ISC_PASSWORD",
      "ZARVIC_PASSPHRASE_FILE",
  };
  const TProcessResult run = RunProgram({"bash", "-eu", "-o", "pipefail", "-c", script}, dir.Path(),
                                        "", kDefaultRunTimeout, environment);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitStatus, 0) << "stdout:\n" << run.stdoutText << "stderr:\n" << run.stderrText;

  const std::vector<std::string> out = LfLines(run.stdoutText);
  const std::vector<std::string> plan{"report: " + work + "/report.ini",
                                      "update 1: " + work + "/updatedb_SHOP1.sql",
                                      "update 2: " + work + "/updatedb_SHOP2.sql"};
  ASSERT_GE(out.size(), plan.size() + 1) << run.stdoutText;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3), plan) << run.stdoutText;
  EXPECT_EQ(out[3], "2 update script(s) applied") << run.stdoutText;
  EXPECT_FALSE(fs::exists(work + "/dbupdateerror.log"));

  // The report was written before the scripts ran.
  const TCrLfFile report = ReadCrLfFile(work + "/report.ini");
  EXPECT_TRUE(report.wellFormed);
  const std::string ods = [&] {
    const TProcessResult isql = RunProgram(
        {"env", "ISC_USER=" + server.user, "ISC_PASSWORD=" + server.password, "isql-fb", "-q",
         server.host + ":" + database.Path()},
        "",
        "set list on; select trim(mon$ods_major) || '.' || trim(mon$ods_minor) as ods from "
        "mon$database;\n");
    for (const std::string& line : LfLines(isql.stdoutText)) {
      if (line.starts_with("ODS")) return line.substr(line.find_last_of(' ') + 1);
    }
    return std::string("(no ODS read: ") + isql.stderrText + ")";
  }();
  EXPECT_EQ(report.lines,
            (std::vector<std::string>{
                "[INFO]", "SERVERNAME=" + server.host, "SERVERVERSION=" + ServerVersionByFbsvcmgr(),
                "ODSVERSION=" + ods, "DBVERSION=0", "TARIFFVERSION=1", "TARIFFVALIDFROM=01.01.2025",
                SysdbaOwnerLine(), "OTHERDBOWNERS=0"}));
  // The same report lines the page shows, line by line (the version texts aside).
  EXPECT_NE(run.stdoutText.find("DBVERSION=0\r\nTARIFFVERSION=1\r\nTARIFFVALIDFROM=01.01.2025\r\n"),
            std::string::npos);

  // The database the scripts left, read with the test's own client.
  {
    TClientAttachment attachment(server.host + ":" + database.Path(),
                                 {server.user, server.password, ""});
    TClientTransaction transaction(attachment);
    EXPECT_EQ(PrepareAndRun(attachment, transaction, "select dbversion from opt"), (TRows{{"2"}}));
    EXPECT_EQ(PrepareAndRun(attachment, transaction, "select id, name from product order by id"),
              (TRows{{"1", "Tea"}, {"2", "Coffee"}}));
  }

  // Run again, as the page says, the run's block has nothing left to do.
  std::string again = blocks.front();
  for (const std::string& block : blocks) {
    if (block.find("|| status=$?") != std::string::npos) again += block;
  }
  const TProcessResult second = RunProgram({"bash", "-eu", "-o", "pipefail", "-c", again},
                                           dir.Path(), "", kDefaultRunTimeout, environment);
  EXPECT_EQ(second.exitStatus, 0) << second.stderrText;
  EXPECT_EQ(second.stdoutText, "0 update script(s) applied\n");
}

}  // namespace
}  // namespace zarvic::testing
