// Where and as whom Zarvic connects, and the deciphering of the values a settings file stores
// enciphered.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zarvic {

// Texts as the server sees them once DecipherSettings has run. Until then a value read from an
// enciphered settings entry holds its stored bytes (as many as the clear value's) and is marked
// in `enciphered`; a command-line value is clear text.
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
  // Until when an attach that finds the server unreachable or not ready is tried again; none:
  // the first failure is final.
  std::optional<std::chrono::steady_clock::time_point> attachDeadline;
};

// Deciphers the values still marked as enciphered, in place, with the run's pass phrase
// (RunPassPhrase). Called only by runs that use the server, so a run without a phase never loads
// the cipher library; when no value is marked, neither the pass phrase file nor the library is
// touched. Raises EPassPhraseError when a pass phrase file is named and cannot serve, and
// Exception when the cipher library cannot be loaded.
void DecipherSettings(TConnectionSettings& connection);

}  // namespace zarvic
