// The server restores the bytes that were read through, or the restore fails before anything is
// replaced: a backup file replaced between the check and the server's start is never handed to
// the server, and a backup of this program into a file waits while a restore of it runs.
//
// The window is made wide without any timing: the test holds the lock of the database's
// directory, so that the restore, once it has read the backup file through, waits for it; the
// test sees the run waiting in /proc/locks, changes the file, and lets the run go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "platform/file_system.h"
#include "services/backup_file_check.h"
#include "services/database_header.h"
#include "services/database_swap.h"
#include "services/restore_in_place.h"
#include "services/service_blocks.h"
#include "support/fault_fixture.h"
#include "support/fault_seams.h"
#include "support/helpers.h"
#include "support/live_server.h"
#include "support/services_fixture.h"
#include "support/zarvic_args.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::seconds;

void FillRows(const TTestDatabase& db, int rows) {
  db.Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(100))");
  db.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
             ") DO BEGIN INSERT INTO T VALUES (:I, 'row ' || :I); I = I + 1; END END");
}

TRows RowsOf(const TTestDatabase& db) { return db.QueryStrings("SELECT COUNT(*), SUM(ID) FROM T"); }

// The command line of a process (its arguments joined by NUL), empty when it is gone.
std::string CommandLineOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a process whose command line holds `mark` waits for a lock (flock) on the file
// `path`: /proc/locks lists a waiter as "N: -> FLOCK ADVISORY WRITE PID MAJ:MIN:INODE ...".
bool WaitsForLockOn(const std::string& path, const std::string& mark) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, mode, pid, where;
    fields >> number >> arrow >> kind >> advisory >> mode >> pid >> where;
    if (arrow != "->" || kind != "FLOCK") continue;
    if (!where.ends_with(inode)) continue;
    if (CommandLineOf(pid).find(mark) != std::string::npos) return true;
  }
  return false;
}

// An exclusive lock of the test's own on a directory, as a run of the program takes it.
class TDirectoryLock {
 public:
  explicit TDirectoryLock(const std::string& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << directory;
  }
  ~TDirectoryLock() { Release(); }
  TDirectoryLock(const TDirectoryLock&) = delete;
  TDirectoryLock& operator=(const TDirectoryLock&) = delete;
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class TBackupFileSeamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.emplace();
    FillRows(*source_, 3000);
    other_.emplace();
    FillRows(*other_, 77);
    const std::string file = source_->CompanionPath("_source.fbk");
    BackupWithGbak(*source_, file);
    bytes_ = ReadBytes(file);
    const std::string otherFile = other_->CompanionPath("_other.fbk");
    BackupWithGbak(*other_, otherFile);
    otherBytes_ = ReadBytes(otherFile);
  }

  std::optional<TTestDatabase> source_;
  std::optional<TTestDatabase> other_;
  std::string bytes_;
  std::string otherBytes_;
};

// The file is read through, then the run waits for the directory; meanwhile another file takes
// its path (a rename) or other bytes go into the same file (a copy into it, the same inode): a
// cut backup, or a whole one of another database. The run refuses before the server is handed
// the file, and the database keeps its rows.
TEST_F(TBackupFileSeamsTest, AFileChangedAfterItsCheckIsNeverRestored) {
  struct TCase {
    const char* name;
    bool rename;
    bool cut;
  };
  const TCase cases[] = {
      {"a cut copy renamed over it", true, true},
      {"a cut copy written into it", false, true},
      {"another whole backup renamed over it", true, false},
      {"another whole backup written into it", false, false},
  };
  for (const TCase& c : cases) {
    RunCase(c.name, [&] {
      TTestDatabase db;
      FillRows(db, 300);
      const TRows before = RowsOf(db);
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, bytes_);
      const std::string replacement =
          c.cut ? bytes_.substr(0, bytes_.size() / 2 / 512 * 512) : otherBytes_;
      TDirectoryLock held(std::filesystem::path(db.Path()).parent_path().string());
      TWorkDir dir;

      std::future<TRunResult> run = std::async(std::launch::async, [&] {
        return RunZarvic(dir, Concat(DatabaseArgs(db), {"-res=" + file}));
      });
      const bool waiting = WaitFor(
          [&] { return WaitsForLockOn(std::filesystem::path(db.Path()).parent_path(), file); },
          seconds(60));
      if (c.rename) {
        const std::string next = file + ".next";
        WriteBytes(next, replacement);
        std::filesystem::rename(next, file);
      } else {
        WriteBytes(file, replacement);  // O_TRUNC: the same inode
      }
      held.Release();
      const TRunResult result = run.get();

      ASSERT_TRUE(waiting) << "the run never waited for the directory";
      EXPECT_EQ(result.exitStatus, 255);
      EXPECT_EQ(result.logLines,
                (std::vector<std::string>{"EFIBClientError",
                                          "Zarvic: The restore from " + file +
                                              " was not started: the backup file changed after it "
                                              "was read through. The database is unchanged."}));
      EXPECT_EQ(RowsOf(db), before);
    });
  }
}

