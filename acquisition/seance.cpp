/*
 * Wraps a running series' writes: opening the output and writing its header, writing rows,
 * flushing, and turning any write failure into one message and a status of 1. The int helpers
 * return 0 or 1, so a loop can return their result as is. Every failure goes through
 * echec_ecriture, which first erases the progress line. The coupee flag is passed to each write
 * and decides whether the message says a line was cut short.
 */
#include "acquisition/seance.h"

#include <cerrno>
#include <unistd.h>

#include "acquisition/echecs.h"
#include "acquisition/nombres.h"
#include "acquisition/sortie.h"

namespace {

// While a trigger is awaited, how often its input's reading is sent.
constexpr std::int64_t intervalle_veille_ns = 100'000'000;

}  // namespace

seance::seance(const options &o_, deroulement &d_, const puits &p_, const std::uint64_t &lignes_,
               const char *singulier_)
    : o(o_), d(d_), p(p_), lignes(lignes_), singulier(singulier_),
      progression(isatty(2) == 1 && !(o_.sortie == "-" && isatty(1) == 1))
{
    // Room for a row of usual width, e.g. 160 bytes for three columns, so appending rarely
    // reallocates.
    ligne.reserve(64 + 32 * o.entrees.size());
}

int ouvrir(seance &courante, const char *rien_ecrit, bool &interrompue)
{
    interrompue = false;
    if (int code = ouvrir_sortie_ou_dire(courante.o, rien_ecrit); code != 0) {
        // Asked to end while no reader had opened the FIFO: the documented
        // ending of an interruption, with nothing recorded.
        if (code != EINTR) return 1;
        interrompue = true;
        return 0;
    }
    courante.ligne.clear();
    courante.p.entete(courante.ligne);
    // A format with no header, JSON, writes nothing at the opening.
    if (courante.ligne.empty()) return 0;
    if (int code = deposer_ligne(courante.ligne, courante.coupee); code != 0)
        return echec_ecriture(courante, code, courante.coupee ? " ; l'en-tête est incomplet" : "");
    return 0;
}

void fin_progression(seance &courante)
{
    // Erased before any message, so the message does not run into the progress line on the
    // terminal.
    if (courante.d.progression_affichee) ecrire_erreurs(effacer_progression);
    courante.d.progression_affichee = false;
}

int echec_ecriture(seance &courante, int code, const std::string &apres)
{
    fin_progression(courante);
    dire_ecriture_impossible(courante.o, code, apres, courante.coupee);
    return 1;
}

std::string arret_apres(const seance &courante)
{
    // One row gives "arrêt après 1 ligne", two or more take the plural "s"; zero keeps the
    // singular too.
    return " ; arrêt après " + std::to_string(courante.lignes) + " " + courante.singulier +
           (courante.lignes > 1 ? "s" : "");
}

int ecrire_rang(seance &courante)
{
    if (int code = deposer_ligne(courante.ligne, courante.coupee); code != 0)
        return echec_ecriture(courante, code, arret_apres(courante));
    return 0;
}

int pousser(seance &courante)
{
    if (int code = pousser_sortie(courante.coupee); code != 0)
        return echec_ecriture(courante, code, arret_apres(courante));
    return 0;
}

int lecteur_disparu(seance &courante)
{
    // The write of what is queued meets the closed pipe, and counts it lost.
    int code = pousser_sortie(courante.coupee);
    // A flush that went through cut nothing, so the message carries no cut-line note; EPIPE stands
    // in when the flush reported no error.
    if (code == 0) courante.coupee = false;
    return echec_ecriture(courante, code != 0 ? code : EPIPE, arret_apres(courante));
}

int temps_zero(seance &courante, std::int64_t instant)
{
    if (int code = atteindre_temps_zero(courante.o, courante.d, courante.p, instant, courante.coupee); code != 0)
        return echec_ecriture(courante, code, courante.coupee ? " ; l'en-tête est incomplet" : "");
    return 0;
}

int veille(seance &courante, std::int64_t instant, double valeur)
{
    // derniere_veille 0 means none sent yet; afterwards a reading is sent only once 100 ms have
    // passed, e.g. readings every 50 ms send every other one.
    if (courante.derniere_veille != 0 && instant - courante.derniere_veille < intervalle_veille_ns) return 0;
    courante.derniere_veille = instant;
    std::string objet;
    // The CSV sink leaves objet empty, so with CSV nothing is written while the trigger is
    // awaited.
    courante.p.veille(objet, instant - courante.d.debut, courante.o.declenche.e, valeur);
    if (objet.empty()) return 0;
    if (int code = deposer_passagere(objet, courante.coupee); code != 0) return echec_ecriture(courante, code, "");
    return 0;
}

int rien_n_a_declenche(seance &courante)
{
    fin_progression(courante);
    std::string duree;
    ajouter_fixe(duree, courante.o.attente_ns, 1'000'000'000, 3, ',');
    echouer(echec_rien_n_a_declenche,
            "rien n'a déclenché en " + duree + " s (déclencheur " + decrire_declencheur(courante.o.declenche, ',') + ")");
    return 1;
}

std::size_t colonne_du_declencheur(const options &reglages)
{
    // Matched by the input's word; entrees.size() when the trigger's input is not a column, which
    // the caller must test before indexing.
    for (std::size_t i = 0; i < reglages.entrees.size(); ++i)
        if (reglages.entrees[i].mot == reglages.declenche.e.mot) return i;
    return reglages.entrees.size();
}
