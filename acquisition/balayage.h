#pragma once

#include "acquisition/deroulement.h"
#include "acquisition/options.h"

struct puits;

// The periodic scan: every input read at each slot of an absolute schedule
// (a stall skips slots, never shifts the ones after), from the output's
// opening to the count, the duration, a signal or the trigger's failed
// wait, each scan handed to the sink. Returns the status.
int derouler_balayage(const options &reglages, deroulement &avancement, const puits &destination);
