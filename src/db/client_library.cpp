#include "db/client_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/exception.h"

#ifndef ZARVIC_FBCLIENT_NAMES
#define ZARVIC_FBCLIENT_NAMES "libfbclient.so.2;libfbclient.so"
#endif

namespace zarvic {

namespace {

bool gLoaded = false;

void* Resolve(void* library, const char* name, const std::string& file) {
  void* entry = ::dlsym(library, name);
  if (entry == nullptr) {
    throw Exception("Zarvic: the client library \"" + file + "\" has no entry point " + name +
                    ".");
  }
  return entry;
}

template <typename T>
void Bind(T& slot, void* library, const char* name, const std::string& file) {
  slot = reinterpret_cast<T>(Resolve(library, name, file));
}

TClientApi Load() {
  const std::string names = ZARVIC_FBCLIENT_NAMES;
  std::string reasons;
  std::string tried;
  void* library = nullptr;
  std::string file;
  for (size_t start = 0; start <= names.size() && library == nullptr;) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    file = names.substr(start, end - start);
    start = end + 1;
    if (file.empty()) continue;
    library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      tried += (tried.empty() ? "\"" : ", \"") + file + "\"";
      reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : "unknown reason");
    }
  }
  if (library == nullptr) {
    throw Exception("Zarvic: the Firebird client library could not be loaded (tried " + tried +
                    "): " + reasons);
  }
  TClientApi api{};
  Bind(api.attach_database, library, "isc_attach_database", file);
  Bind(api.detach_database, library, "isc_detach_database", file);
  Bind(api.database_info, library, "isc_database_info", file);
  Bind(api.start_multiple, library, "isc_start_multiple", file);
  Bind(api.commit_transaction, library, "isc_commit_transaction", file);
  Bind(api.rollback_transaction, library, "isc_rollback_transaction", file);
  Bind(api.dsql_allocate_statement, library, "isc_dsql_allocate_statement", file);
  Bind(api.dsql_prepare, library, "isc_dsql_prepare", file);
  Bind(api.dsql_describe, library, "isc_dsql_describe", file);
  Bind(api.dsql_describe_bind, library, "isc_dsql_describe_bind", file);
  Bind(api.dsql_sql_info, library, "isc_dsql_sql_info", file);
  Bind(api.dsql_execute, library, "isc_dsql_execute", file);
  Bind(api.dsql_execute2, library, "isc_dsql_execute2", file);
  Bind(api.dsql_execute_immediate, library, "isc_dsql_execute_immediate", file);
  Bind(api.dsql_fetch, library, "isc_dsql_fetch", file);
  Bind(api.dsql_free_statement, library, "isc_dsql_free_statement", file);
  Bind(api.service_attach, library, "isc_service_attach", file);
  Bind(api.service_detach, library, "isc_service_detach", file);
  Bind(api.service_start, library, "isc_service_start", file);
  Bind(api.service_query, library, "isc_service_query", file);
  Bind(api.interpret, library, "fb_interpret", file);
  gLoaded = true;
  return api;
}

}  // namespace

const TClientApi& ClientApi() {
  // A failed load raises from the initialiser and is tried again by the next call.
  static const TClientApi api = Load();
  return api;
}

bool ClientLibraryLoaded() { return gLoaded; }

}  // namespace zarvic
