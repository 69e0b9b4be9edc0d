// The pass phrase of enciphered settings values: the build's own, or a machine's own that an
// installation keeps in a file of its own and names in the environment, so that the stored
// values of one machine say nothing on another with the same program.
#pragma once

#include <string>

#include "platform/exception.h"

namespace zarvic {

// The file that ZARVIC_PASSPHRASE_FILE names cannot give the pass phrase.
ZARVIC_DECLARE_ERROR_CLASS(EPassPhraseError, Exception);

// The environment variable that names a pass phrase file.
inline constexpr const char kPassPhraseFileVariable[] = "ZARVIC_PASSPHRASE_FILE";

// The pass phrase to encipher and decipher settings values with: when ZARVIC_PASSPHRASE_FILE is
// set and not empty, the pass phrase file it names (ReadPassPhraseFile), else the build's own
// (BuildPassPhrase). Looks at the environment and the file anew at every call.
std::string RunPassPhrase();

// The first line of the pass phrase file at `path`, without its line end (LF or CR LF); nothing
// else is trimmed. Like a private key, the file must be a regular file of its own (not a symbolic
// link), belong to the user the program runs as (the effective user) or to root, and give group
// and others no access at all (mode & 077 == 0). The checks are made on the opened file, so the
// file read is the file checked. Raises EPassPhraseError "The pass phrase file PATH ...", which
// says what is wrong, when a check fails, when the file cannot be opened or read, or when its
// first line is empty.
std::string ReadPassPhraseFile(const std::string& path);

}  // namespace zarvic