// Two runs on one backup file: a restore from it that has read it through and waits for its
// directory, and a backup into it. The backup waits until the restore is done, which restores
// the bytes it read; the backup then replaces the file with one of the restored database.
TEST_F(TBackupFileSeamsTest, ABackupIntoTheFileWaitsForTheRestoreOfIt) {
  TTestDatabase db;
  FillRows(db, 300);
  const std::string file = db.CompanionPath(".fbk");
  WriteBytes(file, bytes_);
  // The server, which runs as its own user, writes the backup into the same file.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                std::filesystem::perms::others_read | std::filesystem::perms::others_write);
  TDirectoryLock held(std::filesystem::path(db.Path()).parent_path().string());
  TWorkDir restoreDir;
  TWorkDir backupDir;

  std::future<TRunResult> restore = std::async(std::launch::async, [&] {
    return RunZarvic(restoreDir, Concat(DatabaseArgs(db), {"-res=" + file}));
  });
  const bool restoreWaits =
      WaitFor([&] { return WaitsForLockOn(std::filesystem::path(db.Path()).parent_path(), file); },
              seconds(60));
  std::future<TRunResult> backup = std::async(std::launch::async, [&] {
    return RunZarvic(backupDir, Concat(DatabaseArgs(db), {"-bkp=" + file}));
  });
  // The backup waits for the restore's lock on the file, or (without it) is done at once.
  const bool backupWaits = WaitFor(
      [&] {
        return WaitsForLockOn(file, "-bkp=" + file) ||
               backup.wait_for(seconds(0)) == std::future_status::ready;
      },
      seconds(60));
  const bool backupDoneFirst = backup.wait_for(seconds(0)) == std::future_status::ready;
  held.Release();
  const TRunResult restored = restore.get();
  const TRunResult backedUp = backup.get();

  ASSERT_TRUE(restoreWaits) << "the restore never waited for the directory";
  EXPECT_TRUE(backupWaits);
  EXPECT_FALSE(backupDoneFirst) << "the backup did not wait for the restore";
  EXPECT_EQ(restored.exitStatus, 0) << ::testing::PrintToString(restored.logLines);
  EXPECT_EQ(backedUp.exitStatus, 0) << ::testing::PrintToString(backedUp.logLines);
  EXPECT_EQ(RowsOf(db), RowsOf(*source_));
}

// A backup file whose reading fails part-way, as a file on a failing disk or network file system
// does: the process's own memory read through /proc/self/mem, the backup's bytes up to `cut` (a
// page boundary) in pages of its own followed by a page that is not mapped (EIO). It stands in
// for the descriptor a restore read the file through; the restore sends its bytes as the
// server's input.
class TFailingBackupFile {
 public:
  TFailingBackupFile(const std::string& bytes, size_t cut) : cut_(cut) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (cut_ % page != 0 || cut_ > bytes.size()) throw std::logic_error("cut off a page boundary");
    void* region =
        ::mmap(nullptr, cut_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("mmap failed");
    region_ = static_cast<char*>(region);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut_), region_);
    ::munmap(region_ + cut_, page);
  }
  ~TFailingBackupFile() { ::munmap(region_, cut_); }
  TFailingBackupFile(const TFailingBackupFile&) = delete;
  TFailingBackupFile& operator=(const TFailingBackupFile&) = delete;

  static constexpr const char* kPath = "/proc/self/mem";
  // A descriptor at the first byte, with the identity its path has.
  TCheckedBackupFile Checked() const {
    TFileDescriptor fd(::open(kPath, O_RDONLY | O_CLOEXEC));
    ::lseek(fd.Get(), static_cast<off_t>(reinterpret_cast<std::uintptr_t>(region_)), SEEK_SET);
    const std::optional<TFileIdentity> identity = FileIdentityOf(fd.Get());
    return {std::move(fd), identity.value_or(TFileIdentity{})};
  }

 private:
  char* region_ = nullptr;
  size_t cut_ = 0;
};

