// Backup and restore through the local server, the way installers rebuild a database in place:
// where the server writes the backup file, which file a restore reads, that a restore really
// replaces the database with every row intact (at 4096-byte pages, or at the replaced database's
// own pages when they are larger), the runs that are refused, and that a restore that did not run
// to its end, or a backup the server could not finish, is a failure. Backups made for comparison
// come from gbak, not from Zarvic.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/live_server.h"
#include "support/round_trips.h"
#include "support/services_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr int kRestoredPageSize = 4096;
constexpr int kOriginalPageSize = 8192;
constexpr int kLargePageSize = 16384;

TDatabaseOptions PageSize(int pageSize) {
  TDatabaseOptions options;
  options.pageSize = pageSize;
  return options;
}

// ITEMS with a few hundred rows of several types, and a generator that has moved on.
void FillItems(const TTestDatabase& db) {
  db.Execute(
      "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), "
      "PRICE NUMERIC(9,2), MADE TIMESTAMP, NOTE BLOB SUB_TYPE TEXT)");
  db.Execute("CREATE SEQUENCE ITEM_IDS");
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN "
      "WHILE (I < 500) DO BEGIN "
      "INSERT INTO ITEMS VALUES (NEXT VALUE FOR ITEM_IDS, 'item ' || :I, :I * 1.25, "
      "DATEADD(:I MINUTE TO TIMESTAMP '2020-01-01 08:00:00'), "
      "IIF(MOD(:I, 7) = 0, NULL, 'note of item ' || :I)); "
      "I = I + 1; END END");
}

TRows Items(const TTestDatabase& db) {
  return db.QueryStrings(
      "SELECT ID, NAME, PRICE, MADE, NOTE, (SELECT GEN_ID(ITEM_IDS, 0) FROM RDB$DATABASE) "
      "FROM ITEMS ORDER BY ID");
}

// A directory in which the server may write.
void MakeServerDirectory(const std::string& path) {
  std::filesystem::create_directory(path);
  if (const passwd* server = getpwnam("firebird"); server != nullptr) {
    ASSERT_EQ(chown(path.c_str(), server->pw_uid, server->pw_gid), 0) << path;
  } else {
    std::filesystem::permissions(path, std::filesystem::perms::all);
  }
}

bool IsEmptyDirectory(const std::string& path) { return std::filesystem::is_empty(path); }

TEST(BackupRestore, TheBackupFileNameIsCompletedAsTheServerSeesIt) {
  TTestDatabase db;
  FillItems(db);
  const TServerCredentials credentials = ServerCredentials();
  const std::string dataDir = credentials.dataDir;
  const std::string backupDir = credentials.backupDir;
  struct TCase {
    const char* name;
    std::string option;       // the -bkp value
    std::string expected;     // the file the server writes
    std::string notExpected;  // a wrong completion that must not appear
    std::string directory;    // made for the case first, when not empty
  };
  const std::string a = UniqueFileStem("zt_bkp");
  const std::string b = UniqueFileStem("zt_bkp");
  const std::string c = UniqueFileStem("zt_bkp");
  const std::string d = UniqueFileStem("zt_bkp");
  const std::string e = UniqueFileStem("zt_bkp");
  const std::string f = UniqueFileStem("zt_bkp");
  const TCase cases[] = {
      {"a plain name gets .fbk and the database's directory", a, dataDir + "/" + a + ".fbk",
       dataDir + "/" + a, ""},
      {"a name with an extension keeps it", b + ".bak", dataDir + "/" + b + ".bak",
       dataDir + "/" + b + ".bak.fbk", ""},
      {"a name ending in a full stop gets no .fbk", c + ".", dataDir + "/" + c + ".",
       dataDir + "/" + c + "..fbk", ""},
      {"an absolute name keeps its directory", backupDir + "/" + d, backupDir + "/" + d + ".fbk",
       dataDir + "/" + d + ".fbk", ""},
      {"an absolute name with an extension", backupDir + "/" + e + ".old",
       backupDir + "/" + e + ".old", backupDir + "/" + e + ".old.fbk", ""},
      {"a name with an inner slash still gets the database's directory", f + ".d/x",
       dataDir + "/" + f + ".d/x.fbk", dataDir + "/" + f + ".d/x", dataDir + "/" + f + ".d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPathGuard directory(c.directory);
    TPathGuard expected(c.expected);
    TPathGuard notExpected(c.notExpected);
    if (!c.directory.empty()) MakeServerDirectory(c.directory);
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + c.option}));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(PathExists(c.expected)) << c.expected;
    EXPECT_GT(FileSize(c.expected), 0u) << c.expected;
    EXPECT_FALSE(PathExists(c.notExpected)) << c.notExpected;
    EXPECT_TRUE(IsEmptyDirectory(dir.Path())) << "the name was taken in Zarvic's own directory";
  }
}

