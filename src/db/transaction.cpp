/*
 * Opens and ends one database transaction through the client library, with handle_ as the record
 * of whether it is active. StartTransaction fills the handle, and Commit and Rollback require it
 * and zero it after success.
 */
#include "db/transaction.h"

#include "db/client_library.h"
#include "db/fib_errors.h"
#include "db/handle_release.h"

namespace zarvic {

namespace {

void RollBack(ISC_STATUS* status, isc_tr_handle* handle) {
  ClientApi().rollback_transaction(status, handle);
}

}  // namespace

// A transaction still active when its owner dies is rolled back, never committed.
TFIBTransaction::~TFIBTransaction() { ReleaseHandle(handle_, RollBack, TReleaseErrors::kDrop); }

void TFIBTransaction::CheckActive() const {
  if (!Active()) throw EFIBClientError(name_ + " :Transaction is not active.");
}

void TFIBTransaction::StartTransaction(TFIBDatabase& database) {
  if (Active()) return;
  static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_rec_version,
                              isc_tpb_read_committed};
  struct {
    isc_db_handle* database;
    long tpbLength;
    const char* tpb;
  } teb = {database.Handle(), static_cast<long>(sizeof kTpb), kTpb};
  ISC_STATUS_ARRAY status;
  ClientApi().start_multiple(status, &handle_, 1, &teb);
  // Zeroed before CheckStatus can throw, so a failed start leaves Active() false and
  // StartTransaction can be tried again.
  if (HasError(status)) handle_ = 0;
  CheckStatus(status);
}

void TFIBTransaction::Commit() {
  CheckActive();
  ISC_STATUS_ARRAY status;
  ClientApi().commit_transaction(status, &handle_);
  CheckStatus(status);
  // Skipped when CheckStatus throws, so a failed commit does not clear the handle here and a
  // rollback can still follow.
  handle_ = 0;
}

void TFIBTransaction::Rollback() {
  CheckActive();
  ISC_STATUS_ARRAY status;
  ClientApi().rollback_transaction(status, &handle_);
  CheckStatus(status);
  handle_ = 0;
}

}  // namespace zarvic
