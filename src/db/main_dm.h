// The data module: the one database connection, its transaction and its statement. The phases
// that use the server's service manager hold a TServiceAttachment of their own instead.
#pragma once

#include "config/connection_settings.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace zarvic {

// Points a database component at the settings' server and database file, with their login and
// attach deadline.
void SetUpConnection(TFIBDatabase& database, const TConnectionSettings& settings);

class TMainDM {
 public:
  TMainDM() = default;
  TMainDM(const TMainDM&) = delete;
  TMainDM& operator=(const TMainDM&) = delete;
  // Closes a connection that is still open; its active transaction is rolled back, never
  // committed. Failures are dropped: the process is ending.
  ~TMainDM();

  // Sets up pDB from the connection settings, attaches and starts pTxn. When the transaction
  // cannot start, the failure is raised with pDB still attached: the caller's failure handling
  // (CloseConnection, or the destructor) detaches it.
  void OpenSession(const TConnectionSettings& settings);
  bool IsConnected() const { return pDB.Connected(); }
  bool IsTransactionActive() const { return pTxn.Active(); }
  void CommitTransaction() { pTxn.Commit(); }
  void RollbackTransaction() { pTxn.Rollback(); }
  // Closes pQry, rolls back an active transaction, then detaches; no effect when not
  // connected.
  void CloseConnection();

  // The session's one statement, run in pTxn on pDB, one text at a time: a new text is refused
  // while a result set is open, so Close it first. The reference is valid while the data module
  // lives; the statement runs only while a session is open.
  TFIBQuery& Statement() { return pQry; }

 private:
  // The declaration order matters: pQry refers to pDB and pTxn, so they are made before it and
  // destroyed after it.
  TFIBDatabase pDB;
  TFIBTransaction pTxn{"MainDM.pTxn"};
  TFIBQuery pQry{pDB, pTxn};
};

}  // namespace zarvic
