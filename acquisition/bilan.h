#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a series tells its user on standard error, in French.

struct compte_rendu {
    std::uint64_t mesures = 0;
    std::uint64_t total = 0;          // scans planned, 0 when open-ended
    std::int64_t duree_ns = 0;        // from the start to the last scan
    std::uint64_t en_retard = 0;
    std::int64_t retard_maximal_ns = 0;
    std::uint64_t sautees = 0;        // slots skipped after a stall
    std::uint64_t douteuses = 0;      // rows written whose sampling bound is too wide
    std::int64_t limite_douteuse_ns = 0;  // that width, for the summary
    bool interrompue = false;         // ended by SIGINT, SIGTERM or SIGHUP
    std::uint64_t non_finies = 0;     // values written as empty fields: a conversion or scale overflowed
    std::uint64_t colonnes_non_finies = 0;  // bit i: column i had one
};

// "travonel_acquisition : attention : 3 valeurs hors de ce qu'un réel tient
// (ead1), écrites vides : leur conversion ou leur échelle déborde" and a line
// end. `colonnes`: the columns' words, comma-separated.
std::string ligne_non_finies(std::uint64_t non_finies, const std::string &colonnes);

// An output written by the series and when, from time zero.
struct action;
struct action_faite {
    std::string texte;    // "sb0=1"
    std::int64_t temps_ns;
    bool date = true;     // false when there was no time zero (nothing fired)
    const action *a = nullptr;  // what was written, for the JSON summary
};

// "travonel_acquisition : 100 mesures en 0,990 s ; 0 en retard (retard
// maximal 0,052 ms)" and a line end; then the skipped slots and the
// doubtful rows ("2 mesures douteuses (datées à plus de 1,000 ms près)")
// when there are any.
std::string ligne_bilan(const compte_rendu &compte);

// "travonel_acquisition : déclencheur ead1 montant à 0,5 V : déclenché
// après 1,234 s d'attente ; 10 mesures d'avant" or "... : rien n'a déclenché
// en 3,000 s", and a line end.
// With `fronts` (photogate timing), what was kept from before are edges.
std::string ligne_declencheur(const std::string &description, bool declenche, std::int64_t attente_ns,
                              std::uint64_t avant, bool fronts = false);

// "travonel_acquisition : actions au temps zéro : sb0=1 à -0,000004 s" (or
// "actions de fin"), and a line end; nothing when there is none.
std::string ligne_actions(const char *quand, const std::vector<action_faite> &actions);

// "travonel_acquisition : 1234 lignes perdues : le lecteur de la sortie ne
// les a pas prises et le tampon de 4096 octets était plein", and a line end.
std::string ligne_perdues(std::uint64_t perdues, std::uint64_t tampon);

// Which scheduling the run had, so that its lateness and gaps can be judged:
// "priorité temps réel (FIFO 1), mémoire verrouillée" or "priorité ordinaire".
std::string ligne_priorite(bool temps_reel, int niveau, bool memoire_verrouillee);

// The progress line for a terminal: a carriage return, the text, and the
// end of the terminal line cleared, no line end.
std::string ligne_progression(const compte_rendu &compte, std::int64_t ecoule_ns);

// The same while a trigger is awaited: "\ren attente du déclenchement,
// 3,2 s" and the end of the line cleared.
std::string ligne_attente(std::int64_t ecoule_ns);

// What erases the progress line.
inline constexpr const char *effacer_progression = "\r\033[K";
