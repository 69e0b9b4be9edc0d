#include "services/user_maintenance.h"

#include "app/errors.h"

namespace zarvic {

void RunUserMaintenance(const TTextList&, const TRunOptions&, TUserLists&) {
  RaiseNotBuilt("the server user maintenance");
}

}  // namespace zarvic
