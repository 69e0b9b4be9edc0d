// Local file names: default extension, expansion against the current directory, existence.
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// Appends the extension (".ini", ".sql", ...) when the last of the characters "." and "/" in
// the name is not a "." or the name holds neither. A name ending in "." keeps it as it is.
std::string AddDefaultExtension(std::string_view name, std::string_view extension);

// The current directory of the process.
std::string CurrentDirectory();

// The name made absolute against the directory (when relative) and normalised lexically:
// empty, "." and ".." parts are removed without looking at the file system.
std::string ExpandFileName(std::string_view name, std::string_view directory);

// True when a directory entry of that path exists; a directory counts.
bool FileExists(const std::string& path);

// Removes the file; a failure (no such file, no right) is ignored.
void DeleteFileQuietly(const std::string& path);

}  // namespace zarvic
