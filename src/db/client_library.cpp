#include "db/client_library.h"

#include <atomic>
#include <clocale>
#include <string>

#include "platform/shared_library.h"

#ifndef ZARVIC_FBCLIENT_NAMES
// The versioned name comes first because the plain one is usually installed only with the
// development files.
#define ZARVIC_FBCLIENT_NAMES "libfbclient.so.2;libfbclient.so"
#endif

namespace zarvic {

namespace {

bool gLoaded = false;
std::atomic<bool> gShutDownBySignal{false};

// Called by the library as it begins to shut down, with why.
int NoteShutdown(const int reason, const int, void*) {
  if (reason == fb_shutrsn_signal) gShutDownBySignal.store(true);
  return 0;
}

std::string LoadFailureText(const std::string& tried, const std::string& reasons) {
  return "Zarvic: the Firebird client library could not be loaded (tried " + tried +
         "): " + reasons;
}

TClientApi Load() {
  // A system without the C.UTF-8 locale keeps "C": names outside ASCII fail there as before.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const TSharedLibrary library(ZARVIC_FBCLIENT_NAMES, "client library", LoadFailureText);
  TClientApi api{};
  library.Bind(api.attach_database, "isc_attach_database");
  library.Bind(api.detach_database, "isc_detach_database");
  library.Bind(api.database_info, "isc_database_info");
  library.Bind(api.start_multiple, "isc_start_multiple");
  library.Bind(api.commit_transaction, "isc_commit_transaction");
  library.Bind(api.rollback_transaction, "isc_rollback_transaction");
  library.Bind(api.dsql_allocate_statement, "isc_dsql_allocate_statement");
  library.Bind(api.dsql_prepare, "isc_dsql_prepare");
  library.Bind(api.dsql_describe, "isc_dsql_describe");
  library.Bind(api.dsql_describe_bind, "isc_dsql_describe_bind");
  library.Bind(api.dsql_sql_info, "isc_dsql_sql_info");
  library.Bind(api.dsql_execute, "isc_dsql_execute");
  library.Bind(api.dsql_execute2, "isc_dsql_execute2");
  library.Bind(api.dsql_execute_immediate, "isc_dsql_execute_immediate");
  library.Bind(api.dsql_fetch, "isc_dsql_fetch");
  library.Bind(api.dsql_free_statement, "isc_dsql_free_statement");
  library.Bind(api.service_attach, "isc_service_attach");
  library.Bind(api.service_detach, "isc_service_detach");
  library.Bind(api.service_start, "isc_service_start");
  library.Bind(api.service_query, "isc_service_query");
  library.Bind(api.interpret, "fb_interpret");
  decltype(&fb_shutdown_callback) shutdownCallback = nullptr;
  library.Bind(shutdownCallback, "fb_shutdown_callback");
  // The library takes SIGINT and SIGTERM for itself: it ends every connection, and each attach
  // after that fails as one to a server shutting down would. Knowing why keeps a wait for the
  // server from going on after the caller asked the run to end.
  ISC_STATUS_ARRAY status;
  shutdownCallback(status, NoteShutdown, fb_shut_preproviders, nullptr);
  gLoaded = true;
  return api;
}

}  // namespace

bool ClientShutDownBySignal() { return gShutDownBySignal.load(); }

// When threads race to the first call, one runs the initialiser and the others wait for it.
const TClientApi& ClientApi() {
  // A failed load raises from the initialiser and is tried again by the next call.
  static const TClientApi api = Load();
  return api;
}

bool ClientLibraryLoaded() { return gLoaded; }

}  // namespace zarvic
