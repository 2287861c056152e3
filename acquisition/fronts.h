#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/angles_morts.h"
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

// "temps (s),entree,etat,incertitude (s)" and a line end.
std::string entete_chrono_csv(char separateur);

// An edge's time is that of the first pass that saw the new state (the
// clock read just after that pass's read); `avant` that of the last pass
// that still saw the old state (the clock read just before its read). The
// edge happened in (avant, temps], whatever stalled the program between a
// clock read and a port read.
struct bornes_front {
    std::int64_t temps_us;
    std::int64_t avant_us;
};

// The bounds to the microsecond, widened outwards (temps up, avant down),
// so that rounding never narrows them; from nanoseconds since time zero.
bornes_front bornes_en_us(std::int64_t avant_ns, std::int64_t temps_ns);

// One edge: its bounds, the input word, the new state.
// CSV: "0.123456,eb0,1,0.000002" (the last field is temps - avant);
// JSON: {"temps":0.123456,"avant":0.123454,"entree":"eb0","etat":1}.
void ligne_chrono_csv(std::string &ligne, bornes_front bornes, const entree &entree_lue, int etat, char separateur,
                      char virgule);
void ligne_chrono_json(std::string &ligne, bornes_front bornes, const entree &entree_lue, int etat);

struct compte_rendu_chrono {
    std::uint64_t fronts = 0;
    std::int64_t duree_ns = 0;          // from time zero to the end of the watch
    std::uint64_t passages = 0;         // reads of the inputs, the first included
    std::int64_t duree_veille_ns = 0;   // from the first pass to the last
    std::int64_t ecart_maximal_ns = 0;  // the worst time between two passes: the widest bound an edge could get
    std::int64_t incertitude_maximale_ns = -1;  // the widest bound of an edge written; -1: none written
    bool interrompue = false;           // ended by a signal
    std::int64_t resolution_demandee_ns = 0;  // --resolution, 0 when not given
    angles_morts aveugle;               // from time zero on
    // Ended because no edge came within --attente-front of the last one:
    // the count (-n) was not reached.
    bool inachevee = false;
    std::int64_t attente_front_ns = 0;  // the bound that applied; 0: none
};

// The resolution the watch gave: the mean time between two passes, from the
// first pass to the last.
std::int64_t resolution_obtenue_ns(const compte_rendu_chrono &compte);

// The progress line for a terminal: "\r12 fronts, 3,2 s" (or "en attente du
// déclenchement, 3,2 s") and the end of the terminal line cleared.
std::string ligne_progression_chrono(std::uint64_t fronts, bool en_attente, std::int64_t ecoule_ns);

// "travonel_acquisition : 100 fronts en 4,950 s ; 812345 passages par
// seconde, écart maximal entre deux passages 0,012 ms" and a line end: the
// rate and the worst gap are the timing's resolution. Then the widest
// bound of an edge written and, with --resolution, the resolution asked
// beside the one obtained (the mean time between two passes).
std::string ligne_bilan_chrono(const compte_rendu_chrono &compte);

// "aucun front en 10,000 s après le dernier : arrêt après 2 fronts sur 4",
// for a watch that ended for lack of an edge (`demandes`: -n).
std::string phrase_inachevee(const compte_rendu_chrono &compte, std::uint64_t demandes);
