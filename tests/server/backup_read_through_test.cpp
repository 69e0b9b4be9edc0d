// Backups made by the server under test, of a database holding every kind of object a backup
// carries, are read through whole and restore; the same files cut on block boundaries or with a
// block of zeros are refused before any server is handed them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_args.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

class BackupReadThrough : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = std::make_unique<TTestDatabase>();
    const TServerCredentials credentials = ServerCredentials();
    std::vector<std::string> scripts = {"backup_kinds.sql"};
    if (FirebirdVersion() != "3.0") scripts.push_back("backup_kinds_fb4.sql");
    for (const std::string& script : scripts) {
      const TProcessResult run = RunIsql(*source_, credentials.user, credentials.password,
                                         ReadBytes(RepositoryRoot() + "/tests/fixtures/" + script));
      if (run.exitStatus != 0 && setupError_.empty())
        setupError_ = script + ": " + run.stdoutText + run.stderrText;
    }
  }
  static void TearDownTestSuite() { source_.reset(); }
  // A database the scripts could not build fails every test (rather than skipping it).
  void SetUp() override { ASSERT_TRUE(setupError_.empty()) << setupError_; }

  // A backup of the source by the server's own tool, with `options`.
  static std::string BackupWith(const std::vector<std::string>& options, const char* suffix) {
    const TServerCredentials credentials = ServerCredentials();
    const std::string file = source_->CompanionPath(suffix);
    const TProcessResult run =
        RunProgram(Concat(Concat({"gbak", "-b"}, options),
                          {"-se", credentials.host + ":service_mgr", "-user", credentials.user,
                           "-password", credentials.password, source_->Path(), file}));
    EXPECT_EQ(run.exitStatus, 0) << run.stdoutText << run.stderrText;
    return file;
  }

  // zarvic -chk=FILE -v: its exit status and what it said.
  static TProcessResult Check(const std::string& file) {
    TWorkDir dir;
    return RunProgram({ZarvicBinary(), "-chk=" + file, "-v"}, dir.Path());
  }

  static std::unique_ptr<TTestDatabase> source_;
  static std::string setupError_;
};

std::unique_ptr<TTestDatabase> BackupReadThrough::source_;
std::string BackupReadThrough::setupError_;

std::string EndsEarly(const std::string& file, size_t at) {
  return "Zarvic: The backup file " + file + " does not restore: the backup file ends at byte " +
         std::to_string(at) + " before its end record: it is incomplete.";
}

// Every way the server's tool and Zarvic back up, compressed too: read whole by the check, and
// each restores every table's rows.
TEST_F(BackupReadThrough, EveryKindOfBackupIsReadWholeAndRestores) {
  const std::string format = FirebirdVersion() == "3.0" ? "10" : "11";
  struct TCase {
    const char* name;
    std::vector<std::string> options;
  };
  std::vector<TCase> cases = {{"plain", {}},
                              {"non-transportable", {"-nt"}},
                              {"without garbage collection", {"-g"}},
                              {"metadata only", {"-m"}}};
  if (FirebirdVersion() != "3.0") cases.push_back({"compressed", {"-zip"}});
  cases.push_back({"by Zarvic", {}});
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      std::string file;
      if (std::string(c.name) == "by Zarvic") {
        file = source_->CompanionPath("_zarvic.fbk");
        TWorkDir dir;
        const TProcessResult backup = RunProgram(
            Concat({ZarvicBinary(), "-v"}, Concat(DatabaseArgs(*source_), {"-bkp=" + file})),
            dir.Path());
        ASSERT_EQ(backup.exitStatus, 0) << backup.stderrText;
        EXPECT_NE(
            backup.stderrText.find("zarvic:   backup file: whole (backup format " + format + ", "),
            std::string::npos)
            << backup.stderrText;
      } else {
        file = BackupWith(c.options, "_kind.fbk");
      }
      const TProcessResult check = Check(file);
      const std::string whole =
          "backup file: whole (backup format " + format +
          (c.options == std::vector<std::string>{"-zip"} ? ", compressed, " : ", ");
      EXPECT_EQ(check.exitStatus, 0) << check.stderrText;
      EXPECT_NE(check.stderrText.find(whole), std::string::npos) << check.stderrText;

      TTestDatabase target;
      TWorkDir dir;
      const TProcessResult restore =
          RunProgram(Concat({ZarvicBinary(), "-v"}, Concat(DatabaseArgs(target), {"-res=" + file})),
                     dir.Path());
      EXPECT_EQ(restore.exitStatus, 0) << restore.stderrText;
      EXPECT_NE(restore.stderrText.find(whole), std::string::npos) << restore.stderrText;
      // The rows of the tables, the blobs' among them.
      const bool metadataOnly = c.options == std::vector<std::string>{"-m"};
      for (const char* query :
           {"SELECT COUNT(*) FROM KIND_MANY", "SELECT COUNT(*) FROM KIND_CUSTOMER",
            "SELECT COUNT(*) FROM KIND_ORDER", "SELECT COUNT(*) FROM KIND_BLOBS"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(target.QueryInt(query), metadataOnly ? 0 : source_->QueryInt(query));
      }
    });
  }
}

