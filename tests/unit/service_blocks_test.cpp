/*
 * Checks the parameter blocks that start a service action, both as exact bytes and as refusals
 * when a value is too long. Each test runs a table of cases whose lambdas call a builder in the
 * loop, so a failure or an exception is met there and not while the table is set up. The first
 * test compares the finished block with a vector joined from literal numbers and text bytes,
 * without using the builder's own constants. The second expects an EFIBClientError and compares
 * its whole message.
 */
#include "services/service_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/fib_errors.h"
#include "support/bytes.h"

namespace zarvic {
namespace {

using testing::BytesOf;
using testing::Joined;
using testing::TBytes;

// Every start block whole, byte for byte as the service manager receives it: the action byte,
// text items with a two-byte length, numbers in four bytes, empty login texts left out.
TEST(ServiceBlocksTest, WholeBlocksAsSent) {
  const TBytes database = BytesOf("/srv/db/main.fdb");
  const TBytes backup = BytesOf("/srv/db/nightly.fbk");
  const TBytes stamp = BytesOf("U-141105-093012");
  // Lengths and numbers go low byte first: 106, 16, 0 announces the 16 characters of
  // /srv/db/main.fdb, and the page size 8192 becomes 0, 32, 0, 0 because 32 * 256 = 8192. The
  // order of items is part of the expectation, so the restore block has its numbers before both
  // file names. A new login carries items 5 and 6 as zeros, while a changed login leaves them out.
  struct {
    const char* title;
    std::function<TParameterBlock()> build;
    TBytes expected;
  } cases[] = {
      {"header statistics", [] { return DatabaseStatisticsBlock("/srv/db/main.fdb"); },
       Joined({{11, 106, 16, 0}, database, {108, 4, 0, 0, 0}})},
      {"backup", [] { return BackupBlock("/srv/db/main.fdb", "/srv/db/nightly.fbk"); },
       Joined({{1, 106, 16, 0}, database, {108, 0, 0, 0, 0, 5, 19, 0}, backup})},
      {"restore", [] { return RestoreBlock("/srv/db/nightly.fbk", "/srv/db/main.fdb", 8192); },
       Joined({{2, 108, 0, 16, 0, 0, 10, 0, 32, 0, 0, 5, 19, 0}, backup, {106, 16, 0}, database})},
      {"full shutdown, no wait for attachments",
       [] { return FullShutdownBlock("/srv/db/main.fdb"); },
       Joined({{8, 106, 16, 0}, database, {44, 3, 42, 0, 0, 0, 0}})},
      {"back online", [] { return BackOnlineBlock("/srv/db/main.fdb"); },
       Joined({{8, 106, 16, 0}, database, {45, 0}})},
      {"user list", [] { return DisplayUsersBlock(); }, {7}},
      {"new login", [] { return AddUserBlock({"JOHN", "pw", "Ins", "", "U-141105-093012"}); },
       Joined({{4, 7, 4, 0},
               BytesOf("JOHN"),
               {5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 8, 2, 0},
               BytesOf("pw"),
               {10, 3, 0},
               BytesOf("Ins"),
               {12, 15, 0},
               stamp})},
      {"changed login without a password",
       [] { return ModifyUserBlock({"SYSDBA", "", "Sql", "Server", "A-141105-093012"}); },
       Joined({{6, 7, 6, 0},
               BytesOf("SYSDBA"),
               {10, 3, 0},
               BytesOf("Sql"),
               {11, 6, 0},
               BytesOf("Server"),
               {12, 15, 0},
               BytesOf("A-141105-093012")})},
      {"removed login", [] { return DeleteUserBlock("JOHN"); },
       Joined({{5, 7, 4, 0}, BytesOf("JOHN")})},
  };
  // The title goes into the failure text because the cases share one assertion and its line number
  // alone would not tell them apart.
  for (const auto& c : cases) {
    const TParameterBlock block = c.build();
    EXPECT_EQ(block.Bytes(), c.expected) << c.title;
  }
}

// A name too long is refused by what it is, before the block would be too long; a block too long
// by the sum of its items is refused when the item that overflows it is added.
TEST(ServiceBlocksTest, RefusalsNameTheValue) {
  // 65535 is the largest length two bytes can hold, so 70000 fails as a single item.
  const std::string tooLong(70000, 'x');
  // Each half fits by itself, but a backup block needs 1 action byte, two names of 3 + 40000 bytes
  // and a number item of 5 bytes: 1 + 40003 + 5 + 40003 = 80012.
  const std::string half(40000, 'h');
  // Where both names are too long, the message shows which one is checked first: the database file
  // for a backup, the backup file for a restore, the same order in which the names stand in the
  // block.
  struct {
    const char* title;
    std::function<void()> build;
    std::string refusal;
  } cases[] = {
      {"statistics", [&] { DatabaseStatisticsBlock(tooLong); },
       "Database file name too long: 70000 bytes where at most 65535 fit."},
      {"backup: database file", [&] { BackupBlock(tooLong, tooLong); },
       "Database file name too long: 70000 bytes where at most 65535 fit."},
      {"backup: backup file", [&] { BackupBlock("/srv/db/main.fdb", tooLong); },
       "Backup file name too long: 70000 bytes where at most 65535 fit."},
      {"backup: both together", [&] { BackupBlock(half, half); },
       "Parameter block too long: 80012 bytes where at most 65535 fit."},
      {"restore: backup file first", [&] { RestoreBlock(tooLong, tooLong, 4096); },
       "Backup file name too long: 70000 bytes where at most 65535 fit."},
      {"restore: database file", [&] { RestoreBlock("x.fbk", tooLong, 4096); },
       "Database file name too long: 70000 bytes where at most 65535 fit."},
      {"new login: password", [&] { AddUserBlock({"JOHN", tooLong, "Ins", "", "U"}); },
       "Password too long: 70000 bytes where at most 65535 fit."},
      {"changed login: last name", [&] { ModifyUserBlock({"JOHN", "pw", "Mod", "", tooLong}); },
       "Last name too long: 70000 bytes where at most 65535 fit."},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      // Records the failure and lets the loop go on, so one builder that accepts its input does
      // not hide the results of the later cases.
      ADD_FAILURE() << c.title << ": no refusal";
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), c.refusal) << c.title;
    }
  }
}

}  // namespace
}  // namespace zarvic