TEST(BackupRestore, BackupThenRestoreInOneRunRebuildsTheDatabase) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& stem);
  };
  const TCase cases[] = {
      {"res without a value after bkp",
       [](const std::string& stem) { return std::vector<std::string>{"-bkp=" + stem, "-res"}; }},
      {"res with an empty value before bkp",
       [](const std::string& stem) { return std::vector<std::string>{"-res=", "-bkp=" + stem}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows before = Items(db);
    ASSERT_EQ(PageSizeOf(db), kOriginalPageSize);
    const std::string backup = db.CompanionPath(".fbk");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(FileStem(backup))));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(PathExists(backup)) << backup;
    EXPECT_EQ(PageSizeOf(db), kOriginalPageSize) << "a restore never makes the pages smaller";
    EXPECT_EQ(Items(db), before);
  }
}

// The backup file comes from gbak; a row added after it must be gone once the restore has run.
TEST(BackupRestore, RestoresFromANamedBackupFile) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& file);
  };
  const TCase cases[] = {
      {"a name completed like a backup name",
       [](const std::string& file) { return std::vector<std::string>{"-res=" + FileStem(file)}; }},
      {"bkp present without a value runs no backup",
       [](const std::string& file) {
         return std::vector<std::string>{"-bkp=", "-res=" + FileStem(file)};
       }},
      {"an absolute name with its extension",
       [](const std::string& file) { return std::vector<std::string>{"-res=" + file}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows backedUp = Items(db);
    const std::string backup = db.CompanionPath(".fbk");
    BackupWithGbak(db, backup);
    const auto backupSize = FileSize(backup);
    db.Execute("INSERT INTO ITEMS (ID, NAME) VALUES (-1, 'after the backup')");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(backup)));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(PageSizeOf(db), kOriginalPageSize) << "a restore never makes the pages smaller";
    EXPECT_EQ(Items(db), backedUp);
    EXPECT_EQ(FileSize(backup), backupSize) << "the restore wrote into its backup file";
  }
}

TEST(BackupRestore, RefusesARestoreWhoseFileCannotBeChosen) {
  struct TCase {
    const char* name;
    std::vector<std::string> (*args)(const std::string& stem);
    bool backupMade;
  };
  const TCase cases[] = {
      {"bkp and res both with a value",
       [](const std::string& stem) {
         return std::vector<std::string>{"-bkp=" + stem, "-res=" + stem + "_other"};
       },
       true},
      {"res without a value and no bkp",
       [](const std::string&) { return std::vector<std::string>{"-res"}; }, false},
      {"res without a value and bkp without a value",
       [](const std::string&) { return std::vector<std::string>{"-bkp=", "-res"}; }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kOriginalPageSize));
    FillItems(db);
    const TRows before = Items(db);
    const std::string backup = db.CompanionPath(".fbk");
    const std::string other = db.CompanionPath("_other.fbk");
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), c.args(FileStem(backup))));

    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.logLines,
              (std::vector<std::string>{"ECmdLineError",
                                        "Zarvic: Internal error: invalid command line syntax"}));
    EXPECT_EQ(PathExists(backup), c.backupMade) << backup;
    EXPECT_FALSE(PathExists(other)) << other;
    EXPECT_EQ(PageSizeOf(db), kOriginalPageSize) << "the database was restored";
    EXPECT_EQ(Items(db), before);
  }
}

