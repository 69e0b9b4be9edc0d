// A restore never loses the database it replaces: the new database is built beside the old one
// and takes its place only once it is complete. Every failure (a backup file cut short or
// damaged, a full disk, another attachment, a crashed server) leaves the old database as it was:
// every row, its page size, in service; and no file of the restore is left beside it. What a
// run stopped in the middle of the swap leaves is mended by the next run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/test_client.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;

constexpr int kPageSize = 8192;

// Rows whose every byte follows from their number, so that the backup file is the same bytes in
// every run and a damaged place hits the same record.
void FillNumberedRows(const TTestDatabase& db, int rows) {
  db.Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(200), N NUMERIC(9,2), D TIMESTAMP)");
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
      ") DO BEGIN INSERT INTO T VALUES (:I, 'row ' || :I || ' ' || RPAD('', MOD(:I * 7, 150), "
      "'abcdefghijklmnopqrstuvwxyz0123456789'), :I * 1.5, DATEADD(:I SECOND TO TIMESTAMP "
      "'2024-01-01 00:00:00')); I = I + 1; END END");
}

// What a caller sees of a database: its rows, its page size, and whether it is in service.
struct TDatabaseLook {
  TRows rows;
  long long pageSize = 0;
  std::string attributes;
  bool operator==(const TDatabaseLook&) const = default;
};

TDatabaseLook LookAt(const TTestDatabase& db) {
  return {db.QueryStrings("SELECT COUNT(*), SUM(ID), SUM(CHAR_LENGTH(S)) FROM T"), PageSizeOf(db),
          HeaderAttributesByFbsvcmgr(db.Path())};
}

void PrintTo(const TDatabaseLook& look, std::ostream* out) {
  *out << ::testing::PrintToString(look.rows) << " pages of " << look.pageSize << " ("
       << look.attributes << ")";
}

// The files a restore of `db` may leave beside it: side files and the swap mark.
std::vector<std::string> RestoreLeftovers(const TTestDatabase& db) {
  const std::string name = std::filesystem::path(db.Path()).filename().string();
  std::vector<std::string> found;
  for (const std::string& entry : DirectoryNames(std::filesystem::path(db.Path()).parent_path())) {
    if (entry.starts_with(name + ".zarvic-")) found.push_back(entry);
  }
  return found;
}

std::string UnchangedLogLine(const std::string& what) {
  return what + " The database is unchanged.";
}

// The backup every case restores from: a database of 20,000 numbered rows, other than the one
// it replaces.
class TRestoreSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.emplace(PageSizeOptions());
    FillNumberedRows(*source_, 20000);
    // Metadata that takes more than one 4096-byte block of the backup file.
    for (int i = 0; i < 40; ++i) {
      source_->Execute("CREATE TABLE EXTRA_" + std::to_string(i) +
                       " (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(30), C TIMESTAMP)");
    }
    backup_ = source_->CompanionPath(".fbk");
    BackupWithGbak(*source_, backup_);
    bytes_ = ReadBytes(backup_);
    const std::string metadataOnly = source_->CompanionPath("_meta.fbk");
    const TServerCredentials credentials = ServerCredentials();
    const TProcessResult meta = RunProgram(
        {"gbak", "-b", "-m", "-se", credentials.host + ":service_mgr", "-user", credentials.user,
         "-password", credentials.password, source_->Path(), metadataOnly});
    ASSERT_EQ(meta.exitStatus, 0) << meta.stdoutText << meta.stderrText;
    metadataSize_ = static_cast<size_t>(FileSize(metadataOnly));
    ASSERT_EQ(bytes_.size() % 512, 0u) << "the server's backup is not in 512-byte blocks";
    ASSERT_GT(bytes_.size(), 10 * metadataSize_);
    ASSERT_GT(metadataSize_, 4096u + 512u);
  }

  static TDatabaseOptions PageSizeOptions() {
    TDatabaseOptions options;
    options.pageSize = kPageSize;
    return options;
  }

  // The database a restore is to replace: 300 rows of its own.
  static TTestDatabase Target() {
    TTestDatabase db(PageSizeOptions());
    FillNumberedRows(db, 300);
    return db;
  }

  // The backup file with 64 KB of zeros over its rows, at the first tenth of the file from 3/10
  // on where the server's own restore (fbsvcmgr) reads past them: it ends without an error, its
  // output warns of the damage, and rows are missing.
  std::string DamagedFileTheServerRestoresQuietly() {
    const TServerCredentials credentials = ServerCredentials();
    const std::string file = source_->CompanionPath("_damaged.fbk");
    const std::string restored = source_->CompanionPath("_damaged.fdb");
    for (int tenth = 3; tenth <= 9; ++tenth) {
      std::string damaged = bytes_;
      damaged.replace(bytes_.size() * tenth / 10 / 512 * 512, 65536, std::string(65536, '\0'));
      WriteBytes(file, damaged);
      std::filesystem::remove(restored);
      const TProcessResult restore =
          RunProgram({"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user,
                      "password", credentials.password, "action_restore", "bkp_file", file,
                      "dbname", restored, "res_create"});
      const bool warned = restore.stdoutText.find(" -- continuing") != std::string::npos ||
                          restore.stdoutText.find("adjusting an invalid") != std::string::npos;
      std::filesystem::remove(restored);
      if (restore.exitStatus == 0 && warned) return damaged;
    }
    ADD_FAILURE() << "no place of the zeros made the server restore quietly";
    return bytes_;
  }

  std::optional<TTestDatabase> source_;
  std::string backup_;
  std::string bytes_;
  size_t metadataSize_ = 0;
};

