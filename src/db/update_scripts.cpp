#include "db/update_scripts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/exception.h"
#include "platform/integer_text.h"
#include "platform/program_errors.h"

namespace zarvic {

namespace {

constexpr std::string_view kPrefix = "updatedb_";
constexpr std::string_view kExtension = ".sql";

size_t PrefixLength(std::string_view updateGroup) { return kPrefix.size() + updateGroup.size(); }

// The text between "updatedb_" + group and `end`, empty when `end` lies before it.
std::string_view NumberText(std::string_view name, size_t prefixLength, size_t end) {
  if (end <= prefixLength || end > name.size()) return {};
  return name.substr(prefixLength, end - prefixLength);
}

int32_t SortNumber(std::string_view name, std::string_view updateGroup) {
  const size_t dot = name.rfind('.');
  return StrToInt(NumberText(name, PrefixLength(updateGroup),
                             dot == std::string_view::npos ? name.size() : dot));
}

// True for the number texts the removal step builds: "0", or digits without a leading zero.
bool IsPlainDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool MatchesUpdateScript(std::string_view fileName, std::string_view updateGroup) {
  const size_t prefixLength = PrefixLength(updateGroup);
  if (fileName.size() < prefixLength + kExtension.size()) return false;
  return SameTextAscii(fileName.substr(0, kPrefix.size()), kPrefix) &&
         SameTextAscii(fileName.substr(kPrefix.size(), updateGroup.size()), updateGroup) &&
         SameTextAscii(fileName.substr(fileName.size() - kExtension.size()), kExtension);
}

namespace {

// The names of the files (not directories) in the directory that match, in the order the
// directory lists them.
TTextList ListUpdateScripts(const std::string& directory, std::string_view updateGroup) {
  // Closed on every way out, also when a name cannot be stored.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (dir == nullptr) {
    throw EFOpenError("Cannot open file \"" + directory + "\". " + std::strerror(errno));
  }
  TTextList names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!MatchesUpdateScript(name, updateGroup)) continue;
    struct stat info{};
    const std::string path = directory + "/" + std::string(name);
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

TTextList OrderUpdateScripts(TTextList names, std::string_view updateGroup, int32_t schemaVersion,
                             TRunProgress& progress) {
  // Removing the names "updatedb_" + group + n + ".sql" for n from 0 to the schema version is
  // the same as removing every name whose number text is plain decimal and not above it; this
  // way the work does not grow with the schema version.
  const size_t prefixLength = PrefixLength(updateGroup);
  std::erase_if(names, [&](const std::string& name) {
    const std::string_view text = NumberText(name, prefixLength, name.size() - kExtension.size());
    if (!IsPlainDecimal(text) || text.size() > 10) return false;
    return std::stoll(std::string(text)) <= static_cast<int64_t>(schemaVersion);
  });
  // The highest schema version leaves the counter at the highest number rather than wrapping
  // round to a negative one in the error log.
  progress.ExpectUpdateAfter(schemaVersion);

  if (names.size() < 2) return names;
  std::vector<std::pair<int32_t, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) keyed.emplace_back(SortNumber(name, updateGroup), std::move(name));
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  TTextList sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

TTextList SelectUpdateScripts(const std::string& directory, const std::string& updateGroup,
                              int32_t schemaVersion, TRunProgress& progress) {
  return OrderUpdateScripts(ListUpdateScripts(directory, updateGroup), updateGroup, schemaVersion,
                            progress);
}

int32_t UpdateScriptNumber(const std::string& fileName, const std::string& updateGroup) {
  const size_t end = fileName.size() >= 4 ? fileName.size() - 4 : 0;
  return StrToInt(NumberText(fileName, PrefixLength(updateGroup), end));
}

}  // namespace zarvic
