// The command line: the text formed from argv, the splitter that turns it into the option list,
// and the lookups that read the option list (and the settings file, which has the same form).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_list.h"

namespace zarvic {

// Byte values that begin an option name.
using TSwitchSet = std::bitset<256>;

// The set the run driver passes: only "-".
TSwitchSet DefaultSwitchSet();

// The command-line text of a process started with these arguments: argv[0] and each argument,
// each preceded by one space. An empty argument goes in as "", an argument holding a space and
// no double quote is quoted (only the text after the first "=" of an option such as
// -sql=/my dir/fix.sql), and an argument that holds a double quote goes in unchanged.
std::string CommandLineFromArgv(int argc, const char* const* argv);

// Splits the command-line text into name=value entries appended to the list, then deletes the
// list's first entry (the program path). Rejects nothing, except that a text yielding no entry
// at all raises EStringListError "List index out of bounds (0)".
void SplitCmdLine(TTextList& list, const TSwitchSet& switches, std::string_view commandLine);

// True when an entry's name (its text before the first "=") equals the name, ASCII letters
// folded. Names are never trimmed; the first matching entry is the only one seen.
bool HasOption(const TTextList& list, std::string_view name);

// The text after the first "=" of the first matching entry, or the default.
std::string GetOptionStr(const TTextList& list, std::string_view name,
                         std::string_view defaultValue);

// The first matching entry's value read as a whole-text integer, or the default when no entry
// matches or the value is not a valid integer.
int32_t GetOptionInt(const TTextList& list, std::string_view name, int32_t defaultValue);

}  // namespace zarvic
