#pragma once

#include <cstdint>
#include <vector>

#include "acquisition/entrees.h"

// The schedule of a series: scan k is due at t0 + k * period on the
// monotonic clock, so that no error accumulates from one scan to the next.

std::int64_t maintenant_ns();

// Sleeps until the monotonic clock reads `echeance` (absolute, so a wake-up
// late by some microseconds does not shift the following scans). False when
// a signal cut the sleep short.
bool dormir_jusqu_a(std::int64_t echeance);

// Sleeps until `anticipation` before `echeance`, then watches the clock for
// the rest: the wake-up latency of a sleep (tens of microseconds, more in a
// virtual machine) then falls before the slot instead of into the scan's
// lateness. False when a signal cut the sleep short.
bool attendre_echeance(std::int64_t echeance, std::int64_t anticipation);

// How long before a slot attendre_echeance stops sleeping: 200 µs, at most a
// tenth of the period (the CPU spent watching stays small).
inline std::int64_t anticipation_ns(std::int64_t periode_ns)
{
    return periode_ns / 10 < 200'000 ? periode_ns / 10 : 200'000;
}

// Asks for the lowest real-time priority (SCHED_FIFO), so that other work on
// the machine does not delay a scan. Granted only where the system allows it
// (root, the capability cap_sys_nice that the package gives the recorder's
// file, or an rtprio limit); otherwise the series runs at its ordinary
// priority. Asked first thing, before the capabilities are dropped: it reads
// nothing a user controls. Children do not inherit it. True when granted.
bool demander_temps_reel();

// The priority the process has now: SCHED_FIFO and its level, or the
// ordinary scheduler and the nice value.
struct priorite_obtenue {
    bool temps_reel;
    int niveau;
};
priorite_obtenue priorite_actuelle();

// Locks the memory mapped so far (mlockall), so that no page fault delays a
// scan; allowed to root or within the memory-lock limit. False when refused,
// which changes nothing else.
bool verrouiller_memoire();

// What one 1 ms pause of a conversion costs on this machine: the median of
// a few such sleeps (the system's wake-up latency comes on top of the 1 ms).
// Touches no port.
std::int64_t mesurer_pause_ns();

// How late a short sleep wakes on this machine: the median of a few
// overshoots of a 10 µs sleep, at least 1 µs. Below about twice this, a
// pause is better watched on the clock than slept.
std::int64_t mesurer_retard_reveil_ns();

// The shortest period at which a scan of these inputs can keep its
// schedule: per analog input the pause (`pause_ns`, at least 1 ms) and three
// port accesses, per digital input one access, plus the row's own costs.
std::int64_t periode_minimale_ns(const std::vector<entree> &entrees, std::int64_t pause_ns);

// Estimated costs behind periode_minimale_ns: a port access on the ISA bus
// takes about a microsecond, a traced one on the simulated card a few; the
// clock reads and the row's write some tens.
inline constexpr std::int64_t cout_acces_port_ns = 5'000;
inline constexpr std::int64_t cout_ligne_ns = 30'000;

// The slot of the next scan after scan k. Normally k + 1; when the system
// stalled so long that slot k + 1 is already a whole period past, the slots
// missed are skipped (the series keeps its phase rather than rushing to
// catch up): returns the latest slot already due at `maintenant`.
std::uint64_t creneau_suivant(std::uint64_t creneau, std::int64_t t0, std::int64_t periode,
                              std::int64_t maintenant);

// The slots skipped between scan k and the next one, `suivant`. A run of a
// fixed duration ends at slot `fin` (0: no end): a stall across its end
// skips only the slots before it, the later ones were never the run's.
std::uint64_t creneaux_sautes(std::uint64_t creneau, std::uint64_t suivant, std::uint64_t fin);

// A scan counts as late when it starts more than a tenth of the period after
// its slot.
inline bool en_retard(std::int64_t retard_ns, std::int64_t periode_ns) { return retard_ns * 10 > periode_ns; }

// The number of slots that fall within a duration: k * period < duree.
std::uint64_t creneaux_dans(std::int64_t duree_ns, std::int64_t periode_ns);
