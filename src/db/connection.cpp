/*
 * Manages one database attachment: Open builds the login block, attaches with retries and asks for
 * the dialect, and a nonzero handle_ is what counts as connected from then on. Detach and the
 * destructor share one release path and differ in what becomes of an error.
 */
#include "db/connection.h"

#include "db/client_library.h"
#include "db/fib_errors.h"
#include "db/handle_release.h"
#include "db/info_replies.h"

namespace zarvic {

namespace {

void DetachDatabase(ISC_STATUS* status, isc_db_handle* handle) {
  ClientApi().detach_database(status, handle);
}

}  // namespace

TFIBDatabase::~TFIBDatabase() { ReleaseHandle(handle_, DetachDatabase, TReleaseErrors::kDrop); }

void TFIBDatabase::Open() {
  if (Connected()) return;
  const TParameterBlock block = DatabaseAttachBlock(AttachSettings);
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  // The attach call takes the length as a short, so 32767 is the largest value the cast below can
  // carry.
  if (DatabaseName.size() > 0x7FFF) {
    RefuseTooLong("Database name", DatabaseName.size(), 0x7FFF);
  }
  AttachWhileUnavailable(AttachDeadline, [&](ISC_STATUS* attemptStatus) {
    api.attach_database(attemptStatus, static_cast<short>(DatabaseName.size()),
                        DatabaseName.c_str(), &handle_, static_cast<short>(block.Length()),
                        block.Data());
    // The next attempt must start from a zero handle, and Connected must stay false if this was
    // the last one.
    if (HasError(attemptStatus)) handle_ = 0;
  });

  // The database's own dialect lowers the connection's.
  const char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char reply[64] = {};
  api.database_info(status, &handle_, sizeof items, items, sizeof reply,
                    reinterpret_cast<char*>(reply));
  if (HasError(status)) {
    Detach();
    CheckStatus(status);
  }
  const unsigned short reported = ParseDialectReply(reply);
  dialect_ = reported < SQL_DIALECT_V6 ? reported : SQL_DIALECT_V6;
}

void TFIBDatabase::Detach() {
  // The handle is gone whatever the server answered; the error still goes to the caller.
  ReleaseHandle(handle_, DetachDatabase, TReleaseErrors::kRaise);
}

}  // namespace zarvic