TConnectionSettings SettingsOf(const TTestDatabase& db) {
  const TServerCredentials credentials = ServerCredentials();
  TConnectionSettings settings;
  settings.server = credentials.host;
  settings.databaseFile = db.Path();
  settings.userName = credentials.user;
  settings.password = credentials.password;
  return settings;
}

std::vector<std::string> LeftBeside(const TTestDatabase& db) {
  const std::string name = std::filesystem::path(db.Path()).filename().string();
  std::vector<std::string> found;
  for (const std::string& entry : DirectoryNames(std::filesystem::path(db.Path()).parent_path())) {
    if (entry.starts_with(name + ".zarvic-")) found.push_back(entry);
  }
  return found;
}

// The names created in a directory from the object's construction on (inotify).
class TCreatedNames {
 public:
  explicit TCreatedNames(const std::string& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE) < 0) {
      ADD_FAILURE() << "cannot watch " << directory;
    }
  }
  ~TCreatedNames() {
    if (fd_ >= 0) ::close(fd_);
  }
  TCreatedNames(const TCreatedNames&) = delete;
  TCreatedNames& operator=(const TCreatedNames&) = delete;

  std::vector<std::string> Names() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names_.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

// The directory cannot be synced (EIO, as from a failing disk) once the swap mark stands: right
// after the mark, the swap is undone and the database is unchanged; right after the rename, the
// new database stays in place, the run fails saying so, and the mark stays with the replaced
// database beside it, which the next run removes.
TEST_F(TBackupFileSeamsTest, ADirectoryThatCannotBeSyncedAtTheSwapFailsIt) {
  struct TCase {
    const char* title;
    int failedSync;  // which sync with the mark standing fails
  };
  const TCase cases[] = {{"after the swap mark", 1}, {"after the rename", 2}};
  for (const TCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      FillRows(db, 300);
      const TRows before = RowsOf(db);
      const std::string file = db.CompanionPath(".fbk");
      WriteBytes(file, bytes_);
      const TConnectionSettings settings = SettingsOf(db);
      const TSwapPlace place = SwapPlaceOf(settings).value();
      std::optional<TBuiltRestore> built;
      built.emplace(AttachServiceManager(settings), settings, place, file, 8192, false,
                    std::nullopt, false);
      const std::vector<std::string> sideFiles = LeftBeside(db);
      ASSERT_EQ(sideFiles.size(), 1u);
      std::string message = "no error";
      {
        int synced = 0;
        const TSystemFaultGuard fault([&](TSystemCall call, const std::string&) {
          if (call != TSystemCall::kSyncDirectory || !PathExists(place.SwapMark())) return 0;
          return ++synced == c.failedSync ? EIO : 0;
        });
        try {
          built->SwapIn();
        } catch (const EFIBClientError& error) {
          message = error.Message();
        }
      }
      built.reset();

      if (c.failedSync == 1) {
        EXPECT_EQ(message, "Zarvic: The restore from " + file +
                               " was not put in place: the directory " + place.directory +
                               " could not be synced after the swap mark: Input/output error. "
                               "The database is unchanged.");
        EXPECT_EQ(LeftBeside(db), std::vector<std::string>{});
        EXPECT_EQ(RowsOf(db), before);
        return;
      }
      EXPECT_EQ(message,
                "Zarvic: The restore from " + file + " was put in place at " + db.Path() +
                    ", but the directory " + place.directory +
                    " could not be synced after the rename: Input/output error. A crash before "
                    "it is synced may undo the rename. The swap mark " +
                    place.SwapMark() +
                    " stays for the next run, which removes what is left of the replaced "
                    "database, or brings it back where a crash undid the rename.");
      EXPECT_EQ(RowsOf(db), RowsOf(*source_));
      EXPECT_EQ(LeftBeside(db),
                (std::vector<std::string>{sideFiles[0], place.name + ".zarvic-swap"}));
      MendInterruptedSwap(settings);
      EXPECT_EQ(LeftBeside(db), std::vector<std::string>{});
      EXPECT_EQ(RowsOf(db), RowsOf(*source_));
    });
  }
}

