#include "support/fault_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::steady_clock;

constexpr auto kStopBound = std::chrono::seconds(20);
constexpr auto kStartBound = std::chrono::seconds(90);

// Process ids of the running programs whose executable is exactly `program`. A process that has
// already died (a zombie) has no executable any more and is not listed.
std::vector<pid_t> ProcessesRunning(const std::string& program) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code ignored;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    if (!ignored && exe == program) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Kills every running `program` with SIGKILL and waits until those processes are gone (a new one
// that another process starts meanwhile is left alone).
void KillAll(const std::string& program) {
  const std::vector<pid_t> killed = ProcessesRunning(program);
  for (const pid_t pid : killed) kill(pid, SIGKILL);
  const auto gone = [&] {
    const std::vector<pid_t> now = ProcessesRunning(program);
    return std::none_of(killed.begin(), killed.end(), [&](pid_t pid) {
      return std::find(now.begin(), now.end(), pid) != now.end();
    });
  };
  if (!WaitFor(gone, kStopBound)) throw std::runtime_error(program + " still runs after SIGKILL");
}

}  // namespace

bool ServerPortOpen() {
  const int fd = ConnectToServerPort();
  if (fd < 0) return false;
  close(fd);
  return true;
}

void KillServer() {
  // The guardian first: it would start a killed server again at once.
  KillAll(FirebirdProgram("fbguard"));
  KillAll(FirebirdProgram("firebird"));
  if (!WaitFor([] { return !ServerPortOpen(); }, kStopBound)) {
    throw std::runtime_error(
        "the server's port on the loopback still accepts connections after the server was killed");
  }
}

void CrashServerUnderItsGuardian() {
  const std::string guardian = FirebirdProgram("fbguard");
  const std::string server = FirebirdProgram("firebird");
  if (ProcessesRunning(guardian).empty()) {
    throw std::runtime_error("No " + guardian + " runs to start the server again after its crash");
  }
  if (ProcessesRunning(server).empty()) throw std::runtime_error("No " + server + " runs");
  KillAll(server);
}

std::vector<long long> UnfinishedTableNumbers(const TTestDatabase& db) {
  const TRows rows = db.QueryStrings(
      "SELECT DISTINCT P.RDB$RELATION_ID FROM RDB$PAGES P "
      "WHERE P.RDB$PAGE_TYPE IN (4, 6) AND ("
      "NOT EXISTS (SELECT 1 FROM RDB$RELATIONS R WHERE R.RDB$RELATION_ID = P.RDB$RELATION_ID) "
      "OR (SELECT COUNT(*) FROM RDB$PAGES D WHERE D.RDB$RELATION_ID = P.RDB$RELATION_ID "
      "AND D.RDB$PAGE_TYPE = P.RDB$PAGE_TYPE "
      "AND D.RDB$PAGE_SEQUENCE = P.RDB$PAGE_SEQUENCE) > 1) "
      "ORDER BY 1");
  std::vector<long long> numbers;
  for (const TRow& row : rows) numbers.push_back(std::stoll(row.at(0).value()));
  return numbers;
}

namespace {

// Commits `transaction` on a thread of its own while the commit waits in the server, waits until
// `seen` (asked from other attachments) tells that the commit has written what the test wants
// left behind, lets `settle` pass, crashes the server under its guardian, and waits until the
// server answers on `db` again. Raises std::runtime_error, naming `what`, when it is not seen
// within `bound`, or when the server does not come back.
void CrashWhileTheCommitWaits(const TTestDatabase& db, TClientTransaction& transaction,
                              const std::function<bool()>& seen,
                              std::chrono::steady_clock::duration bound,
                              std::chrono::steady_clock::duration settle, const std::string& what) {
  std::future<void> commit = std::async(std::launch::async, [&transaction] {
    try {
      transaction.Commit();
    } catch (const TClientError&) {
    }
  });
  const bool shown = WaitFor(
      [&] {
        try {
          return seen();
        } catch (const TClientError&) {
          return false;
        }
      },
      bound);
  if (shown) {
    std::this_thread::sleep_for(settle);
    CrashServerUnderItsGuardian();
  }
  commit.wait();
  WaitUntilTheServerAnswers(db);
  if (!shown) throw std::runtime_error(what + " did not show while the commit waited");
}

}  // namespace

