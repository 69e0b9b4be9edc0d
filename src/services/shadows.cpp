/*
 * Carries a database's shadows over a restore: reads their definitions from the system tables,
 * words them for a message, and creates them again later. The definitions pass between these steps
 * as plain TShadow values, so they must be read while the database that has them can still be
 * opened. Reading and creating each use a connection and a transaction of their own. Creating
 * first deletes the old shadow files through this machine's file system, so the recorded paths
 * must mean the same here as on the server.
 */
#include "services/shadows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/connection.h"
#include "db/fib_errors.h"
#include "db/main_dm.h"
#include "db/query_rows.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace zarvic {

namespace {

// RDB$FILE_FLAGS of a shadow's files.
constexpr int32_t kFileManual = 4;
constexpr int32_t kFileConditional = 16;

// The file names as bytes: the connection's character set is NONE and the names are read as
// OCTETS, so that no letter is converted on either way.
const char* const kShadowFilesQuery =
    "select rdb$shadow_number, cast(rdb$file_name as varchar(255) character set octets), "
    "coalesce(rdb$file_flags, 0), coalesce(rdb$file_start, 0), coalesce(rdb$file_length, 0) "
    "from rdb$files where rdb$shadow_number > 0 "
    "order by rdb$shadow_number, rdb$file_sequence";

// The character set is assigned after SetUpConnection so that it overrides whatever that call left
// there.
void SetUpBytesConnection(TFIBDatabase& database, const TConnectionSettings& settings) {
  SetUpConnection(database, settings);
  database.AttachSettings.characterSet = "NONE";
}

// Doubles inner quotes so that a file name stays one SQL literal: a'b becomes 'a''b'.
std::string QuotedText(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

std::vector<TShadow> ReadShadows(const TConnectionSettings& settings) {
  TFIBDatabase database;
  SetUpBytesConnection(database, settings);
  database.Open();
  TFIBTransaction transaction("Shadows.pTxn");
  transaction.StartTransaction(database);
  std::vector<TShadow> shadows;
  {
    // The inner block ends the query's life before its transaction is rolled back.
    TFIBQuery query(database, transaction);
    ForEachRow(query, kShadowFilesQuery, [&](const TFIBQuery& row) {
      const int32_t number = row.Field(0).AsInteger();
      const int32_t flags = row.Field(2).AsInteger();
      // Rows come ordered by shadow number, so comparing with the last entry is enough to group
      // files. The flags are taken from a shadow's first row; 20, for example, sets both manual
      // (4) and conditional (16).
      if (shadows.empty() || shadows.back().number != number) {
        shadows.push_back(
            {number, (flags & kFileManual) != 0, (flags & kFileConditional) != 0, {}});
      }
      shadows.back().files.push_back(
          {row.Field(1).AsText(), row.Field(3).AsInteger(), row.Field(4).AsInteger()});
      return true;
    });
  }
  transaction.Rollback();
  database.Detach();
  return shadows;
}

// The first file follows the options without the word FILE, and its start is never written. Files
// a (length 1000) and b (start 1001, length 0) of shadow 1 give: CREATE SHADOW 1 'a' LENGTH 1000
// FILE 'b' STARTING AT 1001.
std::string CreateShadowStatement(const TShadow& shadow) {
  std::string sql = "CREATE SHADOW " + std::to_string(shadow.number);
  if (shadow.manual) sql += " MANUAL";
  if (shadow.conditional) sql += " CONDITIONAL";
  bool first = true;
  for (const TShadowFile& file : shadow.files) {
    sql += first ? " " : " FILE ";
    sql += QuotedText(file.fileName);
    if (!first && file.start > 0) sql += " STARTING AT " + std::to_string(file.start);
    if (file.length > 0) sql += " LENGTH " + std::to_string(file.length);
    first = false;
  }
  return sql;
}

std::string ShadowsText(const std::vector<TShadow>& shadows) {
  std::string text;
  for (const TShadow& shadow : shadows) {
    if (!text.empty()) text += ", ";
    text += "shadow " + std::to_string(shadow.number) + " in ";
    for (size_t i = 0; i < shadow.files.size(); ++i) {
      text += (i == 0 ? "" : " and ") + shadow.files[i].fileName;
    }
  }
  return text;
}

void DefineShadowsAgain(const TConnectionSettings& settings, const std::vector<TShadow>& shadows) {
  for (const TShadow& shadow : shadows) {
    for (const TShadowFile& file : shadow.files) {
      struct stat status{};
      // lstat does not follow a symbolic link, so a link, a directory or a missing file is passed
      // over and only a regular file is deleted.
      if (::lstat(file.fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      // A file that vanished since the lstat counts as removed. Any other failure throws before
      // the database is opened, with no shadow defined yet but earlier files already gone.
      if (::unlink(file.fileName.c_str()) != 0 && errno != ENOENT) {
        throw EFIBClientError(
            "Zarvic: The shadow file " + file.fileName +
            " of the replaced database cannot be removed: " + std::strerror(errno));
      }
    }
  }
  TFIBDatabase database;
  SetUpBytesConnection(database, settings);
  database.Open();
  TFIBTransaction transaction("Shadows.pTxn");
  transaction.StartTransaction(database);
  {
    TFIBQuery query(database, transaction);
    for (const TShadow& shadow : shadows) {
      query.SetText(CreateShadowStatement(shadow));
      query.ExecQuery();
    }
  }
  // One commit covers the statements of all the shadows.
  transaction.Commit();
  database.Detach();
}

}  // namespace zarvic