// A backup file cut on a block boundary looks whole by its size, and one with a block of zeros in
// its middle the server restores without an error but with rows missing (it only warns that it
// went on). Both are read through before the server is handed them, and refused: the old
// database stays as it was, in service.
TEST_F(TRestoreSwapTest, ABackupFileCutOrDamagedLeavesTheDatabaseAsItWas) {
  const size_t dataMiddle = (metadataSize_ + bytes_.size()) / 2;
  const auto cut = [&](size_t at, size_t block) { return bytes_.substr(0, at / block * block); };
  const std::string damaged = DamagedFileTheServerRestoresQuietly();
  struct TCase {
    const char* name;
    std::string content;
    std::vector<std::string> log;  // $FILE stands for the backup file
  };
  const std::vector<TCase> cases = {
      {"cut at 512 bytes inside the metadata", cut(metadataSize_ / 2, 512), {}},
      {"cut at 4096 bytes inside the metadata", cut(metadataSize_ - 1, 4096), {}},
      {"cut at 512 bytes inside the data", cut(dataMiddle + 512, 512), {}},
      {"cut at 4096 bytes inside the data", cut(dataMiddle, 4096), {}},
      {"cut at 4096 bytes before the end", cut(bytes_.size() - 1, 4096), {}},
      {"64 KB of zeros in the middle", damaged, {"damaged"}},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db = Target();
      const TDatabaseLook before = LookAt(db);
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, c.content);
      TWorkDir dir;

      const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));

      // Read through here, before the server is handed the file.
      EXPECT_EQ(run.exitStatus, 255);
      ASSERT_EQ(run.logLines.size(), 2u) << ::testing::PrintToString(run.logLines);
      EXPECT_EQ(run.logLines[0], "EFIBClientError");
      const std::string begin = "Zarvic: The restore from " + file + " was not started: ";
      if (c.log.empty()) {
        EXPECT_EQ(run.logLines[1], begin + "the backup file ends at byte " +
                                       std::to_string(c.content.size()) +
                                       " before its end record: it is incomplete. The database "
                                       "is unchanged.");
      } else {
        // Where the zeros meet the records' framing decides the byte and the words.
        const std::string& message = run.logLines[1];
        EXPECT_TRUE(message.starts_with(begin + "the backup file is damaged at byte ")) << message;
        EXPECT_TRUE(message.ends_with("). The database is unchanged.")) << message;
      }
      EXPECT_EQ(LookAt(db), before);
      EXPECT_EQ(RestoreLeftovers(db), std::vector<std::string>{});
    });
  }
}

// The whole file restores every row, and replaces the database only then; so does a restore into
// a path where no database is yet. A failed restore into no database leaves no file there.
TEST_F(TRestoreSwapTest, AWholeFileReplacesTheDatabaseAndACutOneCreatesNothing) {
  const TDatabaseLook restored = [&] {
    TTestDatabase db = Target();
    TWorkDir dir;
    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + backup_}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(RestoreLeftovers(db), std::vector<std::string>{});
    return LookAt(db);
  }();
  EXPECT_EQ(restored, LookAt(*source_));

  for (const bool whole : {true, false}) {
    RunCase(whole ? "the whole file into no database" : "a cut file into no database", [&] {
      TTestDatabase db = Target();
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, whole ? bytes_ : bytes_.substr(0, bytes_.size() / 2 / 4096 * 4096));
      std::filesystem::remove(db.Path());
      TWorkDir dir;

      const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));

      EXPECT_EQ(run.exitStatus, whole ? 0 : 255);
      EXPECT_EQ(PathExists(db.Path()), whole);
      if (whole) {
        EXPECT_EQ(LookAt(db), LookAt(*source_));
      }
      EXPECT_EQ(RestoreLeftovers(db), std::vector<std::string>{});
    });
  }
}

