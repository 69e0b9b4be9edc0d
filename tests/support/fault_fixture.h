// What the fault tests share: taking the local Firebird server down the hard way and bringing it
// back on every way out, transactions that the test holds open on a connection of its own (the
// server's own texts for the failures that the test provokes there), and directories that the
// program under test cannot write.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"

namespace zarvic::testing {

// Asks `condition` every 50 ms until it holds or `bound` has passed; returns whether it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Something accepts a TCP connection on the server's port of the loopback (ConnectToServerPort).
bool ServerPortOpen();

// Kills the server as a crash would: first the guardian (which would start a killed server
// again), then the server, each found by its program path under /proc and killed by its process
// id with SIGKILL; then waits until the server's port on the loopback refuses connections. Raises
// std::runtime_error when the server is still reachable after 20 seconds.
void KillServer();

// Kills the server process with SIGKILL, as a crash would, and leaves its guardian running,
// which starts a new one at once; returns when the killed processes are gone. Raises
// std::runtime_error when no guardian runs (nothing would bring the server back) or the server
// outlives SIGKILL by 20 seconds.
void CrashServerUnderItsGuardian();

// The test's own query for the first pages of tables whose creation did not complete: the table
// numbers of pointer and index root pages in RDB$PAGES that RDB$RELATIONS does not hold, or that
// hold two such pages of one sequence, ascending. Written apart from Zarvic's own.
std::vector<long long> UnfinishedTableNumbers(const TTestDatabase& db);

// Leaves `db` as a server killed during a schema change does: a CREATE TABLE of `table` with a
// primary key, committed together with an index on a table of the test's own that another
// transaction has reserved, so that the commit waits after the server has registered the new
// table's first pages; the test sees them from another attachment, then crashes the server under
// its guardian and waits until it answers again. Returns the table number the pages carry (the
// one the next CREATE TABLE gets). A crash that leaves no pages behind is tried again, four
// times in all, each waiting longer between seeing the pages and the crash. Raises
// std::runtime_error when the pages do not show up within 30 seconds, the server does not come
// back, or no attempt leaves pages.
long long LeaveUnfinishedTable(const TTestDatabase& db, const std::string& table);

// The test's own query for record formats that their table does not account for: the names of
// the tables with an RDB$FORMATS row above RDB$RELATIONS.RDB$FORMAT, or two rows of one format,
// ascending. Written apart from Zarvic's own.
std::vector<std::string> TablesWithStrayFormats(const TTestDatabase& db);

// Leaves `db` as a server killed during the commit of a column's new type does: `table` (with
// an indexed VARCHAR(40) column S and `rows` rows, made here) gets the type VARCHAR(100) for S in
// one transaction together with an index on a table of the test's own that another transaction
// has reserved, so that the commit waits after the server has stored the table's next record
// format; the test sees that format from another attachment, then crashes the server under its
// guardian and waits until it answers again. Raises std::runtime_error when the format does not
// show up within 60 seconds or the server does not come back.
void LeaveFormatAhead(const TTestDatabase& db, const std::string& table, int rows);

// Waits until the server answers a query on `db` again (after a crash under its guardian, say).
// Raises std::runtime_error when it does not within 90 seconds.
void WaitUntilTheServerAnswers(const TTestDatabase& db);

// Starts the server with scripts/start-firebird.sh, which waits until it answers. Raises
// std::runtime_error when the script fails or nothing listens afterwards.
void StartServer();

// Takes the server down with Stop() and makes sure it is back when the object dies, whatever way
// the test leaves. Declare it after the test databases, so that it is destroyed first and the
// databases are dropped on a running server.
class TServerOutage {
 public:
  TServerOutage() = default;
  ~TServerOutage();
  TServerOutage(const TServerOutage&) = delete;
  TServerOutage& operator=(const TServerOutage&) = delete;

  void Stop();
  void Restart();

 private:
  bool stopped_ = false;
};

// One attachment of the test's own to `db`, as SYSDBA, with one transaction open from
// construction until the object dies, when it is rolled back and the attachment is dropped.
// Lets a test hold a row lock while the program under test runs, or provoke the server's own
// error for a statement under the same transaction options the program uses.
class THeldTransaction {
 public:
  using TKind = TClientTransaction::TKind;

  explicit THeldTransaction(const TTestDatabase& db, TKind kind = TKind::kConcurrency);

  // Runs one statement prepared in the open transaction (see PrepareAndRun); a select has all its
  // rows fetched, which is where "with lock" takes its locks. Raises TClientError.
  void Execute(const std::string& sql);
  // Runs one statement as Execute does and returns the lines of the error the server gives for
  // it; adds a test failure and returns no lines when it succeeds.
  std::vector<std::string> FailureLines(const std::string& sql);

 private:
  // Declared in this order so that the transaction is rolled back before the detach.
  TClientAttachment attachment_;
  TClientTransaction transaction_;
};

// Makes a directory impossible for the program under test to change: no file can be created,
// removed or renamed in it. As root, whom permission bits do not stop, it sets the immutable
// attribute (chattr +i); otherwise it takes away the write permission (mode 0555). Protected()
// says whether a probe write really failed; the directory is made writable again when the object
// dies.
class TReadOnlyDirectory {
 public:
  explicit TReadOnlyDirectory(std::string path);
  ~TReadOnlyDirectory();
  TReadOnlyDirectory(const TReadOnlyDirectory&) = delete;
  TReadOnlyDirectory& operator=(const TReadOnlyDirectory&) = delete;

  bool Protected() const { return protected_; }
  // How the directory was protected, or why it could not be.
  const std::string& How() const { return how_; }

 private:
  std::string path_;
  bool immutable_ = false;
  bool protected_ = false;
  std::string how_;
};

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string& path);

}  // namespace zarvic::testing
