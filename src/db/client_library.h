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
//
// Before that first load the process's character classes (LC_CTYPE) become C.UTF-8, for good:
// the library converts the name of every database it attaches between the character set of
// LC_CTYPE and UTF-8, on its way to the server, and fixes that character set at its first
// conversion. Zarvic takes every path as bytes in UTF-8 (its settings file, its command line),
// so the conversion is then the identity for them; in the "C" locale a program starts in it knew
// ASCII alone. Nothing of Zarvic's own depends on LC_CTYPE (its texts are bytes, its letter case
// ASCII's: platform/ascii_text.h).
const TClientApi& ClientApi();

// True once the library has been loaded in this process.
bool ClientLibraryLoaded();

// True once the library has shut down on a signal it takes for itself (SIGINT, SIGTERM): every
// connection is gone, and nothing can be attached any more in this process.
bool ClientShutDownBySignal();

}  // namespace zarvic