// Another attachment to the database: the restore is built, but never put in its place; the
// database stays in service for that attachment, and nobody is forced out. The same with a backup
// and restore in one run, whose backup stays.
TEST_F(TRestoreSwapTest, AnotherAttachmentKeepsTheDatabaseInService) {
  for (const bool withBackup : {false, true}) {
    RunCase(withBackup ? "-bkp -res" : "-res", [&] {
      TTestDatabase db = Target();
      const TDatabaseLook before = LookAt(db);
      const std::string ownBackup = db.CompanionPath("_own.fbk");
      THeldTransaction other(db);
      other.Execute("INSERT INTO T (ID, S) VALUES (-1, 'uncommitted')");
      TWorkDir dir;

      const std::vector<std::string> restore =
          withBackup ? std::vector<std::string>{"-bkp=" + ownBackup, "-res"}
                     : std::vector<std::string>{"-res=" + backup_};
      const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), restore));

      const std::string file = withBackup ? ownBackup : backup_;
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines,
                (std::vector<std::string>{
                    "EFIBClientError",
                    UnchangedLogLine("Zarvic: The restore from " + file +
                                     " was not put in place: the database " + db.Path() +
                                     " is in use by another attachment.")}));
      other.Execute("UPDATE T SET S = 'still attached' WHERE ID = -1");
      EXPECT_EQ(RestoreLeftovers(db), std::vector<std::string>{});
      EXPECT_EQ(PathExists(ownBackup), withBackup);
    });
  }
}

// Side files a killed run left are removed by the next restore of the same database, also by a
// backup and restore in one run; files that only look like them, and those of another database,
// are never touched.
TEST_F(TRestoreSwapTest, AStaleSideFileIsRemovedAndNothingElse) {
  for (const bool withBackup : {false, true}) {
    RunCase(withBackup ? "-bkp -res" : "-res", [&] {
      TTestDatabase db = Target();
      TTestDatabase neighbour = Target();
      const TDatabaseLook before = LookAt(db);
      const std::string stale = db.Path() + ".zarvic-restore-0123456789abcdef";
      const std::vector<std::string> kept = {
          db.Path() + ".zarvic-restore-0123456789ABCDEF",  // upper case: not a tag of ours
          db.Path() + ".zarvic-restore-0123456789abcde",   // one digit short
          db.Path() + ".zarvic-restore-0123456789abcdef0",
          neighbour.Path() + ".zarvic-restore-0123456789abcdef",
      };
      std::vector<std::unique_ptr<TPathGuard>> guards;
      for (const std::string& path : kept) {
        guards.push_back(std::make_unique<TPathGuard>(path));
        WriteBytes(path, "not ours");
      }
      TPathGuard staleGuard(stale);
      WriteBytes(stale, bytes_.substr(0, 8192));
      const std::string ownBackup = db.CompanionPath("_own.fbk");
      TWorkDir dir;

      const TRunResult run =
          RunZarvic(dir, Concat(DatabaseArgs(db),
                                withBackup ? std::vector<std::string>{"-bkp=" + ownBackup, "-res"}
                                           : std::vector<std::string>{"-res=" + backup_}));

      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
      EXPECT_FALSE(PathExists(stale));
      for (const std::string& path : kept) EXPECT_EQ(ReadBytes(path), "not ours") << path;
      EXPECT_EQ(LookAt(db), withBackup ? before : LookAt(*source_));
    });
  }
}

