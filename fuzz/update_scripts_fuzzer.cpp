// Update scripts: which file names belong to a group, their numbers, their order, and which of
// them a database at a given schema version still needs.
//
// Input: lines cut at LF. The first is the update group, the second the schema version (a
// whole-text integer; 0 when it is none), every further line a file name of the directory.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/run_progress.h"
#include "db/update_scripts.h"
#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "platform/exception.h"
#include "platform/integer_text.h"

namespace zarvic::fuzz {
namespace {

constexpr size_t kMaxNames = 64;

struct TInput {
  std::string group;
  int32_t schemaVersion = 0;
  std::vector<std::string> names;
};

TInput ReadInput(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos || lines.size() > kMaxNames + 2) break;
    start = end + 1;
  }
  TInput input;
  input.group = lines[0];
  if (lines.size() > 1) input.schemaVersion = TryStrToInt(lines[1]).value_or(0);
  for (size_t i = 2; i < lines.size(); ++i) input.names.push_back(lines[i]);
  return input;
}

std::optional<int32_t> NumberOf(const std::string& name, const std::string& group) {
  try {
    return UpdateScriptNumber(name, group);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

std::string ScriptName(const std::string& group, int64_t number) {
  return "updatedb_" + group + std::to_string(number) + ".sql";
}

void CheckMatching(const std::string& name, const std::string& group) {
  const bool matches = MatchesUpdateScript(name, group);
  ZARVIC_FUZZ_CHECK(MatchesUpdateScript(UpperCaseAscii(name), group) == matches);
  ZARVIC_FUZZ_CHECK(MatchesUpdateScript(name, UpperCaseAscii(group)) == matches);
  if (matches) ZARVIC_FUZZ_CHECK(name.size() >= group.size() + 13);
  ZARVIC_FUZZ_CHECK(MatchesUpdateScript("updatedb_" + group + name + ".sql", group));
  ZARVIC_FUZZ_CHECK(MatchesUpdateScript("UPDATEDB_" + group + name + ".SQL", group));
}

// Numbers written the way a developer names the files read back as themselves, and order as
// numbers, not as texts (2 before 10).
void CheckNumbers(const std::string& group, int32_t version) {
  const std::string name = ScriptName(group, version);
  ZARVIC_FUZZ_CHECK(NumberOf(name, group) == version);
  ZARVIC_FUZZ_CHECK(NumberOf(UpperCaseAscii(name), group) == version);
  for (const int64_t other : {int64_t{version} - 1, int64_t{version} + 1, int64_t{version} * 10,
                              int64_t{2}, int64_t{10}}) {
    if (other < INT32_MIN || other > INT32_MAX) continue;
    const std::string otherName = ScriptName(group, other);
    // At a negative schema version no name is left out.
    TRunProgress progress;
    const TTextList ordered = OrderUpdateScripts({otherName, name}, group, -1, progress);
    ZARVIC_FUZZ_CHECK(ordered ==
                      (other < version ? TTextList{otherName, name} : TTextList{name, otherName}));
  }
}

// Names that are not update scripts of the group at all (the directory listing leaves them out)
// are still taken without harm: whatever comes out went in.
void CheckOrderOfAnyNames(const TInput& input) {
  TRunProgress progress;
  TTextList ordered;
  try {
    ordered = OrderUpdateScripts(input.names, input.group, input.schemaVersion, progress);
  } catch (const EConvertError&) {
    return;
  }
  std::vector<std::string> remaining = input.names;
  for (const std::string& name : ordered) {
    const auto at = std::find(remaining.begin(), remaining.end(), name);
    ZARVIC_FUZZ_CHECK(at != remaining.end());
    remaining.erase(at);
  }
}

void CheckOrder(const TInput& input) {
  const std::string& group = input.group;
  const int32_t version = input.schemaVersion;
  std::vector<std::string> names;
  bool allNumbered = true;
  for (const std::string& name : input.names) {
    if (!MatchesUpdateScript(name, group)) continue;
    names.push_back(name);
    allNumbered = allNumbered && NumberOf(name, group).has_value();
  }

  TRunProgress progress;
  progress.StartUpdateScript("", -12345);
  TTextList ordered;
  try {
    ordered = OrderUpdateScripts(names, group, version, progress);
  } catch (const EConvertError&) {
    ZARVIC_FUZZ_CHECK(!allNumbered);
    return;
  }

  if (version < 0) ZARVIC_FUZZ_CHECK(progress.UpdateNumber() == 0);
  if (version >= 0) {
    ZARVIC_FUZZ_CHECK(progress.UpdateNumber() == (version == INT32_MAX ? INT32_MAX : version + 1));
  }

  // Nothing comes out that did not go in, and nothing twice.
  std::vector<std::string> remaining = names;
  for (const std::string& name : ordered) {
    const auto at = std::find(remaining.begin(), remaining.end(), name);
    ZARVIC_FUZZ_CHECK(at != remaining.end());
    remaining.erase(at);
  }
  // What is left out is exactly the plainly numbered scripts the database already has; above
  // all, no script with a higher number is ever skipped.
  for (const std::string& name : names) {
    const auto number = NumberOf(name, group);
    const bool applied =
        number && *number >= 0 && *number <= version &&
        name.substr(9 + group.size(), name.size() - 13 - group.size()) == std::to_string(*number);
    const bool kept = std::find(ordered.begin(), ordered.end(), name) != ordered.end();
    ZARVIC_FUZZ_CHECK(kept != applied);
  }
  // In numeric order.
  if (ordered.size() >= 2) {
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
      const auto a = NumberOf(ordered[i], group);
      const auto b = NumberOf(ordered[i + 1], group);
      ZARVIC_FUZZ_CHECK(a && b && *a <= *b);
    }
  }
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  try {
    const TInput input = ReadInput(AsText(data, size));
    for (const std::string& name : input.names) {
      CheckMatching(name, input.group);
      NumberOf(name, input.group);
    }
    CheckNumbers(input.group, input.schemaVersion);
    CheckOrder(input);
    CheckOrderOfAnyNames(input);
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
