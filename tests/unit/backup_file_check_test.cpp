// What a restore reads of a backup file before the server overwrites the database with it: the
// header, the backup format against the server's newest, the size in whole 512-byte blocks; and
// which server names are this machine. The wording of the refusals that name left-behind pages.
#include "services/backup_file_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/fib_errors.h"
#include "db/unfinished_tables.h"
#include "platform/file_system.h"
#include "support/fault_seams.h"
#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic {
namespace {

// A backup file's first bytes: record 0, attribute 2, length 4, the format least significant
// byte first, then the next attribute's first byte.
std::vector<unsigned char> Header(unsigned format) {
  // The format is split by shifts, so Header(10) gives 0, 2, 4, 10, 0, 0, 0, 4. Each cast keeps
  // the low eight bits, and a braced list would not accept the wider value without it.
  // Header(0x80000000u) puts 0x80 in the last format byte, which is a negative number once read as
  // a signed 32-bit value.
  return {0,
          2,
          4,
          static_cast<unsigned char>(format),
          static_cast<unsigned char>(format >> 8),
          static_cast<unsigned char>(format >> 16),
          static_cast<unsigned char>(format >> 24),
          4};
}

// The rows also pin which fault wins. A five-byte file is reported as having no header although 5
// is no multiple of 512, so the header is judged before the size. An empty fault means the file is
// accepted: a format equal to the newest passes, and an unknown newest format sets no upper limit,
// yet a negative format is still refused.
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
    // The function is given at most kBackupHeaderCheckSize bytes, whatever the row holds. Taking
    // the smaller of the two sizes keeps the end iterator inside the rows that are shorter than
    // that, down to the empty one.
    const std::vector<unsigned char> bytes(
        c.firstBytes.begin(),
        c.firstBytes.begin() + std::min(c.firstBytes.size(), kBackupHeaderCheckSize));
    EXPECT_EQ(BackupFileFault(c.size, bytes, c.newestFormat), c.fault);
  }
}