long long LeaveUnfinishedTable(const TTestDatabase& db, const std::string& table) {
  constexpr const char* kBlocker = "ZT_RESERVED";
  db.Execute(std::string("CREATE TABLE ") + kBlocker + " (S VARCHAR(20))");
  db.Execute(std::string("INSERT INTO ") + kBlocker + " VALUES ('a')");
  // The pages seen from another attachment are not always on disk when the server dies (seen
  // once in CI on a loaded machine, and three times in a row in a fresh Debian 12 root): the
  // crash then leaves nothing, and the database is as it was before the attempt, so the attempt
  // is made again, each time waiting longer between seeing the pages and the crash (as the
  // format of LeaveFormatAhead reaches the file some seconds after it shows).
  constexpr int kAttempts = 4;
  constexpr std::array<int, kAttempts> kSettleSeconds = {0, 2, 6, 10};
  for (int attempt = 1;; ++attempt) {
    const std::vector<long long> before = UnfinishedTableNumbers(db);
    {
      TClientAttachment holder = db.Attach();
      TClientTransaction reservation = TClientTransaction::ReservingForWrite(holder, kBlocker);
      TClientAttachment creator = db.Attach();
      TClientTransaction creation(creator);
      ExecuteImmediate(creator, creation,
                       "CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY)");
      ExecuteImmediate(creator, creation,
                       std::string("CREATE INDEX ZT_RESERVED_S ON ") + kBlocker + " (S)");
      // The commit registers the new table's pages, then waits for the reservation to build the
      // index; the server dies while it waits, and the commit with it.
      CrashWhileTheCommitWaits(
          db, creation, [&] { return UnfinishedTableNumbers(db).size() > before.size(); },
          std::chrono::seconds(30), std::chrono::seconds(kSettleSeconds.at(attempt - 1)),
          "The pages of " + table);
    }
    const std::vector<long long> after = UnfinishedTableNumbers(db);
    for (const long long number : after) {
      if (std::find(before.begin(), before.end(), number) == before.end()) return number;
    }
    const bool tableThere =
        db.QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table +
                    "'") != 0;
    if (attempt == kAttempts || tableThere) {
      throw std::runtime_error("The crash left no pages of " + table + " behind");
    }
  }
}

std::vector<std::string> TablesWithStrayFormats(const TTestDatabase& db) {
  std::vector<std::string> names;
  for (const auto& row : db.QueryStrings(
           "SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE EXISTS (SELECT 1 FROM "
           "RDB$FORMATS F WHERE F.RDB$RELATION_ID = R.RDB$RELATION_ID AND (F.RDB$FORMAT > "
           "R.RDB$FORMAT OR (SELECT COUNT(*) FROM RDB$FORMATS G WHERE G.RDB$RELATION_ID = "
           "F.RDB$RELATION_ID AND G.RDB$FORMAT = F.RDB$FORMAT) > 1)) ORDER BY 1")) {
    names.push_back(row.at(0).value_or(""));
  }
  return names;
}

void LeaveFormatAhead(const TTestDatabase& db, const std::string& table, int rows) {
  constexpr const char* kBlocker = "ZT_HOLDT";
  db.Execute("CREATE TABLE " + table + " (ID INTEGER NOT NULL, S VARCHAR(40))");
  db.Execute("CREATE INDEX " + table + "_S ON " + table + " (S)");
  db.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
             ") DO BEGIN INSERT INTO " + table +
             " VALUES (:I, 'value ' || :I); I = I + 1; END END");
  db.Execute(std::string("CREATE TABLE ") + kBlocker + " (ID INTEGER)");
  db.Execute(std::string("INSERT INTO ") + kBlocker + " VALUES (0)");

  TClientAttachment holder = db.Attach();
  TClientTransaction reservation = TClientTransaction::ReservingForWrite(holder, kBlocker);
  ExecuteImmediate(holder, reservation, std::string("INSERT INTO ") + kBlocker + " VALUES (1)");
  TClientAttachment alterer = db.Attach();
  TClientTransaction change(alterer);
  ExecuteImmediate(alterer, change, "ALTER TABLE " + table + " ALTER COLUMN S TYPE VARCHAR(100)");
  ExecuteImmediate(alterer, change,
                   std::string("CREATE INDEX ZT_HOLD_IX ON ") + kBlocker + " (ID)");
  // The commit stores the table's next format, then waits for the reservation to build the
  // index; the server dies while it waits, and the commit with it. The format reaches the file
  // some seconds after it shows to other attachments (measured on 3.0.11: a crash at once leaves
  // nothing behind).
  CrashWhileTheCommitWaits(
      db, change, [&] { return !TablesWithStrayFormats(db).empty(); }, std::chrono::seconds(60),
      std::chrono::seconds(6), "A format of " + table);
}

