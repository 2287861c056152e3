#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Photogate timing: the stretches in which the watch did not look at the
// inputs. A cut (or any pulse) that began and ended between two reads is
// never seen; the time between two reads is at most the clock before the
// earlier read to the clock after the later one. A stretch longer than the
// threshold is one where a cut the experiment could hold may have escaped.
struct angle_mort {
    std::int64_t debut_ns = 0;  // from time zero: the clock before the last read that looked
    std::int64_t duree_ns = 0;  // to the clock after the next read
};

struct angles_morts {
    std::int64_t seuil_ns = 0;  // shorter stretches are the watch's ordinary pace
    std::uint64_t nombre = 0;   // all the stretches longer than the threshold
    std::int64_t cumul_ns = 0;  // their total length
    // The longest ones (in memory bounded whatever the run's length), in
    // no order; `gardes` of them are set.
    static constexpr std::size_t capacite = 8;
    std::array<angle_mort, capacite> plus_longs{};
    std::size_t gardes = 0;
    // The last stretch counted, and where it is kept (capacite: not kept).
    // A stall between a pass's clock read and its port read makes two
    // successive stretches overlap: they are one, their union.
    angle_mort dernier{};
    std::size_t indice_dernier = capacite;
};

// A cut shorter than this is rare in a school lab (a 1 cm ball at 10 m/s):
// a watch that never looked away longer saw every cut that long.
inline constexpr std::int64_t plus_courte_coupure_ns = 1'000'000;

// The threshold for a watch at `resolution_ns` (0: as fast as the bus
// allows): the shortest cut, or two passes of the resolution asked (a pass
// late by less is the resolution's own).
std::int64_t seuil_angle_mort_ns(std::int64_t resolution_ns);

// Counts a stretch from `debut_ns` lasting `duree_ns` when it is longer
// than the threshold (stretches given in order of time; one that overlaps
// the last counted extends it), and keeps it if it is among the longest.
void noter_angle_mort(angles_morts &aveugle, std::int64_t debut_ns, std::int64_t duree_ns);

// The longest stretches kept, in order of time.
std::size_t angles_morts_dans_l_ordre(const angles_morts &aveugle,
                                      std::array<angle_mort, angles_morts::capacite> &sortie);

// "travonel_acquisition : l'enregistreur n'a pas regardé les entrées
// pendant 95,123 ms à 0,430 s : une coupure plus courte a pu échapper" (with
// the count when there were several, the longest said) and a line end;
// nothing when there was none.
std::string ligne_angles_morts(const angles_morts &aveugle);
