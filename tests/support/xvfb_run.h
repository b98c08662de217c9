// Arguments for a window run under xvfb-run that hold when many runs start
// at once.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// `argv` with argv[0] xvfb-run (any other program is returned unchanged),
// made safe for parallel runs:
// - "-a" searches for a free display from :99 up and gives up after ten
//   taken ones, then runs the program without a server; a run started with
//   many others searches from a display of its own instead ("-n").
// - The server resets when its last client leaves and signals xvfb-run
//   again, which can land in its clean-up and turn a run's exit status into
//   5 with the server left running; "-noreset" keeps it from resetting.
std::vector<std::string> xvfb_run_args(std::vector<std::string> argv);

}  // namespace kvtest
