/*
 * Turns the run plan into an ordered list of phases and adapts each phase function to one common
 * signature. Phases exchange results only through the run state: the users go to the server
 * report, its lines to the database report, and the facts to the database report and the scripts.
 * A phase that is left out leaves its field as it was.
 */
#include "app/run_sequence.h"

namespace zarvic {

namespace {

// What each phase reads from the run's record, and where what it gives back is kept.
void Logins(TPhaseTools& tools, TRunState& state) {
  state.users = MaintainLogins(tools, state.plan.connection, state.requests.logins);
}

template <bool serverOnly>
void ServerReport(TPhaseTools& tools, TRunState& state) {
  state.report =
      ReportServer(tools, state.plan.connection, state.requests.report, state.users, serverOnly);
}

void Backup(TPhaseTools& tools, TRunState& state) {
  BackUpDatabase(tools, state.plan.connection, state.requests.backup);
}

void Restore(TPhaseTools& tools, TRunState& state) {
  RestoreDatabase(tools, state.plan.connection, state.requests.restore);
}

template <bool readFacts>
void Connection(TPhaseTools& tools, TRunState& state) {
  const TFactsRequest wanted =
      readFacts ? TFactsRequest{state.plan.UpdateMode, state.plan.InfoMode} : TFactsRequest{};
  state.facts = Connect(tools, state.plan.connection, wanted, state.requests.restore.fromNamedFile);
}

void DatabaseReport(TPhaseTools& tools, TRunState& state) {
  // The lines are moved out, so nothing later may read state.report.
  ReportDatabase(tools, state.requests.report, state.facts, std::move(state.report));
}

void Scripts(TPhaseTools& tools, TRunState& state) {
  state.result =
      RunScripts(tools, state.plan.connection, state.requests.scripts, state.facts, state.progress);
}

void EndOfConnection(TPhaseTools& tools, TRunState&) { Disconnect(tools); }

}  // namespace

std::vector<TPhase> PhaseSequence(const TRunPlan& plan) {
  std::vector<TPhase> phases;
  if (plan.UserMode) phases.emplace_back("logins", Logins);
  if (plan.InfoMode) {
    // Without a database file a run has no phase after the report (the options allow none),
    // which holds the server lines alone.
    if (plan.connection.databaseFile.empty()) {
      phases.emplace_back("server report, saved", ServerReport<true>);
      return phases;
    }
    phases.emplace_back("server report", ServerReport<false>);
  }
  if (!plan.backupFile.empty()) phases.emplace_back("backup", Backup);
  if (plan.restoreSource != TRestoreSource::kNone) phases.emplace_back("restore", Restore);
  // A plan with only logins, backup or restore ends here, without connect or disconnect.
  if (!plan.UpdateMode && !plan.ScriptMode && !plan.InfoMode) return phases;

  // ScriptMode alone gives connect, scripts, disconnect; adding InfoMode reads the facts and puts
  // the database report before the scripts.
  if (plan.UpdateMode || plan.InfoMode) {
    phases.emplace_back("connect, facts", Connection<true>);
  } else {
    phases.emplace_back("connect", Connection<false>);
  }
  if (plan.InfoMode) phases.emplace_back("database report", DatabaseReport);
  if (plan.UpdateMode || plan.ScriptMode) phases.emplace_back("scripts", Scripts);
  // The script phase closes after each file it runs; this close serves a report alone, a dry run
  // or an empty update list.
  phases.emplace_back("disconnect", EndOfConnection);
  return phases;
}

// Asks the sequence itself, so the two cannot disagree.
bool RunUsesServer(const TRunPlan& plan) { return !PhaseSequence(plan).empty(); }

}  // namespace zarvic