// What a run killed during the swap leaves: the swap mark, and
//   - before the rename: the old database (in service or fully shut down) and the complete new
//     one in the side file;
//   - after the exchange of the two names: the new database in place, the old one, fully shut
//     down, under the side file's name;
//   - after the old file was removed: the mark alone.
// The next run of any kind that touches the database leaves a complete database in service (the
// old one, or the new one once it was in place) and removes both files. A crash of the server in
// that state changes nothing.
TEST_F(TRestoreSwapTest, TheNextRunMendsASwapThatWasStopped) {
  enum class TLeft { kBeforeShutdown, kShutDown, kExchanged, kMarkOnly };
  struct TCase {
    const char* name;
    TLeft left;
    bool crashServer;     // the server crashes in that state
    const char* command;  // what the next run does: "res", "bkp" or "sql"
  };
  const TCase cases[] = {
      {"stopped after the shutdown, next run a restore", TLeft::kShutDown, false, "res"},
      {"stopped after the shutdown, next run a backup", TLeft::kShutDown, false, "bkp"},
      {"stopped after the shutdown, next run a script", TLeft::kShutDown, false, "sql"},
      {"stopped before the shutdown", TLeft::kBeforeShutdown, false, "sql"},
      {"stopped after the shutdown, then the server crashed", TLeft::kShutDown, true, "sql"},
      {"stopped after the exchange", TLeft::kExchanged, false, "sql"},
      {"stopped after the exchange, then the server crashed", TLeft::kExchanged, true, "bkp"},
      {"stopped after the old file was removed", TLeft::kMarkOnly, false, "sql"},
  };
  const TServerCredentials credentials = ServerCredentials();
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db = Target();
      const TDatabaseLook before = LookAt(db);
      const TDatabaseLook restored = LookAt(*source_);
      const std::string sideName =
          std::filesystem::path(db.Path()).filename().string() + ".zarvic-restore-00112233aabbccdd";
      const std::string side = db.Path() + ".zarvic-restore-00112233aabbccdd";
      const std::string mark = db.Path() + ".zarvic-swap";
      const std::string copy = db.CompanionPath("_copy.fdb");
      TPathGuard sideGuard(side);
      TPathGuard markGuard(mark);
      // A copy of the backup's database, as the server's own files are made.
      const auto copyOfTheNewDatabase = [&](const std::string& to) {
        std::filesystem::copy_file(source_->Path(), copy);
        std::filesystem::permissions(
            copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                      std::filesystem::perms::others_read | std::filesystem::perms::others_write);
        std::filesystem::rename(copy, to);
      };
      WriteBytes(mark, sideName + "\ntaken out of service\n");
      if (c.left != TLeft::kBeforeShutdown && c.left != TLeft::kMarkOnly) {
        const TProcessResult shut =
            RunProgram({"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user,
                        "password", credentials.password, "action_properties", "dbname", db.Path(),
                        "prp_shutdown_mode", "prp_sm_full", "prp_attachments_shutdown", "0"});
        ASSERT_EQ(shut.exitStatus, 0) << shut.stdoutText << shut.stderrText;
        ASSERT_NE(HeaderAttributesByFbsvcmgr(db.Path()).find("full shutdown"), std::string::npos);
      }
      if (c.left == TLeft::kExchanged) {
        std::filesystem::rename(db.Path(), side);
        copyOfTheNewDatabase(db.Path());
      } else if (c.left != TLeft::kMarkOnly) {
        copyOfTheNewDatabase(side);
      }
      if (c.crashServer) CrashServerUnderItsGuardian();
      TWorkDir dir;
      std::vector<std::string> args = DatabaseArgs(db);
      const std::string ownBackup = db.CompanionPath("_own.fbk");
      if (std::string(c.command) == "res") args.push_back("-res=" + backup_);
      if (std::string(c.command) == "bkp") args.push_back("-bkp=" + ownBackup);
      if (std::string(c.command) == "sql") {
        WriteBytes(dir.File("touch.sql"), "UPDATE T SET ID = ID WHERE ID < 0;\r\n");
        args.push_back("-sql=touch.sql");
      }

      const TRunResult run = RunZarvic(dir, args, "", seconds(60));

      EXPECT_EQ(run.exitStatus, std::string(c.command) == "sql" ? 1 : 0);
      EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
      EXPECT_FALSE(PathExists(side));
      EXPECT_FALSE(PathExists(mark));
      const bool newInPlace = c.left == TLeft::kExchanged || std::string(c.command) == "res";
      EXPECT_EQ(LookAt(db), newInPlace ? restored : before);
    });
  }
}