// On a database large enough that the server needs a while for the backup, the restore of the
// same run must only start once the backup file is complete.
TEST(BackupRestore, BigDatabaseKeepsEveryRowThroughBackupAndRestoreInOneRun) {
  TTestDatabase db(PageSize(kOriginalPageSize));
  db.Execute("CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(200))");
  // Text without runs of equal characters, so that record compression cannot shrink it.
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE U VARCHAR(36); BEGIN "
      "WHILE (I < 400000) DO BEGIN "
      "U = UUID_TO_CHAR(GEN_UUID()); "
      "INSERT INTO BIG VALUES (:I, :U || :U || :U || :U || LEFT(:U, MOD(:I, 37))); "
      "I = I + 1; END END");
  const std::string checksums =
      "SELECT COUNT(*), SUM(ID), SUM(CHAR_LENGTH(TXT)), SUM(MOD(HASH(TXT), 1000000007)) FROM BIG";
  const TRows before = db.QueryStrings(checksums);
  ASSERT_EQ(before.at(0).at(0), "400000");
  ASSERT_GE(FileSize(db.Path()), 50u * 1024 * 1024);
  const std::uintmax_t textBytes = std::stoull(before.at(0).at(2).value());
  const std::string backup = db.CompanionPath(".fbk");
  TWorkDir dir;

  const TRunResult run =
      RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + FileStem(backup), "-res"}), "",
                std::chrono::minutes(3));

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
  EXPECT_GE(FileSize(backup), textBytes) << "the backup file is smaller than the text it holds";
  EXPECT_EQ(PageSizeOf(db), kOriginalPageSize);
  EXPECT_EQ(db.QueryStrings(checksums), before);
}

// ---- Page sizes

bool IndexActive(const TTestDatabase& db, const std::string& index) {
  return db.QueryInt(
             "SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES WHERE "
             "RDB$INDEX_NAME = '" +
             index + "'") == 0;
}

// A key of a UTF8 column takes four bytes a character, and an index key must fit a quarter of a
// page: such an index cannot be built again at smaller pages. Backing up and restoring in one run
// keeps the database's own page size whenever it is above 4096 (up to 32 KB, which Firebird 4.0
// allows), and a database with 4096-byte pages stays at 4096.
TEST(BackupRestore, BackupThenRestoreNeverMakesThePagesSmaller) {
  struct TCase {
    const char* name;
    int pageSize;
    const char* column;  // the indexed column's type
  };
  std::vector<TCase> cases = {
      {"16 KB pages, an index on a UTF8 VARCHAR(1000)", kLargePageSize, "VARCHAR(1000)"},
      {"the server's default pages, an index on a UTF8 VARCHAR(255)", 0, "VARCHAR(255)"},
      {"4 KB pages, an index on a UTF8 VARCHAR(200)", kRestoredPageSize, "VARCHAR(200)"},
  };
  if (FirebirdVersion() != "3.0") {
    cases.push_back(
        {"32 KB pages (Firebird 4.0), an index on a UTF8 VARCHAR(2000)", 32768, "VARCHAR(2000)"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDatabaseOptions options;
    options.charset = "UTF8";
    options.pageSize = c.pageSize;
    TTestDatabase db(options);
    db.Execute(std::string("CREATE TABLE WIDE (ID INTEGER NOT NULL PRIMARY KEY, TXT ") + c.column +
               ")");
    db.Execute("CREATE INDEX WIDE_TXT ON WIDE (TXT)");
    db.Execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN "
        "INSERT INTO WIDE VALUES (:I, 'wide ' || :I || ' ' || UUID_TO_CHAR(GEN_UUID())); "
        "I = I + 1; END END");
    const long long pageSize = PageSizeOf(db);
    ASSERT_EQ(pageSize, c.pageSize == 0 ? kOriginalPageSize : c.pageSize);
    const std::string rows = "SELECT ID, TXT FROM WIDE ORDER BY ID";
    const TRows before = db.QueryStrings(rows);
    const std::string backup = db.CompanionPath(".fbk");
    TWorkDir dir;

    const TRunResult run =
        RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + FileStem(backup), "-res"}));

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(PageSizeOf(db), pageSize);
    EXPECT_TRUE(IndexActive(db, "WIDE_TXT"));
    EXPECT_EQ(db.QueryStrings(rows), before);
  }
}

// ---- The upgrade path: a Firebird 3 backup on this server

