#pragma once

#include "acquisition/options.h"

// A whole series after its command line was accepted: the card initialised
// once, the names read once, then the source (the periodic scan, or the
// edge watch of --chrono) wired to the sink of the chosen format until the
// count, the duration or a signal ends it; the end actions; the summary on
// standard error. Returns the exit status: 0 done (signal included), 1 when
// the card or the output failed.
int executer_serie(options &reglages);
