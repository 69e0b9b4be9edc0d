// Reading the header statistics lines a restore relies on: the page size of the database it
// replaces, and whether the database it built is online.
#include "services/database_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/backup_restore.h"

namespace zarvic {
namespace {

TDatabaseHeader HeaderOf(const std::vector<std::string>& lines) {
  TDatabaseHeader header;
  for (const std::string& line : lines) TakeHeaderLine(line, header);
  return header;
}

// The lines as the Firebird 3 statistics service prints them, tabs and trailing blank included.
std::vector<std::string> HeaderLines(const std::string& pageSize, const std::string& attributes) {
  return {"",
          "Database \"/srv/db/main.fdb\"",
          "Gstat execution time Tue Dec 15 09:39:48 2026",
          "",
          "Database header page information:",
          "\tFlags\t\t\t0",
          "\tGeneration\t\t10",
          "\tPage size\t\t" + pageSize + " ",
          "\tODS version\t\t12.0",
          "\tAttributes\t\t" + attributes + " ",
          "",
          "    Variable header data:",
          "\t*END*"};
}

TEST(DatabaseHeader, PageSizeAndOnlineStateFromTheStatisticsLines) {
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    std::optional<int32_t> pageSize;
    bool online;
  };
  const TCase cases[] = {
      {"a restored database with forced writes", HeaderLines("8192", "force write"), 8192, true},
      {"no attributes at all", HeaderLines("16384", ""), 16384, true},
      {"read only is still online", HeaderLines("4096", "force write, read only"), 4096, true},
      {"a restore that stopped early", HeaderLines("4096", "single-user maintenance"), 4096, false},
      {"multi-user maintenance", HeaderLines("8192", "force write, multi-user maintenance"), 8192,
       false},
      {"full shutdown", HeaderLines("8192", "full shutdown"), 8192, false},
      {"no page size line", {"\tAttributes\t\tforce write"}, std::nullopt, false},
      {"a page size that is no number", HeaderLines("many", "force write"), std::nullopt, false},
      {"a page size of zero", HeaderLines("0", "force write"), std::nullopt, false},
      {"nothing at all", {}, std::nullopt, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TDatabaseHeader header = HeaderOf(c.lines);
    EXPECT_EQ(header.pageSize, c.pageSize);
    EXPECT_EQ(IsOnline(header), c.online);
  }
}

TEST(DatabaseHeader, ARestoreNeverAsksForSmallerPagesThanTheDatabaseHad) {
  const struct {
    std::optional<int32_t> replaced;
    std::optional<int32_t> backup;
    int32_t asked;
  } cases[] = {
      {std::nullopt, std::nullopt, 4096},
      {1024, std::nullopt, 4096},
      {4096, std::nullopt, 4096},
      {8192, std::nullopt, 8192},
      {16384, std::nullopt, 16384},
      {32768, std::nullopt, 32768},
      // The replaced database cannot be read (none there, or an older on-disk structure):
      // the backup's own page size.
      {std::nullopt, 16384, 16384},
      {std::nullopt, 2048, 4096},
      // Both known: the larger.
      {8192, 16384, 16384},
      {16384, 8192, 16384},
      {4096, 4096, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.replaced ? std::to_string(*c.replaced) : "no database") + " / " +
                 (c.backup ? std::to_string(*c.backup) : "backup not read"));
    EXPECT_EQ(RestorePageSize(c.replaced, c.backup), c.asked);
  }
}

}  // namespace
}  // namespace zarvic
