#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/entrees.h"

// Photogate timing: the changes of state of watched digital inputs, found
// from one word of inputs 0 to 15 per pass (bit n for input n).

// Which ports a pass reads: only those that hold a watched input.
struct ports_surveilles {
    bool entrees_0_7 = false;
    bool entrees_8_15 = false;
};
ports_surveilles ports_a_lire(const std::vector<entree> &entrees);

// The columns whose input changed from `avant` to `apres`, in column order.
void trouver_fronts(const std::vector<entree> &entrees, std::uint16_t avant, std::uint16_t apres,
                    std::vector<std::size_t> &colonnes);

// "temps (s),entree,etat" and a line end.
std::string entete_chrono_csv(char separateur);

// One edge: its time in microseconds, the input word, the new state.
// CSV: "0.123456,eb0,1"; JSON: {"temps":0.123456,"entree":"eb0","etat":1}.
void ligne_chrono_csv(std::string &s, std::int64_t temps_us, const entree &e, int etat, char separateur,
                      char virgule);
void ligne_chrono_json(std::string &s, std::int64_t temps_us, const entree &e, int etat);

struct compte_rendu_chrono {
    std::uint64_t fronts = 0;
    std::int64_t duree_ns = 0;          // from time zero to the end of the watch
    std::uint64_t passages = 0;         // reads of the inputs, the first included
    std::int64_t duree_veille_ns = 0;   // from the first pass to the last
    std::int64_t ecart_maximal_ns = 0;  // the worst time between two passes
    bool interrompue = false;           // ended by a signal
};

// "travonel_acquisition : 100 fronts en 4,950 s ; 812345 passages par
// seconde, écart maximal entre deux passages 0,012 ms" and a line end: the
// rate and the worst gap are the timing's resolution.
std::string ligne_bilan_chrono(const compte_rendu_chrono &c);
