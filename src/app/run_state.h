// The run driver's one record for a run.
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
  TUserLists users;
  TTextList report;
  TDatabaseFacts facts;  // the schema version among them
  TTextList runList;
  TRunProgress progress;
  int32_t result = 0;
  // Nobody listens unless the plan asks for progress (-v).
  std::unique_ptr<TProgressSink> progressSink = std::make_unique<TProgressSink>();
};

}  // namespace zarvic
