#include "services/info_report.h"

#include "app/errors.h"

namespace zarvic {

bool AddServerInformation(const TTextList&, const TRunOptions&, const TUserLists&, TTextList&) {
  RaiseNotBuilt("the information report");
}

void AddDatabaseLinesAndSave(const TRunOptions&, const TDatabaseFacts&, TTextList&) {
  RaiseNotBuilt("the information report");
}

}  // namespace zarvic
