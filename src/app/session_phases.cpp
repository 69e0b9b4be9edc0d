// The database session of the run's later phases: the connection (with the database facts when
// the update or the report needs them), and its end.
#include "app/phases.h"
#include "app/run_steps.h"
#include "db/database_facts.h"
#include "services/database_swap.h"

namespace zarvic {

TDatabaseFacts Connect(TPhaseTools& tools, const TConnectionSettings& settings,
                       const TFactsRequest& factsWanted, bool databaseReplaced) {
  TDatabaseFacts facts;
  const bool readFacts = factsWanted.update || factsWanted.info;
  Step(tools.listener, "connect", readFacts ? "and read the database facts" : "", [&] {
    if (tools.dryRun) {
      // A restore from a named backup file replaces the database: what is there now says
      // nothing about the run's later steps.
      if (databaseReplaced) return;
    } else {
      // A restore stopped during its swap may have left the database out of service.
      MendInterruptedSwap(settings);
    }
    tools.MainDM.OpenSession(settings);
    if (readFacts) {
      ReadDatabaseFacts(tools.MainDM, factsWanted.update, factsWanted.info, settings.userName,
                        facts);
    }
  });
  return facts;
}

void Disconnect(TPhaseTools& tools) { tools.MainDM.CloseConnection(); }

}  // namespace zarvic
