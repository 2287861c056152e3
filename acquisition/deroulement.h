#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/actions.h"
#include "acquisition/bilan.h"
#include "acquisition/fronts.h"
#include "acquisition/options.h"

struct puits;
struct echec;

// What a run did, for its summary and its end actions: shared by the series
// at a period and by photogate timing, which differ only in how they watch
// the card between time zero and the end.
struct deroulement {
    compte_rendu c;
    compte_rendu_chrono chrono;   // photogate timing's own counts
    bool temps_zero = false;      // reached: there are times to give
    std::int64_t t_zero = 0;      // monotonic ns
    std::int64_t debut = 0;       // when the series (or its wait) began
    std::int64_t attente_ns = 0;  // from the start to the trigger, or to the end without it
    std::uint64_t avant = 0;      // rows written from before the trigger
    std::vector<action_faite> actions;
    std::vector<action_faite> fin;  // the end actions done
    bool progression_affichee = false;
    bool memoire_verrouillee = false;
};

// "la sortie standard" or « FICHIER », for messages.
std::string nom_sortie(const options &reglages);

// Opens the output the rows go to. Returns 0 when it is open; otherwise
// says why and returns the errno: EINTR when asked to end before a FIFO's
// reader came, `rien_ecrit` then saying what was not written.
int ouvrir_sortie_ou_dire(const options &reglages, const char *rien_ecrit);

// Says that the output could not be written: the reason, what follows it
// (`apres`), and whether the last row went out cut.
void dire_ecriture_impossible(const options &reglages, int code, const std::string &apres = "", bool coupee = false);

// The CSV's decimal mark: forced by --decimal, else the locale's; a JSON
// output always has a full stop.
char virgule_de_sortie(const options &reglages);

// Nanoseconds to the nearest microsecond, either sign.
std::int64_t en_us(std::int64_t ns);

// Time zero: the start actions, in order, with their times; then what the
// sink writes there (in JSON the first object, which states them). `t_zero`
// 0 means "a little after now", leaving the first object the time to be
// written before it. Returns 0, or the errno of a failed write of the first
// object (coupee set when part of it went out). May raise the card's
// failure.
int atteindre_temps_zero(const options &reglages, deroulement &avancement, const puits &destination, std::int64_t t_zero,
                         bool &coupee);

// A message on standard error: "travonel_acquisition : " then the text and a
// line end, in one write.
void dire(const std::string &texte);

// A text on standard error as it is, in as few writes as the system allows.
void ecrire_erreurs(const std::string &message);

// The failure of the card, in words a user can act on.
void signaler_echec(const echec &cause);

// "sb0=1": an action as the summary states it.
std::string texte_action(const action &consigne, char virgule);
