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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "platform/file_system.h"
#include "services/backup_file_check.h"
#include "services/database_swap.h"
#include "support/fault_fixture.h"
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

// A backup file whose reading fails half-way, as a file on a failing disk or network file system
// does: the process's own memory read through /proc/self/mem, the backup's first half in pages
// of its own followed by a page that is not mapped (EIO). It stands in for the descriptor a
// restore read the file through; the restore sends its bytes as the server's input.
class TFailingBackupFile {
 public:
  explicit TFailingBackupFile(const std::string& bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    half_ = bytes.size() / 2 / page * page;
    void* region =
        ::mmap(nullptr, half_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("mmap failed");
    region_ = static_cast<char*>(region);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half_), region_);
    ::munmap(region_ + half_, page);
  }
  ~TFailingBackupFile() { ::munmap(region_, half_); }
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
  size_t half_ = 0;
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

// The server reads the backup as its input and has created the side file when the read fails:
// the side file goes, the database keeps its rows, and the message ends as every other.
TEST_F(TBackupFileSeamsTest, AReadErrorWhileSendingTheFileLeavesNothingBeside) {
  TTestDatabase db;
  FillRows(db, 300);
  const TRows before = RowsOf(db);
  const TConnectionSettings settings = SettingsOf(db);
  const TFailingBackupFile failing(bytes_);
  std::string failure;
  try {
    TBuiltRestore built(AttachServiceManager(settings), settings, SwapPlaceOf(settings).value(),
                        TFailingBackupFile::kPath, 8192, false, failing.Checked(), true);
    ADD_FAILURE() << "the restore was built";
  } catch (const EFIBClientError& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure,
            "Zarvic: The backup file cannot be read: Input/output error. The database is "
            "unchanged.");
  EXPECT_EQ(LeftBeside(db), std::vector<std::string>{});
  EXPECT_EQ(RowsOf(db), before);
}

}  // namespace
}  // namespace zarvic::testing
