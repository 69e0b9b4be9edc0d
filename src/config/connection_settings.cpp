#include "config/connection_settings.h"

#include "config/setting_decoder.h"

namespace zarvic {

namespace {

void Decipher(std::string& value, bool& enciphered) {
  if (!enciphered) return;
  value = DecipherText(value);
  enciphered = false;
}

}  // namespace

void DecipherSettings(TConnectionSettings& connection) {
  Decipher(connection.server, connection.enciphered.server);
  Decipher(connection.databaseFile, connection.enciphered.databaseFile);
  Decipher(connection.userName, connection.enciphered.userName);
  Decipher(connection.password, connection.enciphered.password);
}

}  // namespace zarvic
