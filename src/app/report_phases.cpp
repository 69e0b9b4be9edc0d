// The information report: its server lines (saved at once when no database file is given), then
// its database lines, saved.
#include <memory>
#include <string>

#include "app/plan_output.h"
#include "app/run_sequence.h"
#include "app/run_steps.h"
#include "services/info_report.h"

namespace zarvic {

namespace {

class TServerReportPhase final : public TPhase {
 public:
  explicit TServerReportPhase(bool complete) : complete_(complete) {}
  std::string_view Name() const override {
    return complete_ ? "server report, saved" : "server report";
  }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TReportRequest& request = state.requests.report;
    // Without a database file the report ends here, saved with the server lines alone.
    const std::string detail =
        complete_ ? "(server lines) to " + request.reportFile : "(server lines)";
    Step(state, "report", detail, [&] {
      AddServerInformation(state.plan.connection, request, state.users, complete_, state.report);
    });
  }
  void Plan(TPhaseContext& context) const override {
    ReachServer(context);
    PrintLine("report: " + context.state.requests.report.reportFile);
  }

 private:
  bool complete_;
};

class TDatabaseReportPhase final : public TPhase {
 public:
  std::string_view Name() const override { return "database report"; }
  void Run(TPhaseContext& context) const override {
    TRunState& state = context.state;
    const TReportRequest& request = state.requests.report;
    Step(state, "report", "(database lines) to " + request.reportFile,
         [&] { AddDatabaseLinesAndSave(request, state.facts, state.report); });
  }
  void Plan(TPhaseContext&) const override {}  // its line came with the server part
};

}  // namespace

std::unique_ptr<TPhase> ServerReportPhase(bool complete) {
  return std::make_unique<TServerReportPhase>(complete);
}

std::unique_ptr<TPhase> DatabaseReportPhase() { return std::make_unique<TDatabaseReportPhase>(); }

}  // namespace zarvic
