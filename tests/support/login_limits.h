// The login values that tests try against Zarvic's limits, in one table for every test that tries
// them. An attach carries the user name and the password (a user name of 32 bytes or more brings
// a Firebird 3.0.11 server down on any attach, and each value travels with one length byte); a
// login to create, change or remove has a name that no server takes longer than 63 bytes. Each
// row says what Zarvic does with a value of that size: refuses it with its own message before
// anything is sent, or sends it, and the server answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarvic::testing {

enum class TLoginValue {
  kUserName,   // -usr, in every attach
  kPassword,   // -pas, in every attach
  kLoginName,  // -mod or -del
};

struct TLoginLimitCase {
  TLoginValue value;
  std::size_t size;
  std::string refusal;  // Zarvic's message (class EFIBClientError); empty when the value is sent

  // "user name of 300 bytes", "password of 255 bytes", "login name of 64 bytes".
  std::string Title() const;
};

// The rows for one value, longest first; with `refusedOnly`, only those that Zarvic refuses (so
// the last is the shortest value it refuses).
std::vector<TLoginLimitCase> LoginLimitCases(TLoginValue value, bool refusedOnly = false);

}  // namespace zarvic::testing
