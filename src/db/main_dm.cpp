#include "db/main_dm.h"

#include "app/errors.h"

namespace zarvic {

TMainDM::~TMainDM() = default;

void TMainDM::OpenSession(const TConnectionSettings&) { RaiseNotBuilt("the database session"); }
bool TMainDM::IsConnected() const { return false; }
bool TMainDM::IsTransactionActive() const { return false; }
void TMainDM::CommitTransaction() { RaiseNotBuilt("the database session"); }
void TMainDM::RollbackTransaction() { RaiseNotBuilt("the database session"); }
void TMainDM::CloseConnection() {}

}  // namespace zarvic