// Bytes from hexadecimal text.
std::vector<unsigned char> Bytes(std::string_view hex) {
  std::vector<unsigned char> bytes;
  // Testing i + 1 rather than subtracting from the size keeps empty text from wrapping round, and
  // drops a last digit that has no partner. The tests that cut a backup short rely on two digits
  // for each byte: the first 40 digits are 20 bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The beginnings of backup files the servers wrote (through the service manager) of databases
// with 16 KB pages on Firebird 3.0.11 and 32 KB pages on Firebird 4.0.5, and of the same 4.0
// database with compression: the description record, then the record of the physical parameters
// (dialect 3, page size, sweep interval, forced writes).
constexpr std::string_view kFirebird3Backup =
    "0002040a0000000404010000000504010000000604000004000804010000"
    "00070d2f746d702f707331362e6664620118576564204465632031362030"
    "313a30343a34392032303236000e0e04030000000504004000000804204e"
    "00000c0401000000010d2f746d702f707331362e";
// The page size is the attribute 05 04 00 80 00 00: number 5, length 4, then 0x8000 with the least
// significant byte first, which is 32768.
constexpr std::string_view kFirebird4Backup =
    "0002040b0000000404010000000504010000000604000004000804010000"
    "0007132f7372762f736372617463682f70342e6664620118576564204465"
    "632031362030313a30353a34382032303236000e0e040300000005040080"
    "00000804204e00000c040100000001132f737276";
// The description record holds attribute 0a with the value 1, and right after the record's closing
// 00 comes 78 9c, the start of a zlib stream. The physical record is therefore not there in plain
// bytes, and the page size test expects none.
constexpr std::string_view kFirebird4ZippedBackup =
    "0002040b0000000404010000000504010000000a04010000000604000004"
    "0008040100000007132f7372762f736372617463682f70342e6664620118"
    "576564204465632031362030313a30353a3438203230323600789c8c90cd"
    "0fc14010c567";

// A description record with the format alone, then a physical record with `physical` inside.
std::vector<unsigned char> Backup(std::string_view description, std::string_view physical) {
  // The 00 before 0e closes the description record, 0e opens the physical one and the last 00
  // closes that. Both arguments must be whole pairs of digits, or every byte after them shifts by
  // half.
  return Bytes("0002040a000000" + std::string(description) + "000e" + std::string(physical) + "00");
}

// How each run that reads a file through words what it found: the restore refuses, the backup
// run fails, the check fails; a whole file (compressed too) is named whole with what it holds.
TEST(BackupFileCheckTest, EachRunWordsWhatTheReadingFound) {
  const zarvic::testing::TWorkDir dir;
  const std::string fixtures = zarvic::testing::RepositoryRoot() + "/tests/fixtures/";
  const std::string whole = zarvic::testing::ReadBytes(fixtures + "firebird4_kinds.fbk");
  const std::string cut = dir.File("cut.fbk");
  // 8192 is 16 blocks of 512 bytes, so the cut file still has a proper header and a proper size.
  // Only reading it through to the end record can find the fault.
  dir.WriteFile("cut.fbk", whole.substr(0, 8192));
  // The leading space belongs here because each expected message joins this text directly after a
  // colon.
  const std::string fault =
      " the backup file ends at byte 8192 before its end record: it is incomplete.";
  // A call that throws nothing yields "no error", so a missed refusal shows up as a text mismatch.
  // Exceptions of other types pass through and fail the test. Both returns must have the same type
  // for the lambda to compile, hence the explicit std::string.
  const auto message = [](const auto& call) {
    try {
      call();
    } catch (const EFIBClientError& error) {
      return error.Message();
    }
    return std::string("no error");
  };
  // The limit 11 equals the fixture's own format, so the refusal comes from the cut and not from
  // the format check. Of the three wordings, this one alone adds that the database is unchanged.
  EXPECT_EQ(message([&] { CheckBackupFileHere(cut, 11); }), "Zarvic: The restore from " + cut +
                                                                " was not started:" + fault +
                                                                " The database is unchanged.");
  EXPECT_EQ(message([&] { CheckNewBackupHere(cut); }),
            "Zarvic: The backup into " + cut + " does not restore:" + fault);
  EXPECT_EQ(message([&] { CheckBackupFile(cut); }),
            "Zarvic: The backup file " + cut + " does not restore:" + fault);

  // The counts and the end record's byte belong to this very fixture, so a backup made anew would
  // need new numbers here.
  EXPECT_EQ(CheckNewBackupHere(fixtures + "firebird4_kinds.fbk"),
            "whole (backup format 11, 4 tables, 15 records, 3 blobs, 0 arrays, the end record at "
            "byte 128225)");
  EXPECT_EQ(CheckBackupFile(fixtures + "firebird4_kinds_zip.fbk"),
            "whole (backup format 11, compressed, 4 tables, 15 records, 3 blobs, 0 arrays, the end "
            "record at byte 12773)");
  // The restore's check hands back a structure, and its finding must match the plain check's text
  // word for word.
  EXPECT_EQ(CheckBackupFileHere(fixtures + "firebird4_kinds_zip.fbk", 11).finding,
            CheckBackupFile(fixtures + "firebird4_kinds_zip.fbk"));
}

// A file written to while it is read through: at the reader's first read (the size taken
// already) the test appends to it, cuts it, or fails the read as a failing disk does. A file
// that grew is named as one still being written, whatever the reading made of it, in the check's
// words; a read that fails is this program's own error.
TEST(BackupFileCheckTest, AFileWrittenToWhileItIsReadIsNamedForThat) {
  const zarvic::testing::TWorkDir dir;
  const std::string fixtures = zarvic::testing::RepositoryRoot() + "/tests/fixtures/";
  const std::string whole = zarvic::testing::ReadBytes(fixtures + "firebird4_kinds.fbk");
  const std::string size = std::to_string(whole.size());
  struct TCase {
    const char* title;
    std::string appended;  // written at the end of the file at the first read
    size_t cutTo;          // or the size it is cut to there (0: not cut)
    std::string fault;     // what the check says, after "does not restore: "
  };
  const TCase cases[] = {
      {"a backup written on after it", std::string(512, '\0'), 0,
       "it grew from " + size + " to " + std::to_string(whole.size() + 512) +
           " bytes while it was read: the backup file is still being written"},
      {"a copy into it that began again", "", 8192,
       "its size changed from " + size +
           " to 8192 bytes while it was read: the backup file is still being written"},
  };
  for (const TCase& c : cases) {
    const std::string file = dir.File("growing.fbk");
    dir.WriteFile("growing.fbk", whole);
    SCOPED_TRACE(c.title);
    bool changed = false;
    const zarvic::testing::TSystemFaultGuard fault([&](TSystemCall call, const std::string&) {
      if (call != TSystemCall::kReadBackupFile || changed) return 0;
      changed = true;
      if (c.cutTo != 0) std::filesystem::resize_file(file, c.cutTo);
      std::ofstream(file, std::ios::binary | std::ios::app) << c.appended;
      return 0;
    });
    zarvic::testing::ExpectRefusal<EFIBClientError>(
        [&] { CheckBackupFile(file); },
        "Zarvic: The backup file " + file + " does not restore: " + c.fault + ".");
    EXPECT_TRUE(changed);
  }
  // A read that fails on the way (EIO from a failing disk).
  const std::string file = dir.File("failing.fbk");
  dir.WriteFile("failing.fbk", whole);
  const zarvic::testing::TSystemFaultGuard fault([](TSystemCall call, const std::string&) {
    return call == TSystemCall::kReadBackupFile ? EIO : 0;
  });
  zarvic::testing::ExpectRefusal<EFIBClientError>(
      [&] { CheckBackupFile(file); }, "Zarvic: The backup file cannot be read: Input/output error");
}

// A size is given only when it can be read plainly and makes sense: 00 20 00 00 is 8192, while
// 0x3000 (12288) is no power of two, 0x200 (512) is too small and 0x20000 (131072) too large. A
// two-byte number is accepted, a five-byte one is not. Attribute 0a with value 0 does not stop the
// reading, but a key name, key hash or cipher does, even with a readable page size behind it.
TEST(BackupFileCheckTest, PageSizeOfTheDatabaseABackupWasMadeFrom) {
  const struct {
    const char* title;
    std::vector<unsigned char> bytes;
    std::optional<int32_t> pageSize;
  } cases[] = {
      {"Firebird 3.0, 16 KB pages", Bytes(kFirebird3Backup), 16384},
      {"Firebird 4.0, 32 KB pages", Bytes(kFirebird4Backup), 32768},
      {"compressed records", Bytes(kFirebird4ZippedBackup), std::nullopt},
      {"cut inside the physical record",
       Bytes(kFirebird3Backup.substr(0, kFirebird3Backup.find("0504004000"))), std::nullopt},
      {"cut inside the page size",
       Bytes(kFirebird3Backup.substr(0, kFirebird3Backup.find("0504004000") + 6)), std::nullopt},
      {"cut inside the description record", Bytes(kFirebird3Backup.substr(0, 40)), std::nullopt},
      {"empty", {}, std::nullopt},
      {"page size first", Backup("", "050400200000"), 8192},
      {"page size of two bytes", Backup("", "05020010"), 4096},
      {"compression switched off", Backup("0a0400000000", "050400200000"), 8192},
      {"a key name", Backup("09036b6579", "050400200000"), std::nullopt},
      {"a key hash", Backup("0b0161", "050400200000"), std::nullopt},
      {"a cipher", Backup("0c0161", "050400200000"), std::nullopt},
      {"no page size", Backup("", "0e0403000000"), std::nullopt},
      {"not a power of two", Backup("", "050400300000"), std::nullopt},
      {"too small", Backup("", "050400020000"), std::nullopt},
      {"too large", Backup("", "050400000200"), std::nullopt},
      {"a length of five", Backup("", "05050000010000"), std::nullopt},
      {"another record after the description",
       Bytes("0002040a00000000"
             "01"
             "050400200000"
             "00"),
       std::nullopt},
      {"not a backup", Bytes("01020304050607080910"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(BackupPageSize(c.bytes), c.pageSize);
  }
}

// The page size a restore asks for at least comes from the file's own reading: the stored
// backups' physical records, a format this program does not read through included; none from a
// compressed one.
TEST(BackupFileCheckTest, PageSizeOfEachServersBackupFile) {
  const std::string fixtures = zarvic::testing::RepositoryRoot() + "/tests/fixtures/";
  const struct {
    const char* name;
    std::optional<int32_t> pageSize;
  } cases[] = {
      {"firebird3_16k_wide_key.fbk", 16384},
      {"firebird3_labelled_format9.fbk", 8192},
      {"firebird3_arrays.fbk", 8192},
      {"firebird4_kinds.fbk", 8192},
      {"firebird4_kinds_zip.fbk", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBackupFileReading read = ReadBackupFile(fixtures + c.name, std::nullopt);
    EXPECT_FALSE(read.fault || read.unread);
    EXPECT_EQ(read.reading.pageSize, c.pageSize);
    EXPECT_EQ(CheckBackupFileHere(fixtures + c.name, std::nullopt).pageSize, c.pageSize);
  }
  EXPECT_EQ(CheckBackupFile(fixtures + "firebird3_arrays.fbk"),
            "whole (backup format 10, 1 tables, 4 records, 3 blobs, 10 arrays, the end record at "
            "byte 19098)");
}

// A version outside the known ones gives no format instead of a guess. BackupFileFault takes that
// as no upper limit, as the row with format 12 and an unknown newest format shows.
TEST(BackupFileCheckTest, NewestFormatOfAServerVersion) {
  const struct {
    const char* version;
    std::optional<int32_t> newest;
  } cases[] = {
      {"LI-V3.0.11.33637 Firebird 3.0", 10},        {"LI-V3.0.12.33787 Firebird 3.0", 10},
      {"LI-V4.0.5.3140 Firebird 4.0", 11},          {"WI-V5.0.1.1469 Firebird 5.0", 11},
      {"LI-V6.0.0.100 Firebird 6.0", std::nullopt}, {"", std::nullopt},
  };
  // The version text is streamed into the failure message, since this loop sets no trace to tell
  // the rows apart.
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

// The number of tables chooses between singular and plural wording and the numbers are joined by
// commas. The flag chooses which run to repeat: true names the update, false the script.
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