// Cut on block boundaries through the file, and its last block missing: refused by the check, and
// by a restore before the server is asked, with the database as it was. A compressed backup too.
TEST_F(BackupReadThrough, EveryCutOnABlockBoundaryIsRefused) {
  std::vector<std::vector<std::string>> kinds = {{}};
  if (FirebirdVersion() != "3.0") kinds.push_back({"-zip"});
  std::string bytes;
  for (const std::vector<std::string>& options : kinds) {
    const std::string file = BackupWith(options, "_full.fbk");
    bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size() % 512, 0u);
    std::vector<size_t> cuts;
    for (int eighth = 0; eighth < 8; ++eighth) {
      cuts.push_back(bytes.size() * eighth / 8 / 512 * 512);
    }
    cuts.push_back(bytes.size() - 512);
    for (const size_t cut : cuts) {
      RunCase((options.empty() ? "plain" : "compressed") + std::string(", cut at ") +
                  std::to_string(cut),
              [&] {
                const std::string cutFile = source_->CompanionPath("_cut.fbk");
                WriteBytes(cutFile, bytes.substr(0, cut));
                const TProcessResult check = Check(cutFile);
                EXPECT_EQ(check.exitStatus, 255);
                if (cut > 0) {
                  EXPECT_NE(check.stderrText.find(EndsEarly(cutFile, cut)), std::string::npos)
                      << check.stderrText;
                }
              });
    }
  }
  // The restore refuses the file read through too, and the database stays as it was.
  TTestDatabase target;
  target.Execute("CREATE TABLE EARLIER (X INTEGER)");
  target.Execute("INSERT INTO EARLIER (X) VALUES (300)");
  const std::string cutFile = target.CompanionPath(".fbk");
  WriteBytes(cutFile, bytes.substr(0, bytes.size() - 512));
  TWorkDir dir;
  const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(target), {"-res=" + cutFile}));
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.logLines,
            (std::vector<std::string>{
                "EFIBClientError",
                "Zarvic: The restore from " + cutFile +
                    " was not started: the backup file ends at byte " +
                    std::to_string(bytes.size() - 512) +
                    " before its end record: it is incomplete. The database is unchanged."}));
  EXPECT_EQ(target.QueryInt("SELECT X FROM EARLIER"), 300);
}

