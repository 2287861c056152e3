#pragma once

#include <cstdint>

#include "acquisition/deroulement.h"
#include "acquisition/options.h"

struct puits;

// Photogate timing (--chrono): instead of scans at a period, the watched
// digital inputs are read as fast as the bus allows, each port that holds
// one once per pass, and every change of state is a row: its time from time
// zero, the input, the new state. The first pass gives the initial states
// (no row). Time zero is the start, after the start actions, or the pass at
// which the trigger's input made its edge (the --avant edges before it kept
// with negative times). Ends at the count of edges (-n), the duration (-d),
// a signal, the trigger's timeout, or when no edge came within
// --attente-front of the last (avancement.chrono.inachevee). Called by the series once the card is
// set up and the columns named, each edge handed to the sink; returns the
// exit status, the counts in avancement.chrono.
int derouler_chrono(const options &reglages, deroulement &avancement, const puits &destination);

// At a real-time priority a watch that never sleeps would freeze a machine
// with one core, and the kernel would throttle it (5 % of each second kept
// for the rest, taken in one block: a gap of 50 ms). After each tranche of
// watching it sleeps for a pause: short and often, so that an edge rarely
// falls in one and is then late by little. With one core the desktop needs
// its share there; with several, the others carry it and the pause only
// keeps the watch's own core below the throttle. Where the priority was not
// granted, the ordinary scheduler shares the processor; the watch only
// yields.
struct partage_processeur {
    int coeurs;            // at most this many cores online
    std::int64_t tranche_ns;
    std::int64_t pause_ns;
};
inline constexpr partage_processeur partages[] = {
    {1, 1'000'000, 200'000},          // 17 % of the core left to the rest
    {1 << 30, 1'000'000, 100'000},    // 9 % of the watch's core
};
const partage_processeur &partage_pour(int coeurs);
