// The transaction (pTxn): write, nowait, rec_version, read_committed. Its handle is zeroed once
// released; a transaction still active when its owner dies is rolled back, never committed.
#pragma once

#include <ibase.h>

#include <string>

#include "db/connection.h"

namespace zarvic {

class TFIBTransaction {
 public:
  // `name` is how errors name the component, e.g. "MainDM.pTxn".
  explicit TFIBTransaction(std::string name) : name_(std::move(name)) {}
  TFIBTransaction(const TFIBTransaction&) = delete;
  TFIBTransaction& operator=(const TFIBTransaction&) = delete;
  ~TFIBTransaction();

  // No effect when active.
  void StartTransaction(TFIBDatabase& database);
  // Both end the transaction; both fail with EFIBClientError when it is not active.
  void Commit();
  void Rollback();
  bool Active() const { return handle_ != 0; }
  isc_tr_handle* Handle() { return &handle_; }
  // Raises "NAME :Transaction is not active." when not active.
  void CheckActive() const;

 private:
  std::string name_;
  isc_tr_handle handle_ = 0;
};

}  // namespace zarvic
