// What the restore's swap decides without a server: which files beside a database are its own
// side files (and so may be removed), which lines of a restore's output tell of a damaged backup
// file, which databases can be restored beside and swapped, and the path parts it works with.
#include "services/database_swap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "support/fault_seams.h"

namespace zarvic {
namespace {

TEST(DatabaseSwapTest, OnlyItsOwnSideFilesAreTheRestoresOwn) {
  const struct {
    const char* fileName;
    bool side;
  } cases[] = {
      {"main.fdb.zarvic-restore-0123456789abcdef", true},
      {"main.fdb.zarvic-restore-ffffffffffffffff", true},
      {"main.fdb.zarvic-restore-0123456789ABCDEF", false},  // upper case is no tag of ours
      {"main.fdb.zarvic-restore-0123456789abcde", false},   // one digit short
      {"main.fdb.zarvic-restore-0123456789abcdef0", false},
      {"main.fdb.zarvic-restore-0123456789abcdeg", false},
      {"main.fdb.zarvic-swap", false},
      {"main.fdb", false},
      {"other.fdb.zarvic-restore-0123456789abcdef", false},
      {"xmain.fdb.zarvic-restore-0123456789abcdef", false},
      {"main.fdb.zarvic-restore--123456789abcdef", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSideFileOf(c.fileName, "main.fdb"), c.side) << c.fileName;
  }
}

// The names a backup may not take: the side files, the swap mark and the mark being written. The
// safety backup of a restore in place is a backup and may be one.
TEST(DatabaseSwapTest, TheRestoresOwnFilesBesideTheDatabase) {
  const struct {
    const char* fileName;
    bool own;
  } cases[] = {
      {"main.fdb.zarvic-restore-0123456789abcdef", true},
      {"main.fdb.zarvic-swap", true},
      {"main.fdb.zarvic-swap.new", true},
      {"main.fdb.zarvic-swap.fbk", false},
      {"main.fdb.zarvic-before-restore.fbk", false},
      {"other.fdb.zarvic-swap", false},
      {"main.fdb.zarvic-restore-0123456789abcde.fbk", false},
      {"main.fbk", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOwnFileOf(c.fileName, "main.fdb"), c.own) << c.fileName;
  }
}

// The lines Firebird 3.0 and 4.0 print when a restore reads past damage in the backup file
// (measured with blocks of zeros in real backup files, and from the server's message texts), and
// lines that are not such a warning.
TEST(DatabaseSwapTest, WarningsOfADamagedBackupFile) {
  const struct {
    std::string_view line;
    bool damaged;
  } cases[] = {
      {"gbak:do not recognize table attribute 0 -- continuing", true},
      {"gbak:do not recognize table attribute 0 -- continuing ", true},
      {"do not recognize record type 77 -- continuing", true},
      {"gbak:error accessing BLOB column NOTE -- continuing", true},
      {"gbak:adjusting an invalid decompression length from 45 to 8", true},
      {"gbak:skipped 12 bytes after reading a bad attribute 3", true},
      {"gbak:skipped 40 bytes looking for next valid attribute, encountered attribute 7", true},
      {"gbak:warning -- record could not be restored", true},
      {"gbak:Skipped bad security class entry: SQL$12", true},
      {"", false},
      {"gbak:restoring data for table T", false},
      {"gbak:    activating and creating deferred index T_PK", false},
      {"Skipped trigger RDB$TRIGGER_1 on system table RDB$RELATIONS", false},
      {"gbak:continuing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDamagedBackupWarning(c.line), c.damaged) << c.line;
  }
}

TEST(DatabaseSwapTest, WhichDatabasesAreRestoredBesideAndSwapped) {
  const std::string directory =
      ::testing::TempDir() + "zarvic_swap_place_" + std::to_string(::getpid());
  std::filesystem::create_directories(directory + "/sub");
  std::filesystem::create_symlink(directory + "/real.fdb", directory + "/link.fdb");
  const struct {
    const char* title;
    std::string server;
    std::string databaseFile;
    bool swapped;
  } cases[] = {
      {"localhost, an absolute path", "localhost", directory + "/main.fdb", true},
      {"127.0.0.1 with a port", "127.0.0.1/3051", directory + "/main.fdb", true},
      {"::1", "[::1]", directory + "/main.fdb", true},
      {"another host", "dbhost", directory + "/main.fdb", false},
      {"an alias", "localhost", "employee", false},
      {"a relative path", "localhost", "data/main.fdb", false},
      {"a directory that is not there", "localhost", directory + "/none/main.fdb", false},
      {"a directory in place of the file", "localhost", directory + "/sub", false},
      {"a symbolic link in place of the file", "localhost", directory + "/link.fdb", false},
  };
  for (const auto& c : cases) {
    TConnectionSettings settings;
    settings.server = c.server;
    settings.databaseFile = c.databaseFile;
    const std::optional<TSwapPlace> place = SwapPlaceOf(settings);
    EXPECT_EQ(place.has_value(), c.swapped) << c.title;
    if (place) {
      EXPECT_EQ(place->directory, directory) << c.title;
      EXPECT_EQ(place->name, "main.fdb") << c.title;
      EXPECT_EQ(place->SwapMark(), directory + "/main.fdb.zarvic-swap") << c.title;
      EXPECT_EQ(place->SideFile("0123456789abcdef"),
                directory + "/main.fdb.zarvic-restore-0123456789abcdef")
          << c.title;
    }
  }
  std::filesystem::remove_all(directory);
}

TEST(FileSystemTest, PathPartsAndRandomTags) {
  EXPECT_EQ(DirectoryPartOf("/srv/db/main.fdb"), "/srv/db");
  EXPECT_EQ(DirectoryPartOf("/main.fdb"), "/");
  EXPECT_EQ(DirectoryPartOf("main.fdb"), "");
  EXPECT_EQ(NamePartOf("/srv/db/main.fdb"), "main.fdb");
  EXPECT_EQ(NamePartOf("main.fdb"), "main.fdb");
  const std::string first = RandomHexDigits(16);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, RandomHexDigits(16));
  EXPECT_EQ(RandomHexDigits(7).size(), 7u);
}

// A system that gives no random digits fails the name instead of giving fewer digits (which
// another run may pick as well); one interrupted draw is drawn again.
TEST(FileSystemTest, RandomTagsFailWhenTheSystemGivesNone) {
  struct TCase {
    const char* title;
    int error;  // the error of the first draw
    std::string message;
  };
  const TCase cases[] = {
      {"no random source", ENOSYS,
       "Zarvic: The system gives no random digits for a new file's name: Function not "
       "implemented."},
      {"a source not ready without waiting", EAGAIN,
       "Zarvic: The system gives no random digits for a new file's name: Resource temporarily "
       "unavailable."},
      {"an interrupted draw", EINTR, ""},
  };
  for (const TCase& c : cases) {
    int draws = 0;
    const zarvic::testing::TSystemFaultGuard fault([&](TSystemCall call, const std::string&) {
      if (call != TSystemCall::kRandom) return 0;
      return ++draws == 1 ? c.error : 0;
    });
    std::string message;
    std::string digits;
    try {
      digits = RandomHexDigits(16);
    } catch (const EFCreateError& error) {
      message = error.Message();
    }
    EXPECT_EQ(message, c.message) << c.title;
    EXPECT_EQ(digits.size(), c.message.empty() ? 16u : 0u) << c.title;
  }
}

// The swap mark is written whole or not at all, and never over one that is there.
TEST(FileSystemTest, ANewFileIsWrittenWholeAndNeverOverAnother) {
  const std::string directory =
      ::testing::TempDir() + "zarvic_new_file_" + std::to_string(::getpid());
  std::filesystem::create_directories(directory);
  const std::string path = directory + "/main.fdb.zarvic-swap";
  const std::string text = "main.fdb.zarvic-restore-0123456789abcdef\ntaken out of service\n";

  EXPECT_EQ(WriteNewFileDurably(path, text), 0);
  EXPECT_EQ(WriteNewFileDurably(path, "other\n"), EEXIST);

  std::ifstream in(path, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, text);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  EXPECT_EQ(WriteNewFileDurably(directory + "/none/mark", text), ENOENT);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace zarvic
