#pragma once
// One start of the tool runner: the verb of its command line carried out, the exit code returned.
#include <ostream>
#include <span>
#include <string>

namespace pomerel {

// `args` are the runner's arguments without its own name. Refusals, failures and the trace of the hidden
// runs (the command and what it wrote) go to `trace`. The system image is the one TOVREL_SYSTEM_DRIVE
// names; without one nothing is started.
int runToolRunner(std::span<const std::string> args, std::ostream& trace);

} // namespace pomerel