// A backup that Firebird 3.0.11 wrote through its service manager (backup format 10) of a UTF8
// database with 16 KB pages, whose key, a UTF8 VARCHAR(1000), fits no smaller page.
std::string Firebird3WideKeyBackup() {
  return ReadBytes(std::string(ZARVIC_TEST_FIXTURES) + "/firebird3_16k_wide_key.fbk");
}
const TRows kWideKeyRows = {{"1", "456", "906"}, {"2", "500", "995"}, {"3", "5", "5"}};
const char* const kWideKeyQuery =
    "SELECT N, CHAR_LENGTH(TXT), OCTET_LENGTH(TXT) FROM WIDE ORDER BY N";

// Gives `db`'s file the on-disk structure number of the other major version, which this server
// does not open: 12 (Firebird 3) on a Firebird 4 server, 13 (Firebird 4) on a Firebird 3 server.
// The number is the two bytes at offset 18 of the header page, least significant first, with the
// Firebird flag 0x8000; nothing else of the file changes.
void GiveTheOtherOnDiskStructure(const TTestDatabase& db) {
  constexpr size_t kOdsOffset = 18;
  std::string bytes = ReadBytes(db.Path());
  ASSERT_GT(bytes.size(), kOdsOffset + 2);
  const int ods = static_cast<unsigned char>(bytes[kOdsOffset]);
  ASSERT_TRUE(ods == 12 || ods == 13) << ods;
  ASSERT_EQ(static_cast<unsigned char>(bytes[kOdsOffset + 1]), 0x80);
  bytes[kOdsOffset] = static_cast<char>(ods == 12 ? 13 : 12);
  WriteBytes(db.Path(), bytes);
}

// Restoring a Firebird 3 backup is how a database moves to a Firebird 4 server; the database file
// it replaces is of Firebird 3's on-disk structure, which the new server cannot open, so the page
// size of the database being replaced cannot be read. The restore then keeps the page size the
// backup file itself records: at 4096 bytes the key would not fit, the restore would fail and
// nothing would be left of the database. The same holds for a file that does not exist yet. On a
// Firebird 3 server, a Firebird 4 database file stands for the file it cannot open.
TEST(BackupRestore, AFirebird3BackupKeepsItsPageSizeOverAFileTheServerCannotOpen) {
  const std::string backup = Firebird3WideKeyBackup();
  ASSERT_EQ(backup.substr(0, 4), std::string("\x00\x02\x04\x0a", 4)) << "backup format 10";
  struct TCase {
    const char* name;
    void (*prepare)(const TTestDatabase& db);
  };
  const TCase cases[] = {
      {"a file of the other on-disk structure", GiveTheOtherOnDiskStructure},
      {"no file", [](const TTestDatabase& db) { std::filesystem::remove(db.Path()); }},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db(PageSize(kRestoredPageSize));
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, backup);
      c.prepare(db);
      TWorkDir dir;

      const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));

      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
      EXPECT_EQ(PageSizeOf(db), kLargePageSize);
      EXPECT_EQ(db.QueryStrings(kWideKeyQuery), kWideKeyRows);
      EXPECT_EQ(OdsVersionByStatisticsTool(db), FirebirdVersion() == "3.0" ? "12.0" : "13.0");
    });
  }
}

// ---- A restore or backup that did not run to its end

// The newest backup format the local server restores, from its version as fbsvcmgr shows it.
int NewestFormatOfTheServer() {
  const std::string version = ServerVersionByFbsvcmgr();
  if (version.find("Firebird 3.") != std::string::npos) return 10;
  if (version.find("Firebird 4.") != std::string::npos) return 11;
  ADD_FAILURE() << "a server version the test does not know: " << version;
  return 0;
}

std::string NotStartedLog(const std::string& file, const std::string& reason) {
  return "Zarvic: The restore from " + file + " was not started: " + reason +
         ". The database is unchanged.";
}

// A length inside the file that is not a whole number of the server's 512-byte blocks.
size_t OffTheBlocks(size_t length) { return length % 512 == 0 ? length - 1 : length; }

