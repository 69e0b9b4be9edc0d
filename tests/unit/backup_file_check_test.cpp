// What a restore reads of a backup file before the server overwrites the database with it: the
// header, the backup format against the server's newest, the size in whole 512-byte blocks; and
// which server names are this machine. The wording of the refusals that name left-behind pages.
#include "services/backup_file_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/unfinished_tables.h"

namespace zarvic {
namespace {

// A backup file's first bytes: record 0, attribute 2, length 4, the format least significant
// byte first, then the next attribute's first byte.
std::vector<unsigned char> Header(unsigned format) {
  return {0,
          2,
          4,
          static_cast<unsigned char>(format),
          static_cast<unsigned char>(format >> 8),
          static_cast<unsigned char>(format >> 16),
          static_cast<unsigned char>(format >> 24),
          4};
}

TEST(BackupFileCheckTest, FaultsOfAFileFromItsSizeAndFirstBytes) {
  const std::string notAHeader = "the file does not begin with a backup file's header";
  const struct {
    const char* title;
    std::uint64_t size;
    std::vector<unsigned char> firstBytes;
    std::optional<int32_t> newestFormat;
    std::optional<std::string> fault;
  } cases[] = {
      {"a Firebird 3 backup", 1536, Header(10), 10, std::nullopt},
      {"a Firebird 4 backup on a Firebird 4 server", 83990016, Header(11), 11, std::nullopt},
      {"an older format", 512, Header(9), 10, std::nullopt},
      {"a server whose newest format is not known", 512, Header(12), std::nullopt, std::nullopt},
      {"a Firebird 4 backup on a Firebird 3 server", 1536, Header(11), 10,
       "the file holds backup format 11, newer than this server restores (at most 10)"},
      {"cut inside a block", 1537, Header(10), 10,
       "its size, 1537 bytes, is not a multiple of 512: the backup file is incomplete"},
      {"cut inside its header", 20, Header(10), 10,
       "its size, 20 bytes, is not a multiple of 512: the backup file is incomplete"},
      {"empty", 0, {}, 10, notAHeader},
      {"shorter than the format", 5, {0, 2, 4, 10, 0}, 10, notAHeader},
      {"another first record", 512, {1, 2, 4, 10, 0, 0, 0}, 10, notAHeader},
      {"another first attribute", 512, {0, 1, 4, 10, 0, 0, 0}, 10, notAHeader},
      {"another length", 512, {0, 2, 2, 10, 0, 0, 0}, 10, notAHeader},
      {"format 0", 512, Header(0), 10, notAHeader},
      {"a negative format", 512, Header(0x80000000u), std::nullopt, notAHeader},
      {"text", 1024, {'x', 'x', 'x', 'x', 'x', 'x', 'x'}, 10, notAHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::vector<unsigned char> bytes(
        c.firstBytes.begin(),
        c.firstBytes.begin() + std::min(c.firstBytes.size(), kBackupHeaderCheckSize));
    EXPECT_EQ(BackupFileFault(c.size, bytes, c.newestFormat), c.fault);
  }
}

TEST(BackupFileCheckTest, NewestFormatOfAServerVersion) {
  const struct {
    const char* version;
    std::optional<int32_t> newest;
  } cases[] = {
      {"LI-V3.0.11.33637 Firebird 3.0", 10},        {"LI-V3.0.12.33787 Firebird 3.0", 10},
      {"LI-V4.0.5.3140 Firebird 4.0", 11},          {"WI-V5.0.1.1469 Firebird 5.0", 11},
      {"LI-V6.0.0.100 Firebird 6.0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NewestBackupFormat(c.version), c.newest) << c.version;
}

TEST(BackupFileCheckTest, ServerNamesOfThisMachine) {
  const struct {
    const char* server;
    bool local;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"localhost/3051", true},
      {"127.0.0.1/3050", true},
      {"::1", true},
      {"[::1]", true},
      {"[::1]/3050", true},
      {"", false},
      {"dbhost", false},
      {"10.0.0.5", false},
      {"127.0.0", false},
      {"127.0.0.1.5", false},
      {"127.0.0.x", false},
      {"localhost.example", false},
      {"[::2]", false},
      {"[::1", false},
      {"[127.0.0.1]", false},
      {"127...", false},
      {"127.0.0.1234", false},
      {"[::1]x", false},
      {"127.0.0.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsServerOnThisMachine(c.server), c.local) << c.server;
}

TEST(UnfinishedTablesTest, MessageNamesEveryTableNumberAndTheRunToRepeat) {
  EXPECT_EQ(UnfinishedTablesMessage({135}, true),
            "Zarvic: The database holds pages of a table whose creation did not complete (table "
            "number 135), as a server stopped during a schema change leaves them; no table with a "
            "key can be created until the database is rebuilt. Run the update again with "
            "-bkp=NAME -res.");
  EXPECT_EQ(UnfinishedTablesMessage({130, 131}, false),
            "Zarvic: The database holds pages of tables whose creation did not complete (table "
            "numbers 130, 131), as a server stopped during a schema change leaves them; no table "
            "with a key can be created until the database is rebuilt. Run the script again with "
            "-bkp=NAME -res.");
}

}  // namespace
}  // namespace zarvic
