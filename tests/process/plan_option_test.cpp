// The dry run (-plan) for the runs that need no server: a plan without a step prints nothing and
// ends with 0, and a plan whose options are refused fails as the run would, with the usual log
// and nothing printed. (The plans that read the server are tested against it.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

const std::vector<std::string> kConnection = {"-node=127.0.0.1", "-usr=SYSDBA", "-pas=unused"};

TEST(PlanOptionProcessTest, APlanWithoutAStepPrintsNothing) {
  for (const auto& plan : {"-plan", "-PLAN=no"}) {
    SCOPED_TRACE(plan);
    TWorkDir dir;
    const TRunResult run = RunZarvic(dir, Concat(kConnection, {plan, "-dbf="}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.logExists);
    EXPECT_EQ(run.stdoutText, "");
  }
}

TEST(PlanOptionProcessTest, RefusedOptionsFailAsTheRunWould) {
  const std::vector<std::vector<std::string>> cases = {
      Concat(kConnection, {"-mod"}),
      Concat(kConnection, {"-upd=K", "-sql=fix"}),
      {"-ini=missing", "-upd=K"},
      Concat(kConnection, {"-upd=K", "-dbf="}),
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TWorkDir dir;
    const TRunResult usual = RunZarvic(dir, args);
    ASSERT_EQ(usual.exitStatus, 255);
    const TRunResult plan = RunZarvic(dir, Concat({"-plan"}, args));
    EXPECT_EQ(plan.exitStatus, 255);
    EXPECT_EQ(plan.logLines, usual.logLines);
    EXPECT_EQ(plan.stdoutText, "");  // RunZarvic fails the test on any output as well
  }
}

}  // namespace
}  // namespace zarvic::testing
