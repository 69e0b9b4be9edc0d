// The shadows of a database that a restore beside it replaces. A shadow is a copy of the
// database that the server keeps up to date in files of its own (RDB$FILES). The server's
// restore defines the backup's shadows again and creates their files, which fails beside a live
// database: its shadow's file is there ("open O_CREAT ... File exists"). So a restore beside such
// a database is built without shadows, and once the new database is in place, the replaced
// database's shadow files (nobody's any more) are removed and its shadows defined again on the
// new database as they were, which makes their files anew from it. (A restore in place needs none
// of this: the server drops the old database with its shadow files first, then restores the
// backup's shadows.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/connection_settings.h"

namespace zarvic {

// One file of a shadow, as RDB$FILES holds it.
struct TShadowFile {
  std::string fileName;  // as the server sees it
  int32_t start = 0;     // the first page in this file (0 for the first file)
  int32_t length = 0;    // pages, 0 when not limited
};

// One shadow: its number, its kind and its files in order.
struct TShadow {
  int32_t number = 0;
  bool manual = false;       // MANUAL: the database stops when the shadow fails, instead of
                             // going on without it
  bool conditional = false;  // CONDITIONAL: a new shadow is made when this one takes over
  std::vector<TShadowFile> files;
};

// The shadows of the settings' database, read through a connection of its own that is closed
// again before this returns. Raises the server's error when the database cannot be attached or
// read.
std::vector<TShadow> ReadShadows(const TConnectionSettings& settings);

// The statement that defines `shadow` again ("CREATE SHADOW 1 'F' ..."), its file names quoted.
std::string CreateShadowStatement(const TShadow& shadow);

// A line for the run's listener naming the shadows and their files ("shadow 1 in /srv/db/a.shd").
std::string ShadowsText(const std::vector<TShadow>& shadows);

// Defines `shadows` again on the settings' database (the new one, in place): removes each of
// their files that is a regular file (the replaced database's, which is gone) and runs
// CreateShadowStatement for each shadow, committed. Raises the server's error, or EFIBClientError
// "Zarvic: The shadow file F of the replaced database cannot be removed: REASON", when that
// fails; the restored database is in place either way.
void DefineShadowsAgain(const TConnectionSettings& settings, const std::vector<TShadow>& shadows);

}  // namespace zarvic
