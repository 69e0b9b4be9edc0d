/*
 * Builds absolute names by text alone and asks the system just for the current directory,
 * existence and removal; ExpandFileName takes its directory as an argument and does not read the
 * current one itself.
 */
#include "platform/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/exception.h"

namespace zarvic {

std::string AddDefaultExtension(std::string_view name, std::string_view extension) {
  // Searching for both characters at once keeps a dot in a directory name from counting:
  // "v1.2/app" with ".ini" gives "v1.2/app.ini", while "app.sql" stays as it is.
  size_t last = name.find_last_of("./");
  std::string result(name);
  if (last == std::string_view::npos || name[last] != '.') result += extension;
  return result;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // ERANGE means that the path does not fit, so the buffer doubles and the call is repeated;
    // another error ends the loop.
    if (errno != ERANGE) {
      throw Exception(std::string("Cannot read the current directory. ") + std::strerror(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExpandFileName(std::string_view name, std::string_view directory) {
  std::string full;
  if (!name.empty() && name.front() == '/') {
    full = name;
  } else {
    full.reserve(directory.size() + 1 + name.size());
    full += directory;
    full += '/';
    full += name;
  }
  // The parts are views into full, which must not change until the result is built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = (slash == std::string_view::npos) ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (auto part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? std::string("/") : result;
}

bool FileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

void DeleteFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zarvic