void WaitUntilTheServerAnswers(const TTestDatabase& db) {
  const bool back = WaitFor(
      [&] {
        try {
          db.QueryInt("SELECT COUNT(*) FROM RDB$DATABASE");
          return true;
        } catch (const TClientError&) {
          return false;
        }
      },
      kStartBound);
  if (!back) throw std::runtime_error("The server did not answer again after its crash");
}

void StartServer() {
  const std::string script = RepositoryRoot() + "/scripts/start-firebird.sh";
  const TProcessResult result = RunProgram({"bash", script}, "", "", kStartBound);
  if (result.exitStatus != 0 || !ServerPortOpen()) {
    throw std::runtime_error("Cannot start the Firebird server with " + script + " (status " +
                             std::to_string(result.exitStatus) + "): " + result.stdoutText +
                             result.stderrText);
  }
}

TServerOutage::~TServerOutage() {
  if (!stopped_ && ServerPortOpen()) return;
  try {
    StartServer();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The Firebird server could not be started again: %s\n", error.what());
  }
}

void TServerOutage::Stop() {
  stopped_ = true;  // from here on the destructor brings the server back, whatever happens
  KillServer();
}

void TServerOutage::Restart() {
  StartServer();
  stopped_ = false;
}

// ---- THeldTransaction

namespace {

TClientAttachment AttachAsZarvicDoes(const TTestDatabase& db) {
  const TServerCredentials credentials = ServerCredentials();
  return TClientAttachment(db.ConnectionString(),
                           {credentials.user, credentials.password, "WIN1250"});
}

}  // namespace

THeldTransaction::THeldTransaction(const TTestDatabase& db, TKind kind)
    : attachment_(AttachAsZarvicDoes(db)), transaction_(attachment_, kind) {}

void THeldTransaction::Execute(const std::string& sql) {
  PrepareAndRun(attachment_, transaction_, sql);
}

std::vector<std::string> THeldTransaction::FailureLines(const std::string& sql) {
  try {
    PrepareAndRun(attachment_, transaction_, sql);
  } catch (const TClientError& error) {
    return error.Lines();
  }
  ADD_FAILURE() << "The server accepted a statement meant to fail: " << sql;
  return {};
}

// ---- TReadOnlyDirectory

namespace {

// Sets or clears the immutable attribute; false when the file system or the caller cannot.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

}  // namespace

TReadOnlyDirectory::TReadOnlyDirectory(std::string path) : path_(std::move(path)) {
  if (geteuid() == 0) {
    immutable_ = SetImmutable(path_, true);
    how_ = immutable_
               ? "immutable attribute (chattr +i)"
               : "the immutable attribute cannot be set here: " + std::string(std::strerror(errno));
  } else {
    how_ = chmod(path_.c_str(), 0555) == 0 ? "mode 0555" : std::string(std::strerror(errno));
  }
  const std::string probe = path_ + "/.zarvic_write_probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
    how_ += "; a probe file could still be created";
  } else {
    protected_ = true;
  }
}

TReadOnlyDirectory::~TReadOnlyDirectory() {
  if (immutable_ && !SetImmutable(path_, false)) {
    std::fprintf(stderr, "Cannot clear the immutable attribute of %s: %s\n", path_.c_str(),
                 std::strerror(errno));
  }
  if (!immutable_) chmod(path_.c_str(), 0700);
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("Cannot list " + path + ": " + std::strerror(errno));
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zarvic::testing
