#include "config/connection_settings.h"

#include "config/pass_phrase.h"
#include "config/setting_decoder.h"

namespace zarvic {

namespace {

void Decipher(std::string& value, bool& enciphered, std::string_view passPhrase) {
  if (!enciphered) return;
  value = DecipherText(value, passPhrase);
  enciphered = false;
}

}  // namespace

void DecipherSettings(TConnectionSettings& connection) {
  const auto& marked = connection.enciphered;
  if (!marked.server && !marked.databaseFile && !marked.userName && !marked.password) return;
  // Only here is the pass phrase needed, so only here is a pass phrase file read.
  const std::string passPhrase = RunPassPhrase();
  Decipher(connection.server, connection.enciphered.server, passPhrase);
  Decipher(connection.databaseFile, connection.enciphered.databaseFile, passPhrase);
  Decipher(connection.userName, connection.enciphered.userName, passPhrase);
  Decipher(connection.password, connection.enciphered.password, passPhrase);
}

}  // namespace zarvic
