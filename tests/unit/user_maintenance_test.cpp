// The login maintenance's own decisions, without a server: the change a request makes given the
// server's user names, and the stamp that marks a changed login.
#include "services/user_maintenance.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "db/fib_errors.h"

namespace zarvic {
namespace {

TEST(ChangeStampTest, LocalTimeInItsFixedForm) {
  std::tm moment{};
  moment.tm_year = 2014 - 1900;
  moment.tm_mon = 10;
  moment.tm_mday = 5;
  moment.tm_hour = 9;
  moment.tm_min = 30;
  moment.tm_sec = 12;
  moment.tm_isdst = -1;
  EXPECT_EQ(ChangeStamp(std::mktime(&moment)), "-141105-093012");
  moment.tm_year = 2000 - 1900;
  moment.tm_hour = 23;
  EXPECT_EQ(ChangeStamp(std::mktime(&moment)), "-001105-233012");
}

TEST(LoginChangeTest, WhatARequestChangesGivenTheServersUsers) {
  const TTextList listed = {"SYSDBA", "AppUser", "OLD USER"};
  const struct {
    const char* title;
    TLoginAction action;
    const char* user;
    TLoginChange change;
  } cases[] = {
      {"no login action", TLoginAction::kNone, "", TLoginChange::kNone},
      {"a new login", TLoginAction::kCreateOrChange, "NEWUSER", TLoginChange::kCreate},
      {"a listed login, letter case ignored", TLoginAction::kCreateOrChange, "APPUSER",
       TLoginChange::kChange},
      {"a listed login whose name holds a blank is changed", TLoginAction::kCreateOrChange,
       "old user", TLoginChange::kChange},
      {"removing a listed login", TLoginAction::kRemove, "appuser", TLoginChange::kRemove},
      {"removing a login the server does not list", TLoginAction::kRemove, "GONE",
       TLoginChange::kNotListed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(PlannedLoginChange({c.action, c.user, "pw"}, listed), c.change);
  }
  // A new login whose name holds a blank is refused as the server would refuse its block.
  try {
    PlannedLoginChange({TLoginAction::kCreateOrChange, "NEW USER", "pw"}, listed);
    ADD_FAILURE() << "a new login with a blank was not refused";
  } catch (const EFIBClientError& error) {
    EXPECT_EQ(error.Message(), "Start Parameters missing or incorrect");
  }
}

}  // namespace
}  // namespace zarvic
