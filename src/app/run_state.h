// The run driver's one record for a run. Only the driver and the phase sequence's wiring
// (app/run_sequence.cpp) reach into it; each phase is handed the parts it reads and gives back
// what it produces.
#pragma once

#include <cstdint>
#include <memory>

#include "app/progress_sink.h"
#include "config/run_options.h"
#include "db/database_facts.h"
#include "db/run_progress.h"
#include "platform/text_list.h"
#include "services/user_maintenance.h"

namespace zarvic {

struct TRunState {
  TRunPlan plan;            // option values, CipherLevel, run flags, connection settings
  TPhaseRequests requests;  // the service phases' own, resolved from the plan
  TUserLists users;         // the logins phase's, for the report
  TTextList report;         // the server report's lines, for the database report
  TDatabaseFacts facts;     // the connection's, the schema version among them
  TRunProgress progress;    // where the script phase stands, for the error log
  int32_t result = 0;
  // Nobody listens unless the plan asks for progress (-v).
  std::unique_ptr<TProgressSink> progressSink = std::make_unique<TProgressSink>();
};

}  // namespace zarvic