// The faults that stop a restore while the server reads the backup sent as its input, each
// after the server has read three quarters of it: long after it created the database and wrote
// its first tables. One of each error class that can meet the restore there: the server's own,
// this program's own (a read that fails; a reply it cannot read) and one of no class of this
// program's.
enum class TFault { kReadError, kEndsEarly, kBrokenReply, kNoClassOfOurs };

struct TFaultCase {
  const char* title;
  TFault fault;
  const char* className;
  // The message's first words, before the ending every failure of the way has; for the
  // server's own error the whole text that the server gives for the file's early end.
  std::string words;
};

std::vector<TFaultCase> FaultCases() {
  return {
      {"a read error while the file is sent", TFault::kReadError, "EFIBClientError",
       "Zarvic: The backup file cannot be read: Input/output error"},
      {"the file sent ends early (the server's error)", TFault::kEndsEarly, "EFIBInterBaseError",
       ""},
      {"a reply that cannot be read", TFault::kBrokenReply, "EFIBClientError",
       "Unexpected Output buffer value"},
      {"an error of no class of this program's", TFault::kNoClassOfOurs, "Exception",
       "std::bad_alloc"},
  };
}

// A backup of 200,000 rows (some megabytes), made once for all the cases.
class TRestoreFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TTestDatabase source;
    FillRows(source, 200000);
    const std::string file = source.CompanionPath("_big.fbk");
    BackupWithGbak(source, file);
    bigBytes_ = new std::string(ReadBytes(file));
  }
  static void TearDownTestSuite() {
    delete bigBytes_;
    bigBytes_ = nullptr;
  }

  // Three quarters of the backup, on a page boundary.
  static size_t Cut() {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return bigBytes_->size() / 4 * 3 / page * page;
  }

  // Runs `restore` with the backup sent from the checked file it is given under the path it is
  // given, and the fault of `c` injected; gives the class name and message of what it raised.
  template <typename Restore>
  static std::pair<std::string, std::string> RunWithFault(const TFaultCase& c, TTestDatabase& db,
                                                          Restore restore) {
    const std::string whole = db.CompanionPath("_sent.fbk");
    WriteBytes(whole, c.fault == TFault::kEndsEarly ? bigBytes_->substr(0, Cut()) : *bigBytes_);
    std::optional<TFailingBackupFile> failing;
    std::string path = whole;
    TCheckedBackupFile checked;
    if (c.fault == TFault::kReadError) {
      failing.emplace(*bigBytes_, Cut());
      path = TFailingBackupFile::kPath;
      checked = failing->Checked();
    } else {
      TFileDescriptor fd(::open(whole.c_str(), O_RDONLY | O_CLOEXEC));
      const std::optional<TFileIdentity> identity = FileIdentityOf(fd.Get());
      checked = {std::move(fd), identity.value_or(TFileIdentity{})};
    }
    // The descriptor the test keeps shares the offset of the one the restore sends from.
    const TFileDescriptor offset(::fcntl(checked.file.Get(), F_DUPFD_CLOEXEC, 0));
    const off_t start = ::lseek(offset.Get(), 0, SEEK_CUR);
    const auto past = [&] {
      return ::lseek(offset.Get(), 0, SEEK_CUR) - start >= static_cast<off_t>(Cut());
    };
    bool injected = false;
    TReplyFaultGuard guard([&](std::vector<unsigned char>& reply) {
      if (injected || c.fault == TFault::kReadError || c.fault == TFault::kEndsEarly || !past()) {
        return;
      }
      injected = true;
      if (c.fault == TFault::kBrokenReply) reply[0] = 0xEE;  // a tag no reply holds
      if (c.fault == TFault::kNoClassOfOurs) throw std::bad_alloc();
    });
    try {
      restore(path, std::move(checked));
    } catch (const Exception& error) {
      return {error.ClassName(), error.Message()};
    } catch (const std::exception& error) {
      return {"(no class of this program's)", error.what()};
    }
    return {"(nothing raised)", ""};
  }

  static std::string* bigBytes_;
};

std::string* TRestoreFaultsTest::bigBytes_ = nullptr;

// The server's words for the early end of a backup it reads as its input.
std::string EndsEarlyWords() {
  return "Unexpected I/O error while reading from backup file\r\nExiting before completion due "
         "to errors";
}

