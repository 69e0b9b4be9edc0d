// Reading the options of a run: validation in a fixed order, the run flags, the file names, the
// settings file and the command-line overrides that give the connection settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_list.h"

namespace zarvic {

// Where and as whom Zarvic connects: texts as the server sees them once DecipherSettings has
// run. Until then a value read from an enciphered settings entry holds its stored bytes (as many
// as the clear value's) and is marked in `enciphered`; a command-line value is clear text.
struct TConnectionSettings {
  std::string server;
  std::string databaseFile;  // a path or alias on the server
  std::string userName;
  std::string password;
  struct {
    bool server = false;
    bool databaseFile = false;
    bool userName = false;
    bool password = false;
  } enciphered;
};

// The option values of a run and what follows from them.
struct TRunOptions {
  std::string settingsFile;    // ini, full path once read
  std::string reportFile;      // inf, full path with InfoMode
  std::string updateGroup;     // upd, unchanged
  std::string scriptFile;      // sql, full path with ScriptMode
  std::string backupFile;      // bkp, as the server sees it, not yet completed
  std::string restoreFile;     // res, as the server sees it, not yet completed
  std::string maintainedUser;  // mod or del
  std::string maintainedUserPassword;  // pwd
  int32_t CipherLevel = 1;
  bool UpdateMode = false;
  bool ScriptMode = false;
  bool InfoMode = false;
  bool UserMode = false;
  TConnectionSettings connection;
};

// Reads the options from the option list into `run`, field by field in a fixed order, relative
// file names expanded against `currentDirectory`. The first check that fails raises its error
// (ECmdLineError, EFileMissingError, EIniFileError, or EFOpenError for an unreadable settings
// file); what was set before it stays in `run`, since the error log reports the run flags.
void ReadOptions(const TTextList& options, std::string_view currentDirectory, TRunOptions& run);

// Deciphers the values still marked as enciphered, in place. Called only by runs that use the
// server, so a run without a phase never loads the cipher library. Raises Exception only when
// the cipher library cannot be loaded.
void DecipherSettings(TConnectionSettings& connection);

// Whether the options ask for any phase, that is any work with the server.
bool RunUsesServer(const TRunOptions& run, const TTextList& options);

}  // namespace zarvic
