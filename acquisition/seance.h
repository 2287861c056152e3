#pragma once

#include <cstdint>
#include <string>

#include "acquisition/anneau.h"
#include "acquisition/declencheur.h"
#include "acquisition/deroulement.h"
#include "acquisition/puits.h"

// What the two sources (the periodic scan, the edge watch) share from the
// output's opening to the last line: the writing through the sink, the
// progress line, the trigger's wait with its ring of earlier readings, and
// the messages of a failed write. The sources only read the card and keep
// their clocks.
struct seance {
    const options &o;
    deroulement &d;
    const puits &p;
    const std::uint64_t &lignes;  // the rows counted from time zero (scans or edges)
    const char *singulier;        // "mesure" or "front", for "arrêt après N ..."
    // On a terminal, unless the rows themselves go to it (they would break
    // into the line, and show the progress anyway).
    bool progression;
    bool coupee = false;  // the last write went out cut
    std::string ligne;    // the line being written, its room kept
    std::int64_t derniere_veille = 0;

    seance(const options &o_, deroulement &d_, const puits &p_, const std::uint64_t &lignes_, const char *singulier_);
};

// Opens the output and writes what the sink puts first. Returns the status
// to end with when the run cannot go on (1), or 0; `interrompue` set when
// asked to end before a FIFO's reader came (the run then ends, status 0).
int ouvrir(seance &courante, const char *rien_ecrit, bool &interrompue);

// Erases the progress line if it is shown.
void fin_progression(seance &courante);

// Says the write failed (`apres` follows the reason). Returns 1.
int echec_ecriture(seance &courante, int code, const std::string &apres);

// " ; arrêt après 12 mesures".
std::string arret_apres(const seance &courante);

// Writes courante.ligne as one row, never waiting for the reader (queued when it
// does not read). Returns 0, or 1 once the failure is said.
int ecrire_rang(seance &courante);

// Between two rows: what is queued for a stalled reader goes out as far as
// it takes it now. Returns 0, or 1 once a failure is said.
int pousser(seance &courante);

// The reader went away (its end of the pipe closed): says so, with the
// rows queued for it lost. Returns 1.
int lecteur_disparu(seance &courante);

// Time zero at `instant` (0: a little after now), through the sink. Returns 0 or 1.
int temps_zero(seance &courante, std::int64_t instant);

// While the trigger is awaited: its input's reading at `instant`, at most every
// tenth of a second, for whoever sets the threshold. Returns 0 or 1.
int veille(seance &courante, std::int64_t instant, double valeur);

// The wait allowed for the trigger is over: says so. Returns 1.
int rien_n_a_declenche(seance &courante);

// The column of the trigger's input, or the number of columns when it is
// not recorded.
std::size_t colonne_du_declencheur(const options &reglages);

// The wait for the trigger: which side its input was on, and the readings
// of kind R kept for --avant.
template <class R>
struct attente {
    bool attend;
    suivi_declencheur suivi{};
    anneau<R> avant;
    attente(const options &reglages, const R &modele = R{})
        : attend(reglages.declenche.actif), avant(reglages.declenche.actif ? reglages.avant : 0, modele)
    {
    }
};

// The trigger fired at `instant`: time zero there, then the readings kept, oldest
// first, each put in courante.ligne by `mettre(reading, instant)`. Returns 0 or 1.
template <class R, class F>
int declencher(seance &courante, attente<R> &guet, std::int64_t instant, F mettre)
{
    guet.attend = false;
    courante.d.attente_ns = instant - courante.d.debut;
    if (int statut = temps_zero(courante, instant); statut != 0) return statut;
    for (std::size_t i = 0; i < guet.avant.taille(); ++i) {
        courante.ligne.clear();
        mettre(guet.avant[i], instant);
        if (int statut = ecrire_rang(courante); statut != 0) return statut;
        ++courante.d.avant;
    }
    return 0;
}