// Beside: whatever stops the restore once the server has created the side file and written
// into it, the side file goes (TSideFile), the database keeps its rows and stays online, and the
// message ends with the words that the database is unchanged (the server's own error is its
// own words).
TEST_F(TRestoreFaultsTest, EveryFaultWhileTheServerReadsLeavesNothingBeside) {
  for (const TFaultCase& c : FaultCases()) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      FillRows(db, 300);
      const TRows before = RowsOf(db);
      const TConnectionSettings settings = SettingsOf(db);
      TCreatedNames created(std::filesystem::path(db.Path()).parent_path().string());

      const auto [className, message] =
          RunWithFault(c, db, [&](const std::string& path, TCheckedBackupFile checked) {
            TBuiltRestore built(AttachServiceManager(settings), settings,
                                SwapPlaceOf(settings).value(), path, 8192, false,
                                std::move(checked), true);
          });

      const std::string name = std::filesystem::path(db.Path()).filename().string();
      bool sideFileMade = false;
      for (const std::string& made : created.Names()) {
        sideFileMade = sideFileMade || IsSideFileOf(made, name);
      }
      EXPECT_TRUE(sideFileMade) << "the server never created the side file";
      EXPECT_EQ(className, c.className);
      EXPECT_EQ(message, c.fault == TFault::kEndsEarly ? EndsEarlyWords()
                                                       : c.words + ". The database is unchanged.");
      EXPECT_EQ(LeftBeside(db), std::vector<std::string>{});
      EXPECT_EQ(RowsOf(db), before);
    });
  }
}

// In place: whatever stops the restore once the server has overwritten the database and
// written into it, what it left is shut down (a full shutdown) and the message ends with that
// and the way back to the database as it was.
TEST_F(TRestoreFaultsTest, EveryFaultWhileTheServerReadsInPlaceShutsDownWhatWasLeft) {
  for (const TFaultCase& c : FaultCases()) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      FillRows(db, 300);
      const TConnectionSettings settings = SettingsOf(db);
      const std::string safety = db.CompanionPath("_safety.fbk");

      const auto [className, message] =
          RunWithFault(c, db, [&](const std::string& path, TCheckedBackupFile checked) {
            RestoreInPlace(AttachServiceManager(settings), settings, path, 8192, safety, true,
                           std::move(checked), true);
          });

      TServiceAttachment service = AttachServiceManager(settings);
      const std::optional<TDatabaseHeader> header = TryReadDatabaseHeader(service, db.Path());
      ASSERT_TRUE(header.has_value());
      EXPECT_NE(header->attributes.find("full shutdown"), std::string::npos) << header->attributes;
      EXPECT_EQ(className, c.className);
      EXPECT_EQ(message, (c.fault == TFault::kEndsEarly ? EndsEarlyWords() : c.words) +
                             "\r\nZarvic: What the restore left at " + db.Path() +
                             " is shut down so that nothing uses it. The database as it was "
                             "before the restore is in " +
                             safety + ": run Zarvic with -res=" + safety + " to bring it back.");
      // Online again, so that the test's database is dropped at once.
      service.Start(BackOnlineBlock(db.Path()));
      service.DrainOutput();
    });
  }
}

// In place, a read that fails before the server has been sent a byte: the server has dropped
// the database as the restore began and built nothing, so nothing is there to shut down; the
// message names the way back all the same.
TEST_F(TRestoreFaultsTest, AReadErrorBeforeTheServerReadsAnythingInPlaceLeavesNothingToShutDown) {
  TTestDatabase db;
  FillRows(db, 300);
  const TConnectionSettings settings = SettingsOf(db);
  const std::string safety = db.CompanionPath("_safety.fbk");
  const TFailingBackupFile failing(*bigBytes_, 0);
  std::string message = "no error";
  try {
    RestoreInPlace(AttachServiceManager(settings), settings, TFailingBackupFile::kPath, 8192,
                   safety, true, failing.Checked(), true);
  } catch (const EFIBClientError& error) {
    message = error.Message();
  }
  EXPECT_EQ(message,
            "Zarvic: The backup file cannot be read: Input/output error\r\nZarvic: The database "
            "as it was before the restore is in " +
                safety + ": run Zarvic with -res=" + safety + " to bring it back.");
  TServiceAttachment service = AttachServiceManager(settings);
  EXPECT_EQ(TryReadDatabaseHeader(service, db.Path()).has_value(), false);
}

}  // namespace
}  // namespace zarvic::testing
