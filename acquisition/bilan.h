#pragma once

#include <cstdint>
#include <string>

// What a series tells its user on standard error, in French.

struct compte_rendu {
    std::uint64_t mesures = 0;
    std::uint64_t total = 0;          // scans planned, 0 when open-ended
    std::int64_t duree_ns = 0;        // from the start to the last scan
    std::uint64_t en_retard = 0;
    std::int64_t retard_maximal_ns = 0;
    std::uint64_t sautees = 0;        // slots skipped after a stall
    bool interrompue = false;         // ended by SIGINT or SIGTERM
};

// "travonel_acquisition : 100 mesures en 0,990 s ; 0 en retard (retard
// maximal 0,052 ms)" and a line end.
std::string ligne_bilan(const compte_rendu &c);

// The progress line for a terminal: a carriage return, the text, and the
// end of the terminal line cleared, no line end.
std::string ligne_progression(const compte_rendu &c, std::int64_t ecoule_ns);

// What erases the progress line.
inline constexpr const char *effacer_progression = "\r\033[K";