// A block of zeros where records are framed (the metadata after the description record, the
// rows of the table of many rows, the block of the end record) is refused as damage. Zeros
// inside a blob's or a row's own bytes cannot be told from data: the format holds no checksum.
TEST_F(BackupReadThrough, ABlockOfZerosAmongTheRecordsIsRefused) {
  const std::string file = BackupWith({}, "_zeros.fbk");
  const std::string bytes = ReadBytes(file);
  const size_t manyRows = bytes.find(std::string("\x08\x01\x09KIND_MANY", 12));
  ASSERT_NE(manyRows, std::string::npos);
  for (const size_t at : {size_t{512}, (manyRows / 512 + 8) * 512, bytes.size() - 512}) {
    RunCase("zeros at " + std::to_string(at), [&] {
      std::string damaged = bytes;
      damaged.replace(at, 512, std::string(512, '\0'));
      const std::string damagedFile = source_->CompanionPath("_damaged.fbk");
      WriteBytes(damagedFile, damaged);
      const TProcessResult check = Check(damagedFile);
      EXPECT_EQ(check.exitStatus, 255);
      EXPECT_NE(check.stderrText.find("Zarvic: The backup file " + damagedFile +
                                      " does not restore: the backup file is damaged at byte "),
                std::string::npos)
          << check.stderrText;
    });
  }
}

// A backup this program cannot read through (here a backup labelled with the older format 9, as
// a backup brought from an older server is) is not opened by the server but sent to it as its
// input: a whole one restores every row and blob; one that ends early ends the restore with the
// server's error, and the database stays as it was. The plan and -v say which way it goes.
// The fixture: a Firebird 3.0 backup of a table of 3,000 rows and blobs whose columns are of the
// server's own domains (a format 9 backup holds no domain of its own the way format 10 writes
// them), its format number set to 9.
TEST(RestoreThroughInput, AFileNotReadThroughIsSentToTheServer) {
  TTestDatabase target;
  const std::string bytes =
      ReadBytes(RepositoryRoot() + "/tests/fixtures/firebird3_labelled_format9.fbk");
  ASSERT_EQ(bytes.substr(0, 4), std::string("\x00\x02\x04\x09", 4));
  const std::string file = target.CompanionPath("_format9.fbk");
  WriteBytes(file, bytes);
  const std::string finding =
      "not read through (backup format 9 is not one this program reads through (10 to 11)): a "
      "restore sends the server its bytes as its input";

  TWorkDir dir;
  const TProcessResult plan =
      RunProgram(Concat({ZarvicBinary(), "-plan"}, Concat(DatabaseArgs(target), {"-res=" + file})),
                 dir.Path());
  EXPECT_EQ(plan.exitStatus, 0) << plan.stderrText;
  EXPECT_NE(plan.stdoutText.find("check: " + file + " " + finding), std::string::npos)
      << plan.stdoutText;
  const TProcessResult restore = RunProgram(
      Concat({ZarvicBinary(), "-v"}, Concat(DatabaseArgs(target), {"-res=" + file})), dir.Path());
  EXPECT_EQ(restore.exitStatus, 0) << restore.stderrText;
  EXPECT_NE(restore.stderrText.find("zarvic:   backup file: " + finding), std::string::npos)
      << restore.stderrText;
  EXPECT_EQ(target.QueryInt("SELECT COUNT(*) FROM T"), 3000);
  EXPECT_EQ(target.QueryInt("SELECT COUNT(*) FROM T WHERE B = 'blob ' || ID"), 3000);

  // Cut in the middle: the server never opens the file, so the early end is its error.
  TTestDatabase kept;
  kept.Execute("CREATE TABLE EARLIER (X INTEGER)");
  kept.Execute("INSERT INTO EARLIER (X) VALUES (300)");
  const std::string cutFile = kept.CompanionPath("_cut.fbk");
  WriteBytes(cutFile, bytes.substr(0, bytes.size() / 2 / 512 * 512));
  const TRunResult cut = RunZarvic(dir, Concat(DatabaseArgs(kept), {"-res=" + cutFile}));
  EXPECT_EQ(cut.exitStatus, 255);
  EXPECT_EQ(cut.logLines,
            (std::vector<std::string>{"EFIBInterBaseError",
                                      "Unexpected I/O error while reading from backup file",
                                      "Exiting before completion due to errors"}));
  EXPECT_EQ(kept.QueryInt("SELECT X FROM EARLIER"), 300);
}

}  // namespace
}  // namespace zarvic::testing
