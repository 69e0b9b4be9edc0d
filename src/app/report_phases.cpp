// The information report: its server lines (saved at once when no database file is given), then
// its database lines, saved.
#include <memory>
#include <string>

#include "app/dry_run.h"
#include "app/phases.h"
#include "app/run_steps.h"
#include "services/info_report.h"

namespace zarvic {

TTextList ReportServer(TPhaseTools& tools, const TConnectionSettings& settings,
                       const TReportRequest& request, const TUserLists& users, bool serverOnly) {
  TTextList report;
  // Without a database file the report ends here, saved with the server lines alone.
  const std::string detail =
      serverOnly ? "(server lines) to " + request.reportFile : "(server lines)";
  Step(tools.listener, "report", detail, [&] {
    if (!tools.dryRun) return AddServerInformation(settings, request, users, serverOnly, report);
    // The report's lines are read as the run writes them; the dry run names the file for both
    // parts of it.
    tools.dryRun->ReachServer(settings);
    tools.dryRun->Print("report: " + request.reportFile);
  });
  return report;
}

void ReportDatabase(TPhaseTools& tools, const TReportRequest& request, const TDatabaseFacts& facts,
                    TTextList report) {
  if (tools.dryRun) return;  // its line came with the server part
  Step(tools.listener, "report", "(database lines) to " + request.reportFile,
       [&] { AddDatabaseLinesAndSave(request, facts, report); });
}

}  // namespace zarvic
