#include "config/settings_file.h"

#include <utility>

#include "config/command_line.h"
#include "config/setting_decoder.h"
#include "platform/program_errors.h"
#include "platform/text_list.h"

namespace zarvic {

TConnectionSettings ReadSettingsFile(const std::string& path, int32_t CipherLevel) {
  const TTextList settings = LoadTextList(path);

  TConnectionSettings conn;
  const std::string storedServer = GetOptionStr(settings, "Server", "");
  conn.server = storedServer.empty() ? "localhost" : storedServer;
  conn.databaseFile = GetOptionStr(settings, "FileName", "");
  std::string storedUser = GetOptionStr(settings, "UserName", "");
  if (storedUser.empty()) storedUser = GetOptionStr(settings, "AdminName", "");
  conn.password = GetOptionStr(settings, "Passwd", "");
  if (conn.databaseFile.empty() || storedUser.empty() || conn.password.empty()) {
    throw EIniFileError("Zarvic: Invalid data in the ini-file.");
  }

  // Enciphered values keep their stored bytes until a phase needs them (DecipherSettings); the
  // bytes are as many as the clear value's, so the checks on empty values hold already.
  conn.password = StoredCipherText(conn.password);
  conn.enciphered.password = true;
  if (CipherLevel >= 1) {
    std::string bytes = StoredCipherText(storedUser);
    // A user name that deciphers to nothing is taken as it stands.
    conn.enciphered.userName = !bytes.empty();
    conn.userName = bytes.empty() ? storedUser : std::move(bytes);
  } else {
    conn.userName = storedUser;
  }
  if (CipherLevel >= 2) {
    conn.databaseFile = StoredCipherText(conn.databaseFile);
    conn.enciphered.databaseFile = true;
    // A file without a server means the local one at every level; only a stored value is
    // enciphered, so the default stays as it is.
    if (!storedServer.empty()) {
      conn.server = StoredCipherText(storedServer);
      conn.enciphered.server = true;
    }
  }
  return conn;
}

}  // namespace zarvic
