#include "db/database_facts.h"

#include "app/errors.h"

namespace zarvic {

void ReadDatabaseFacts(TMainDM&, bool, bool, const std::string&, TDatabaseFacts&) {
  RaiseNotBuilt("reading the database facts");
}

}  // namespace zarvic
