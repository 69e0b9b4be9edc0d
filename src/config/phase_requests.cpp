#include "config/phase_requests.h"

namespace zarvic {

std::string CompleteBackupName(std::string_view name, std::string_view databaseFile) {
  std::string result(name);
  const size_t dot = name.rfind('.');
  const size_t separator = name.find_last_of("\\/:");
  // A dot before the last separator belongs to a directory: "/my.dir/base" has them at 3 and 7, so
  // ".fbk" is added.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
    result += ".fbk";
  }
  const bool hasDirectory =
      name.find_first_of("\\:") != std::string_view::npos || (!name.empty() && name.front() == '/');
  if (!hasDirectory) {
    const size_t last = databaseFile.find_last_of("\\/:");
    if (last != std::string_view::npos) result.insert(0, databaseFile.substr(0, last + 1));
  }
  return result;
}

std::string_view ServerNamePartOf(std::string_view path) {
  const size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace zarvic
