#pragma once

#include <cstdint>

#include "acquisition/options.h"

// Photogate timing (--chrono): instead of scans at a period, the watched
// digital inputs are read as fast as the bus allows, each port that holds
// one once per pass, and every change of state is a row: its time from time
// zero, the input, the new state. The first pass gives the initial states
// (no row). Ends at the count of edges (-n), the duration (-d) or a signal;
// the summary gives the passes per second and the worst gap between two
// passes. Returns the exit status: 0 done (signal included), 1 when the card
// or the output failed.
int executer_chrono(options &o);

// At a real-time priority a watch that never sleeps would freeze a machine
// with one core: after each tranche of watching it sleeps for a pause, so
// that other work gets a share of the processor. Where the priority was not
// granted, the ordinary scheduler shares it; the watch only yields.
inline constexpr std::int64_t tranche_de_veille_ns = 1'000'000;
inline constexpr std::int64_t pause_temps_reel_ns = 100'000;