// Where the restore cannot be built beside the database (here: a symbolic link stands at the
// database's path, the way a server on another machine or an alias goes too), the server restores
// in place. A backup of the database as it is comes first; a restore that fails leaves what it
// made shut down, so that nothing uses it unnoticed, and names the backup and the command that
// brings the database back; that command does. A backup and restore in one run needs no other
// backup than its own, and a refusal that leaves the database untouched leaves it in service.
TEST_F(TRestoreSwapTest, ARestoreInPlaceKeepsASafetyBackupAndShutsDownWhatItLeft) {
  const std::string cut = bytes_.substr(0, (metadataSize_ + bytes_.size()) / 2 / 4096 * 4096);
  // Framed as a backup is, wrong only to the server: the rows of a table it does not know.
  std::string unknownTable = bytes_;
  const size_t tableData = unknownTable.find(std::string("\x08\x01\x01T\x00", 5));
  ASSERT_NE(tableData, std::string::npos);
  unknownTable[tableData + 3] = 'U';
  enum class TOutcome { kRefused, kFailedInTheServer, kRestored };
  struct TCase {
    const char* name;
    const std::string* content;
    TOutcome outcome;
  };
  const TCase cases[] = {
      {"a file cut on a block boundary", &cut, TOutcome::kRefused},
      {"a file the server fails part-way", &unknownTable, TOutcome::kFailedInTheServer},
      {"the whole file", &bytes_, TOutcome::kRestored},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db = Target();
      const TDatabaseLook before = LookAt(db);
      const std::string link = db.CompanionPath("_link.fdb");
      std::filesystem::create_symlink(db.Path(), link);
      const std::string safety = link + ".zarvic-before-restore.fbk";
      TPathGuard safetyGuard(safety);
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, *c.content);
      const TServerCredentials credentials = ServerCredentials();
      const std::vector<std::string> login = {"-node=" + credentials.host,
                                              "-usr=" + credentials.user,
                                              "-pas=" + credentials.password, "-dbf=" + link};
      TWorkDir dir;
      const TProcessResult plan = RunProgram(
          Concat({ZarvicBinary(), "-plan"}, Concat(login, {"-res=" + file})), dir.Path());
      const TRunResult run = RunZarvic(dir, Concat(login, {"-res=" + file}));

      if (c.outcome == TOutcome::kRefused) {
        // Read through before anything else: no safety backup, nothing restored.
        const std::vector<std::string> refused = {
            "EFIBClientError", "Zarvic: The restore from " + file +
                                   " was not started: the backup file ends at byte " +
                                   std::to_string(cut.size()) +
                                   " before its end record: it is incomplete. The database is "
                                   "unchanged."};
        EXPECT_EQ(plan.exitStatus, 255);
        EXPECT_EQ(plan.stdoutText, "");
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.logLines, refused);
        EXPECT_FALSE(PathExists(safety));
        EXPECT_EQ(LookAt(db), before);
        return;
      }
      const std::string checkLine = "check: " + file + " whole (backup format ";
      EXPECT_TRUE(plan.stdoutText.starts_with(checkLine)) << plan.stdoutText;
      const size_t afterCheck = plan.stdoutText.find('\n');
      EXPECT_EQ(plan.stdoutText.substr(afterCheck + 1),
                "safety: " + safety + ", a backup of the database before the restore in place\n" +
                    "restore: " + file + " into " + link + "\nswap: none, " + link +
                    " is restored in place: what stands at its path is not a regular file (a "
                    "symbolic link?)\n");
      EXPECT_TRUE(PathExists(safety));
      if (c.outcome == TOutcome::kRestored) {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
        EXPECT_EQ(LookAt(db), LookAt(*source_));
        return;
      }
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines,
                (std::vector<std::string>{
                    "EFIBInterBaseError", "cannot find table U",
                    "Exiting before completion due to errors",
                    "Zarvic: What the restore left at " + link +
                        " is shut down so that nothing uses it. The database as it was before "
                        "the restore is in " +
                        safety + ": run Zarvic with -res=" + safety + " to bring it back."}));
      EXPECT_NE(HeaderAttributesByFbsvcmgr(db.Path()).find("full shutdown"), std::string::npos);
      EXPECT_THROW(db.QueryInt("SELECT COUNT(*) FROM T"), TClientError);

      const TRunResult back = RunZarvic(dir, Concat(login, {"-res=" + safety}));

      EXPECT_EQ(back.exitStatus, 0);
      EXPECT_FALSE(back.logExists) << ::testing::PrintToString(back.logLines);
      EXPECT_EQ(LookAt(db), before);
    });
  }
  RunCase("-bkp -res in place, another attachment", [&] {
    TTestDatabase db = Target();
    const TDatabaseLook before = LookAt(db);
    const std::string link = db.CompanionPath("_link.fdb");
    std::filesystem::create_symlink(db.Path(), link);
    const std::string ownBackup = db.CompanionPath("_own.fbk");
    const TServerCredentials credentials = ServerCredentials();
    THeldTransaction other(db);
    TWorkDir dir;

    const TRunResult run = RunZarvic(
        dir, {"-node=" + credentials.host, "-usr=" + credentials.user,
              "-pas=" + credentials.password, "-dbf=" + link, "-bkp=" + ownBackup, "-res"});

    EXPECT_EQ(run.exitStatus, 255);
    ASSERT_GE(run.logLines.size(), 2u);
    EXPECT_EQ(run.logLines.front(), "EFIBInterBaseError");
    EXPECT_EQ(run.logLines.back(), "Zarvic: The database as it was before the restore is in " +
                                       ownBackup + ": run Zarvic with -res=" + ownBackup +
                                       " to bring it back.");
    EXPECT_FALSE(PathExists(link + ".zarvic-before-restore.fbk"));
    other.Execute("UPDATE T SET S = S WHERE ID = 1");
    EXPECT_EQ(LookAt(db), before);
  });
}

