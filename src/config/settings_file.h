// The settings file a deployment writes: the connection settings as "name=value" lines, read
// with the option lookups (names in any letter case, in any section, the first line of a name
// the only one seen, names and values never trimmed).
#pragma once

#include <cstdint>
#include <string>

#include "config/connection_settings.h"

namespace zarvic {

// Reads the settings file at `path` (a full path): Server (the local server "localhost" when it
// is missing or empty), FileName, UserName (AdminName when UserName is missing or empty) and
// Passwd. The password is always stored enciphered; the user name too at CipherLevel 1 and
// above (one that deciphers to nothing is taken as it stands), the server and the file name too
// at CipherLevel 2 and above. Enciphered values come back with their stored bytes, marked, for
// DecipherSettings; a missing server's default is never marked.
// Raises EFOpenError when the file cannot be read, and EIniFileError "Zarvic: Invalid data in the
// ini-file." when FileName, the user name or Passwd is missing or empty.
TConnectionSettings ReadSettingsFile(const std::string& path, int32_t CipherLevel);

}  // namespace zarvic
