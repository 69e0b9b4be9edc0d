// The data module: the one database connection, its transaction and statement.
#pragma once

#include "config/run_options.h"

namespace zarvic {

class TMainDM {
 public:
  TMainDM() = default;
  TMainDM(const TMainDM&) = delete;
  TMainDM& operator=(const TMainDM&) = delete;
  // Closes a connection that is still open; its active transaction is rolled back, never
  // committed.
  ~TMainDM();

  // Attaches to server:databaseFile and starts the transaction.
  void OpenSession(const TConnectionSettings& settings);
  bool IsConnected() const;
  bool IsTransactionActive() const;
  void CommitTransaction();
  void RollbackTransaction();
  // Rolls back an active transaction, then detaches; no effect when not connected.
  void CloseConnection();
};

}  // namespace zarvic
