#pragma once

#include <cstdint>

#include "acquisition/deroulement.h"
#include "acquisition/options.h"

// Photogate timing (--chrono): instead of scans at a period, the watched
// digital inputs are read as fast as the bus allows, each port that holds
// one once per pass, and every change of state is a row: its time from time
// zero, the input, the new state. The first pass gives the initial states
// (no row). Time zero is the start, after the start actions, or the pass at
// which the trigger's input made its edge (the --avant edges before it kept
// with negative times). Ends at the count of edges (-n), the duration (-d),
// a signal, or the trigger's timeout. Called by the series once the card is
// set up and the columns named; returns the exit status, the counts in
// d.chrono.
int derouler_chrono(options &o, deroulement &d);

// At a real-time priority a watch that never sleeps would freeze a machine
// with one core: after each tranche of watching it sleeps for a pause, so
// that other work gets a share of the processor. Where the priority was not
// granted, the ordinary scheduler shares it; the watch only yields.
inline constexpr std::int64_t tranche_de_veille_ns = 1'000'000;
inline constexpr std::int64_t pause_temps_reel_ns = 100'000;