// A backup file that is cut short (on a block boundary or not), is no backup, or holds a backup
// format newer than the server restores is refused before the server is asked, and the database
// stays as it was; so does its dry run. A file cut on a block boundary is read through to where it
// ends: no server is handed it, since the server's own restore of such a file asks for a next
// volume and then closes a descriptor number that is no longer the backup's. The whole file
// still restores every row.
TEST(BackupRestore, ARestoreFromABackupFileCutShortFails) {
  TTestDatabase source(PageSize(kRestoredPageSize));
  FillItems(source);
  const TRows backedUp = Items(source);
  const std::string full = source.CompanionPath(".fbk");
  BackupWithGbak(source, full);
  const std::string metadataOnly = source.CompanionPath("_meta.fbk");
  const TServerCredentials credentials = ServerCredentials();
  const TProcessResult meta = RunProgram(
      {"gbak", "-b", "-m", "-se", credentials.host + ":service_mgr", "-user", credentials.user,
       "-password", credentials.password, source.Path(), metadataOnly});
  ASSERT_EQ(meta.exitStatus, 0) << meta.stdoutText << meta.stderrText;
  const std::string bytes = ReadBytes(full);
  const size_t metadataSize = static_cast<size_t>(FileSize(metadataOnly));
  ASSERT_GT(bytes.size(), metadataSize + 4000);
  ASSERT_EQ(bytes.size() % 512, 0u) << "the server wrote a backup that is not in 512-byte blocks";
  const int newestFormat = NewestFormatOfTheServer();
  std::string newerFormat = bytes;
  newerFormat[3] = static_cast<char>(newestFormat + 1);

  enum class TOutcome { kRestored, kRefused };
  struct TCase {
    const char* name;
    std::string content;
    TOutcome outcome;
    std::string reason;  // kRefused
  };
  const size_t dataCut = (metadataSize + bytes.size()) / 2;
  const auto sizeReason = [](size_t length) {
    return "its size, " + std::to_string(length) +
           " bytes, is not a multiple of 512: the backup file is incomplete";
  };
  const std::string notAHeader = "the file does not begin with a backup file's header";
  const auto endsEarly = [](size_t length) {
    return "the backup file ends at byte " + std::to_string(length) +
           " before its end record: it is incomplete";
  };
  const std::vector<TCase> cases = {
      {"the file's header only", bytes.substr(0, 20), TOutcome::kRefused, sizeReason(20)},
      {"inside the metadata", bytes.substr(0, OffTheBlocks(metadataSize / 2)), TOutcome::kRefused,
       sizeReason(OffTheBlocks(metadataSize / 2))},
      {"inside the data", bytes.substr(0, OffTheBlocks(dataCut)), TOutcome::kRefused,
       sizeReason(OffTheBlocks(dataCut))},
      {"a few bytes before its end", bytes.substr(0, bytes.size() - 8), TOutcome::kRefused,
       sizeReason(bytes.size() - 8)},
      // Cut on a block boundary, as an interrupted copy is: read through to where it ends.
      {"on a block boundary inside the data", bytes.substr(0, dataCut / 512 * 512),
       TOutcome::kRefused, endsEarly(dataCut / 512 * 512)},
      {"on a block boundary inside the metadata", bytes.substr(0, metadataSize / 2 / 512 * 512),
       TOutcome::kRefused, endsEarly(metadataSize / 2 / 512 * 512)},
      {"without its last block", bytes.substr(0, bytes.size() - 512), TOutcome::kRefused,
       endsEarly(bytes.size() - 512)},
      {"an empty file", "", TOutcome::kRefused, notAHeader},
      {"a text file", std::string(1024, 'x'), TOutcome::kRefused, notAHeader},
      {"a database file, not a backup", ReadBytes(source.Path()).substr(0, 8192),
       TOutcome::kRefused, notAHeader},
      {"a backup format newer than the server restores", newerFormat, TOutcome::kRefused,
       "the file holds backup format " + std::to_string(newestFormat + 1) +
           ", newer than this server restores (at most " + std::to_string(newestFormat) + ")"},
      {"the whole file", bytes, TOutcome::kRestored, ""},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db(PageSize(kRestoredPageSize));
      db.Execute("CREATE TABLE EARLIER (X INTEGER)");
      db.Execute("INSERT INTO EARLIER (X) VALUES (300)");
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, c.content);
      TWorkDir dir;

      if (c.outcome == TOutcome::kRefused) {
        const TProcessResult plan = RunProgram(
            Concat({ZarvicBinary(), "-plan"}, Concat(DatabaseArgs(db), {"-res=" + file})),
            dir.Path());
        EXPECT_EQ(plan.exitStatus, 255);
        EXPECT_EQ(plan.stdoutText, "");
        EXPECT_EQ(ReadCrLfFile(dir.File("dbupdateerror.log")).lines,
                  (std::vector<std::string>{"EFIBClientError", NotStartedLog(file, c.reason)}));
      }
      const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));

      switch (c.outcome) {
        case TOutcome::kRestored:
          EXPECT_EQ(run.exitStatus, 0);
          EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
          EXPECT_EQ(Items(db), backedUp);
          break;
        case TOutcome::kRefused:
          EXPECT_EQ(run.exitStatus, 255);
          EXPECT_EQ(run.logLines,
                    (std::vector<std::string>{"EFIBClientError", NotStartedLog(file, c.reason)}));
          EXPECT_EQ(db.QueryInt("SELECT X FROM EARLIER"), 300);
          break;
      }
    });
  }
}

