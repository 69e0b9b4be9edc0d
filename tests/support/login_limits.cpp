/*
 * Builds one table of value sizes, each with the refusal text expected for it, and hands out the
 * rows for one kind of value. An empty refusal marks a size that is sent, and the filter for
 * refused sizes rests on that alone.
 */
#include "support/login_limits.h"

namespace zarvic::testing {
namespace {

std::string TooLong(const char* what, std::size_t size, std::size_t limit) {
  return std::string(what) + " too long: " + std::to_string(size) + " bytes where at most " +
         std::to_string(limit) + " fit.";
}

// Within each value the sizes run downwards and end with the largest one that fits, such as 300,
// 256 and then 255 for the password. LoginLimitCases only filters and never sorts, so a new row
// must go in at its place.
std::vector<TLoginLimitCase> AllCases() {
  std::vector<TLoginLimitCase> cases;
  for (const std::size_t size : {300, 256, 255, 100, 64, 32}) {
    cases.push_back({TLoginValue::kUserName, size, TooLong("User name", size, 31)});
  }
  cases.push_back({TLoginValue::kUserName, 31, ""});
  for (const std::size_t size : {300, 256}) {
    cases.push_back({TLoginValue::kPassword, size, TooLong("Password", size, 255)});
  }
  cases.push_back({TLoginValue::kPassword, 255, ""});
  for (const std::size_t size : {300, 255, 100, 64}) {
    cases.push_back({TLoginValue::kLoginName, size, TooLong("User name", size, 63)});
  }
  cases.push_back({TLoginValue::kLoginName, 63, ""});
  return cases;
}

}  // namespace

std::string TLoginLimitCase::Title() const {
  const char* what = value == TLoginValue::kUserName   ? "user name"
                     : value == TLoginValue::kPassword ? "password"
                                                       : "login name";
  return std::string(what) + " of " + std::to_string(size) + " bytes";
}

std::vector<TLoginLimitCase> LoginLimitCases(TLoginValue value, bool refusedOnly) {
  std::vector<TLoginLimitCase> cases;
  for (const TLoginLimitCase& c : AllCases()) {
    if (c.value == value && (!refusedOnly || !c.refusal.empty())) cases.push_back(c);
  }
  return cases;
}

}  // namespace zarvic::testing
