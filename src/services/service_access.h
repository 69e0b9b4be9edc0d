// What every use of a service component shares.
#pragma once

#include "config/connection_settings.h"
#include "db/fib_service.h"

namespace zarvic {

// Sets the component's server and its login from the connection settings and attaches. The
// caller holds a TServiceGuard from here on.
void AttachService(TFIBService& service, const TConnectionSettings& settings);

// Reads and drops output lines until the output has ended, so that nothing goes on while the
// server still works on the action.
void DrainServiceOutput(TFIBService& service);

}  // namespace zarvic
