/*
 * Checks how update scripts are picked by name, freed of those already applied, sorted by number
 * and read from the current directory. Most tests pass plain lists of names, so the rules for
 * matching and ordering are tried without files; the last one creates real files and enters their
 * directory. The ordering also reports through a TRunProgress, which is why each call gets a fresh
 * one.
 */
#include "db/update_scripts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/exception.h"
#include "platform/file_names.h"
#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic {

using testing::ExpectRefusal;
namespace {

TEST(UpdateScriptsTest, NamesOfTheGroup) {
  // ASCII letter case is ignored and anything may stand between the group and ".sql", even
  // nothing, so a match does not promise a number. Bytes above 127 are compared as they are: E4
  // and C4 differ. That name is split into two literals because the digit 1 would otherwise be
  // read as part of the hexadecimal escape.
  struct {
    const char* name;
    const char* group;
    bool matches;
  } cases[] = {
      {"updatedb_K1.sql", "K", true},
      {"UPDATEDB_k3.SQL", "K", true},
      {"updatedb_K.sql", "K", true},
      {"updatedb_KX3.sql", "K", true},
      {"updatedb_K1.sql.bak", "K", false},
      {"updatedb_L1.sql", "K", false},
      {"updatedb_K1.sq", "K", false},
      {"xupdatedb_K1.sql", "K", false},
      {"updatedb_v1.2_7.sql", "v1.2_", true},
      {"updatedb_\xE4"
       "1.sql",
       "\xC4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesUpdateScript(c.name, c.group), c.matches) << c.name;
  }
}

TEST(UpdateScriptsTest, RemovalAndNumericOrder) {
  // Removal goes by the number as written in the name, sorting by its value. That is why K007
  // survives version 7 yet sorts as 7, and $10 (16) comes after 0x0F (15). The expected update
  // number is the version plus one, but not below 0: 10 gives 11 and -5 gives 0.
  struct {
    const char* title;
    TTextList names;
    int32_t schemaVersion;
    TTextList expected;
    int32_t updateNumber;
  } cases[] = {
      {"numeric, not alphabetical",
       {"updatedb_K10.sql", "updatedb_K1.sql", "updatedb_K2.sql"},
       1,
       {"updatedb_K2.sql", "updatedb_K10.sql"},
       2},
      {"nothing due", {"updatedb_K10.sql", "updatedb_K1.sql", "updatedb_K2.sql"}, 10, {}, 11},
      {"letter case of names", {"UPDATEDB_k3.SQL", "updatedb_K4.sql"}, 3, {"updatedb_K4.sql"}, 4},
      {"letter case kept when due", {"UPDATEDB_k3.SQL"}, 2, {"UPDATEDB_k3.SQL"}, 3},
      {"negative version removes nothing",
       {"updatedb_K3.sql", "updatedb_K0.sql", "updatedb_K-2.sql"},
       -5,
       {"updatedb_K-2.sql", "updatedb_K0.sql", "updatedb_K3.sql"},
       0},
      {"K0 removed at version 0",
       {"updatedb_K0.sql", "updatedb_K1.sql"},
       0,
       {"updatedb_K1.sql"},
       1},
      {"leading zeros are not removed",
       {"updatedb_K007.sql", "updatedb_K8.sql"},
       7,
       {"updatedb_K007.sql", "updatedb_K8.sql"},
       8},
      {"hexadecimal numbers sort by value",
       {"updatedb_K$10.sql", "updatedb_K0x0F.sql"},
       -1,
       {"updatedb_K0x0F.sql", "updatedb_K$10.sql"},
       0},
      {"a huge version is no long loop",
       {"updatedb_K2147483647.sql", "updatedb_K5.sql"},
       2147483646,
       {"updatedb_K2147483647.sql"},
       2147483647},
      {"single bad name is not converted here", {"updatedb_KX3.sql"}, 0, {"updatedb_KX3.sql"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TRunProgress progress;
    EXPECT_EQ(OrderUpdateScripts(c.names, "K", c.schemaVersion, progress), c.expected);
    EXPECT_EQ(progress.UpdateNumber(), c.updateNumber);
  }
}

TEST(UpdateScriptsTest, NumbersThatDoNotConvert) {
  // Each list needs two names that survive version 0, since a number is converted when the sort
  // compares it; a single bad name passes, as the test above shows.
  struct {
    TTextList names;
    const char* message;
  } cases[] = {
      {{"updatedb_KX3.sql", "updatedb_K4.sql"}, "'X3' is not a valid integer value"},
      {{"updatedb_K.sql", "updatedb_K4.sql"}, "'' is not a valid integer value"},
      {{"updatedb_K4 .sql", "updatedb_K5.sql"}, "'4 ' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    TRunProgress progress;
    try {
      OrderUpdateScripts(c.names, "K", 0, progress);
      ADD_FAILURE() << "no error for " << c.names[0];
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EConvertError");
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(UpdateScriptsTest, NumberOfARunEntryAndSortOrder) {
  EXPECT_EQ(UpdateScriptNumber("updatedb_K57.sql", "K"), 57);
  // A blank before the digits is accepted, unlike the one after them in "4 " above.
  EXPECT_EQ(UpdateScriptNumber("UPDATEDB_k 3.SQL", "K"), 3);
  ExpectRefusal<EConvertError>([] { UpdateScriptNumber("updatedb_K.sql", "K"); },
                               "'' is not a valid integer value");
  // The sort cuts at the last full stop, the run cuts four characters: they agree on ".sql",
  // also for a group with full stops; 007 sorts as 7, between 6 and 8.
  EXPECT_EQ(UpdateScriptNumber("updatedb_G.1.007.sql", "G.1."), 7);
  TRunProgress progress;
  // Version -1 removes nothing, so the result shows the sort alone.
  EXPECT_EQ(OrderUpdateScripts({"updatedb_G.1.10.sql", "updatedb_G.1.8.sql", "updatedb_G.1.007.sql",
                                "updatedb_G.1.2.sql", "updatedb_G.1.6.sql"},
                               "G.1.", -1, progress),
            (TTextList{"updatedb_G.1.2.sql", "updatedb_G.1.6.sql", "updatedb_G.1.007.sql",
                       "updatedb_G.1.8.sql", "updatedb_G.1.10.sql"}));
}

// Makes a directory the current one for the life of the object, as an installer starts zarvic
// in its own.
class TCurrentDirectory {
 public:
  // The old directory is read in the initializer, before chdir changes it. If chdir fails, the
  // test is marked as failed but the object still exists and its destructor goes back to the old
  // directory.
  explicit TCurrentDirectory(const std::string& path) : previous_(CurrentDirectory()) {
    EXPECT_EQ(::chdir(path.c_str()), 0) << path;
  }
  // A copy would have a destructor of its own and could switch the directory back while the first
  // object is still in use.
  TCurrentDirectory(const TCurrentDirectory&) = delete;
  TCurrentDirectory& operator=(const TCurrentDirectory&) = delete;
  ~TCurrentDirectory() { EXPECT_EQ(::chdir(previous_.c_str()), 0) << previous_; }

 private:
  std::string previous_;
};

// Two of the five entries are due. The name with a leading full stop, the directory and the script
// of group L drop out, and the names found keep their letter case.
TEST(UpdateScriptsTest, SelectionListsTheFilesOfTheCurrentDirectory) {
  testing::TWorkDir dir;
  dir.WriteFile("updatedb_K1.sql", "");
  dir.WriteFile("UPDATEDB_k2.SQL", "");
  dir.WriteFile(".updatedb_K3.sql", "");
  dir.WriteFile("updatedb_K4.sql/inner.sql", "");  // a directory of that name
  dir.WriteFile("updatedb_L5.sql", "");
  // Declared after dir and so destroyed before it: the process has left the directory by the time
  // dir's own destructor runs. The current directory belongs to the whole process, not to this
  // test.
  const TCurrentDirectory inDir(dir.Path());
  TRunProgress progress;
  EXPECT_EQ(SelectUpdateScripts(".", "K", 0, progress),
            (TTextList{"updatedb_K1.sql", "UPDATEDB_k2.SQL"}));
}

}  // namespace
}  // namespace zarvic