// The new database needs room beside the old one: a file system with less room than the backup
// file is refused before the server starts, and one that fills up during the restore fails with
// the room it had; the old database stays, in service, either way.
TEST_F(TRestoreSwapTest, AFileSystemWithoutRoomForBothFilesKeepsTheDatabase) {
  const std::string smallDir = ServerCredentials().dataDir + "/" + UniqueFileStem("zt_room");
  // The old database: the same 300 rows, restored into the small file system.
  TTestDatabase model = Target();
  const std::string modelBackup = model.CompanionPath(".fbk");
  BackupWithGbak(model, modelBackup);
  const std::uintmax_t oldSize = FileSize(model.Path());
  struct TCase {
    const char* name;
    std::uintmax_t room;  // free bytes once the old database is there
    const char* expected;
    bool withBackup;  // -bkp into the server's backup directory, then -res from it
  };
  const TCase cases[] = {
      {"less room than the backup file", bytes_.size() / 2, "was not started", false},
      {"room for the backup file, not for the database", bytes_.size() + 512 * 1024,
       "did not complete", false},
      {"-bkp -res: less room than the backup file", 4096, "was not started", true},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      const std::uintmax_t size = (oldSize + c.room + 4095) / 4096 * 4096;
      TSmallFileSystem small(smallDir, size);
      if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (not root?)";
      ::chmod(smallDir.c_str(), 0777);
      const std::string path = smallDir + "/old.fdb";
      TWorkDir dir;
      const TServerCredentials credentials = ServerCredentials();
      const std::vector<std::string> login = {"-node=" + credentials.host,
                                              "-usr=" + credentials.user,
                                              "-pas=" + credentials.password, "-dbf=" + path};
      const TRunResult made = RunZarvic(dir, Concat(login, {"-res=" + modelBackup}));
      ASSERT_EQ(made.exitStatus, 0) << ::testing::PrintToString(made.logLines);
      const std::string count = "SELECT COUNT(*) FROM T;\n";

      const std::string ownBackup =
          ServerCredentials().backupDir + "/" + UniqueFileStem("zt_room") + ".fbk";
      TPathGuard ownBackupGuard(ownBackup);
      const TRunResult run = RunZarvic(
          dir, Concat(login, c.withBackup ? std::vector<std::string>{"-bkp=" + ownBackup, "-res"}
                                          : std::vector<std::string>{"-res=" + backup_}));

      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(PathExists(ownBackup), c.withBackup);
      ASSERT_EQ(run.logLines.size(), 2u) << ::testing::PrintToString(run.logLines);
      EXPECT_EQ(run.logLines[0], "EFIBClientError");
      EXPECT_NE(run.logLines[1].find(c.expected), std::string::npos) << run.logLines[1];
      EXPECT_NE(run.logLines[1].find(" bytes free"), std::string::npos) << run.logLines[1];
      EXPECT_TRUE(run.logLines[1].ends_with(" The database is unchanged.")) << run.logLines[1];
      EXPECT_EQ(HeaderAttributesByFbsvcmgr(path), HeaderAttributesByFbsvcmgr(model.Path()));
      EXPECT_EQ(DirectoryNames(smallDir), std::vector<std::string>{"old.fdb"});
      const TProcessResult rows =
          RunProgram({"isql-fb", "-q", "-user", credentials.user, "-password", credentials.password,
                      credentials.host + ":" + path},
                     "", count);
      EXPECT_NE(rows.stdoutText.find("300"), std::string::npos) << rows.stdoutText;
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
