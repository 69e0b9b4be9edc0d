// The dry run's output: its lines on standard output, and the first reach of the server.
#pragma once

#include <string>

#include "app/run_phase.h"

namespace zarvic {

// Standard output must be open before the plan attaches anything: a closed one would be the
// number the next connection's socket takes, and the lines would go to the server. Raises
// Exception "Zarvic: The plan could not be written to standard output. REASON" when it is not.
void RequireStandardOutput();

// Writes the line and a line feed at once, unbuffered, so that the lines of the steps before a
// failure are out whatever ends the process; a line that cannot be written raises as above.
void PrintLine(std::string line);

// Attaches to the service manager and detaches, unless a phase before has reached the server:
// where the run would begin at the service manager, a server or login it cannot use fails here.
void ReachServer(TPhaseContext& context);

}  // namespace zarvic
