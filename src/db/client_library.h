// The Firebird client library, loaded at run time when a phase first needs it, so that runs
// ending before any server work never load it.
#pragma once

#include <ibase.h>

namespace zarvic {

// The entry points Zarvic calls.
struct TClientApi {
  decltype(&isc_attach_database) attach_database;
  decltype(&isc_detach_database) detach_database;
  decltype(&isc_database_info) database_info;
  decltype(&isc_start_multiple) start_multiple;
  decltype(&isc_commit_transaction) commit_transaction;
  decltype(&isc_rollback_transaction) rollback_transaction;
  decltype(&isc_dsql_allocate_statement) dsql_allocate_statement;
  decltype(&isc_dsql_prepare) dsql_prepare;
  decltype(&isc_dsql_describe) dsql_describe;
  decltype(&isc_dsql_describe_bind) dsql_describe_bind;
  decltype(&isc_dsql_sql_info) dsql_sql_info;
  decltype(&isc_dsql_execute) dsql_execute;
  decltype(&isc_dsql_execute2) dsql_execute2;
  decltype(&isc_dsql_execute_immediate) dsql_execute_immediate;
  decltype(&isc_dsql_fetch) dsql_fetch;
  decltype(&isc_dsql_free_statement) dsql_free_statement;
  decltype(&isc_service_attach) service_attach;
  decltype(&isc_service_detach) service_detach;
  decltype(&isc_service_start) service_start;
  decltype(&isc_service_query) service_query;
  decltype(&fb_interpret) interpret;
};

// The loaded library's entry points. The first call loads it, trying each name of the build
// setting ZARVIC_FBCLIENT_NAMES in turn; when none loads, raises Exception naming the files
// and the loader's reason.
const TClientApi& ClientApi();

// True once the library has been loaded in this process.
bool ClientLibraryLoaded();

// True once the library has shut down on a signal it takes for itself (SIGINT, SIGTERM): every
// connection is gone, and nothing can be attached any more in this process.
bool ClientShutDownBySignal();

}  // namespace zarvic