// Only a regular file can hold a backup the server restores (from a named pipe it overwrites the
// database, then finds no backup in what it reads): a directory and a pipe are refused, the
// database unchanged, and the pipe is never opened (a reader would take the bytes meant for the
// server, and an open would wait for a writer).
TEST(BackupRestore, ARestoreFromADirectoryOrAPipeIsRefused) {
  TTestDatabase db(PageSize(kRestoredPageSize));
  db.Execute("CREATE TABLE EARLIER (X INTEGER)");
  db.Execute("INSERT INTO EARLIER (X) VALUES (300)");
  const std::string directory = db.CompanionPath("_dir.fbk");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  const std::string pipe = db.CompanionPath("_pipe.fbk");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0) << std::strerror(errno);
  TWorkDir dir;
  for (const std::string& file : {directory, pipe}) {
    RunCase(file, [&] {
      const TRunResult run =
          RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}), "", std::chrono::seconds(60));
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines,
                (std::vector<std::string>{"EFIBClientError",
                                          NotStartedLog(file, "it is not a regular file")}));
      EXPECT_EQ(db.QueryInt("SELECT X FROM EARLIER"), 300);
    });
  }
  std::filesystem::remove(directory);
}

// When the connection is lost while the server works on a restore (the server drops it itself
// when a backup file ends early on a busy machine), the run cannot see the restore's end: it
// looks at the database on a fresh connection, and a database not yet online is a restore that
// did not complete, never a success and never a bare network error.
TEST(BackupRestore, ARestoreWhoseConnectionIsCutFailsAsIncomplete) {
  TTestDatabase source(PageSize(kRestoredPageSize));
  FillRowsThatTakeTimeToRestore(source);
  const std::string backup = source.CompanionPath(".fbk");
  BackupWithGbak(source, backup);
  TTestDatabase db(PageSize(kRestoredPageSize));
  TRoundTripRelay relay;
  TWorkDir dir;
  const TServerCredentials credentials = ServerCredentials();
  auto run = std::async(std::launch::async, [&] {
    return RunZarvic(dir, {"-node=" + relay.Node(), "-usr=" + credentials.user,
                           "-pas=" + credentials.password, "-dbf=" + db.Path(), "-res=" + backup});
  });
  // While the server restores, the run's one question for the restore's output waits on the
  // server: the round trips stop. That is the moment to cut.
  using std::chrono::steady_clock;
  long seen = -1;
  steady_clock::time_point quietSince = steady_clock::now();
  bool cut = false;
  while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const long now = relay.RoundTripsSoFar();
    if (now != seen) {
      seen = now;
      quietSince = steady_clock::now();
    } else if (seen >= 3 && steady_clock::now() - quietSince > std::chrono::milliseconds(300)) {
      relay.CutOpenConnections();
      cut = true;
      break;
    }
  }
  const TRunResult result = run.get();
  ASSERT_TRUE(cut) << "the restore ended before its connection could be cut";
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.logLines, IncompleteRestoreLog(backup));
  // The server may still be restoring: let it end before the database is dropped.
  for (int i = 0; i < 600; ++i) {
    const TProcessResult header = RunProgram(
        {"fbsvcmgr", credentials.host + ":service_mgr", "user", credentials.user, "password",
         credentials.password, "action_db_stats", "dbname", db.Path(), "sts_hdr_pages"});
    if (header.stdoutText.find("maintenance") == std::string::npos &&
        header.stdoutText.find("Page size") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The backup format carries no checksums: a changed byte inside a value restores unnoticed, but
// every failure the server does report must reach the log (a damaged beginning, and bytes that
// break the records' framing, are refused before the server is asked).
TEST(BackupRestore, EveryFailureTheServerReportsForADamagedBackupFileReachesTheLog) {
  TTestDatabase source(PageSize(kRestoredPageSize));
  FillItems(source);
  const std::string full = source.CompanionPath(".fbk");
  BackupWithGbak(source, full);
  const std::string bytes = ReadBytes(full);
  const size_t firstRow = bytes.find("item 0");
  // Row 245 has no note, so its name is the only place the text stands.
  const size_t laterRow = bytes.find("item 245");
  ASSERT_NE(firstRow, std::string::npos);
  ASSERT_NE(laterRow, std::string::npos);
  // The record that begins the table's rows: its type, the name attribute, its length, the name.
  const size_t tableData = bytes.find(std::string("\x08\x01\x05ITEMS\x00", 9));
  ASSERT_NE(tableData, std::string::npos);

  struct TCase {
    const char* name;
    size_t at;
    std::string replacement;
    std::vector<std::string> expectedLog;  // empty: the restore succeeds
  };
  const TCase cases[] = {
      {"a digit inside a stored name", laterRow + 5, "9", {}},
      // Read here before the server is asked: refused, the database unchanged.
      {"the file's first bytes",
       0,
       std::string(8, '\x13'),
       {"EFIBClientError",
        NotStartedLog("$FILE", "the file does not begin with a backup file's header")}},
      // Read through here: bytes where a record must begin are refused before the server is
      // asked.
      {"the bytes before the first row",
       firstRow - 30,
       std::string(20, '\xff'),
       {"EFIBClientError",
        NotStartedLog("$FILE", "the backup file is damaged at byte " +
                                   std::to_string(firstRow - 30) +
                                   " (record type 255 where a record must begin)")}},
      // Framed as a backup is, wrong only to the server: its words reach the log.
      {"the name of the table whose rows follow",
       tableData + 7,
       "Z",
       {"EFIBInterBaseError", "cannot find table ITEMZ",
        "Exiting before completion due to errors"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDatabase db(PageSize(kRestoredPageSize));
    std::string damaged = bytes;
    damaged.replace(c.at, c.replacement.size(), c.replacement);
    const std::string file = db.CompanionPath(".fbk");
    WriteBytes(file, damaged);
    TWorkDir dir;

    const TRunResult run = RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));

    if (c.expectedLog.empty()) {
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_FALSE(run.logExists) << ::testing::PrintToString(run.logLines);
      EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM ITEMS WHERE NAME = 'item 945'"), 1)
          << "the changed byte did not reach the restored row";
    } else {
      std::vector<std::string> expectedLog = c.expectedLog;
      for (std::string& line : expectedLog) {
        if (const size_t at = line.find("$FILE"); at != std::string::npos)
          line.replace(at, 5, file);
      }
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines, expectedLog);
    }
  }
}

// A backup that fills the server's disk fails with the server's own words, and the restore of the
// same run is not attempted: the database stays as it was.
TEST(BackupRestore, ABackupThatFillsTheDiskFailsAndNothingIsRestored) {
  TTestDatabase db(PageSize(kOriginalPageSize));
  FillItems(db);
  const TRows before = Items(db);
  const std::string smallDir = ServerCredentials().backupDir + "/" + UniqueFileStem("zt_full");
  TSmallFileSystem small(smallDir, 16384);
  if (!small.Mounted()) GTEST_SKIP() << "no small file system can be mounted here (not root?)";
  TWorkDir dir;

  const TRunResult run =
      RunZarvic(dir, Concat(DatabaseArgs(db), {"-bkp=" + smallDir + "/nightly", "-res"}));

  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(run.logLines,
            (std::vector<std::string>{"EFIBInterBaseError", "free disk space exhausted",
                                      "Exiting before completion due to errors"}));
  EXPECT_EQ(PageSizeOf(db), kOriginalPageSize) << "the database was restored";
  EXPECT_EQ(Items(db), before);
}

}  // namespace
}  // namespace zarvic::testing
