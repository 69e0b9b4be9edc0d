/*
 * Opens and ends the session in a fixed order: attach, then start the transaction; on the way out
 * statement, transaction, connection.
 */
#include "db/main_dm.h"

#include "platform/exception.h"

namespace zarvic {

TMainDM::~TMainDM() {
  try {
    CloseConnection();
  } catch (const Exception&) {
  }
}

void SetUpConnection(TFIBDatabase& database, const TConnectionSettings& settings) {
  database.DatabaseName = settings.server + ":" + settings.databaseFile;
  database.AttachSettings = {"WIN1250", settings.userName, settings.password};
  database.AttachDeadline = settings.attachDeadline;
}

void TMainDM::OpenSession(const TConnectionSettings& settings) {
  SetUpConnection(pDB, settings);
  pDB.Open();
  pTxn.StartTransaction(pDB);
}

void TMainDM::CloseConnection() {
  if (!pDB.Connected()) return;
  // Whatever fails on the way, the connection goes; the first failure is reported.
  try {
    pQry.FreeHandle();
    if (pTxn.Active()) pTxn.Rollback();
  } catch (const Exception&) {
    // A second failure, from Detach, is dropped here, so the rethrow below still carries the first
    // one, from FreeHandle or Rollback.
    try {
      pDB.Detach();
    } catch (const Exception&) {
    }
    throw;
  }
  pDB.Detach();
}

}  // namespace zarvic
