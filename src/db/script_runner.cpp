#include "db/script_runner.h"

#include "app/errors.h"

namespace zarvic {

void RunScriptFile(TMainDM&, const std::string&, TRunProgress&) {
  RaiseNotBuilt("the script executor");
}

}  // namespace zarvic
