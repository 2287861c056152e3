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
    ligne.reserve(64 + 32 * o.entrees.size());
}

int ouvrir(seance &s, const char *rien_ecrit, bool &interrompue)
{
    interrompue = false;
    if (int code = ouvrir_sortie_ou_dire(s.o, rien_ecrit); code != 0) {
        // Asked to end while no reader had opened the FIFO: the documented
        // ending of an interruption, with nothing recorded.
        if (code != EINTR) return 1;
        interrompue = true;
        return 0;
    }
    s.ligne.clear();
    s.p.entete(s.ligne);
    if (s.ligne.empty()) return 0;
    if (int code = deposer_ligne(s.ligne, s.coupee); code != 0)
        return echec_ecriture(s, code, s.coupee ? " ; l'en-tête est incomplet" : "");
    return 0;
}

void fin_progression(seance &s)
{
    if (s.d.progression_affichee) ecrire_erreurs(effacer_progression);
    s.d.progression_affichee = false;
}

int echec_ecriture(seance &s, int code, const std::string &apres)
{
    fin_progression(s);
    dire_ecriture_impossible(s.o, code, apres, s.coupee);
    return 1;
}

std::string arret_apres(const seance &s)
{
    return " ; arrêt après " + std::to_string(s.lignes) + " " + s.singulier + (s.lignes > 1 ? "s" : "");
}

int ecrire_rang(seance &s)
{
    if (int code = deposer_ligne(s.ligne, s.coupee); code != 0) return echec_ecriture(s, code, arret_apres(s));
    return 0;
}

int pousser(seance &s)
{
    if (int code = pousser_sortie(s.coupee); code != 0) return echec_ecriture(s, code, arret_apres(s));
    return 0;
}

int lecteur_disparu(seance &s)
{
    // The write of what is queued meets the closed pipe, and counts it lost.
    int code = pousser_sortie(s.coupee);
    if (code == 0) s.coupee = false;
    return echec_ecriture(s, code != 0 ? code : EPIPE, arret_apres(s));
}

int temps_zero(seance &s, std::int64_t t)
{
    if (int code = atteindre_temps_zero(s.o, s.d, s.p, t, s.coupee); code != 0)
        return echec_ecriture(s, code, s.coupee ? " ; l'en-tête est incomplet" : "");
    return 0;
}

int veille(seance &s, std::int64_t t, double valeur)
{
    if (s.derniere_veille != 0 && t - s.derniere_veille < intervalle_veille_ns) return 0;
    s.derniere_veille = t;
    std::string objet;
    s.p.veille(objet, t - s.d.debut, s.o.declenche.e, valeur);
    if (objet.empty()) return 0;
    if (int code = deposer_passagere(objet, s.coupee); code != 0) return echec_ecriture(s, code, "");
    return 0;
}

int rien_n_a_declenche(seance &s)
{
    fin_progression(s);
    std::string duree;
    ajouter_fixe(duree, s.o.attente_ns, 1'000'000'000, 3, ',');
    echouer(echec_rien_n_a_declenche,
            "rien n'a déclenché en " + duree + " s (déclencheur " + decrire_declencheur(s.o.declenche, ',') + ")");
    return 1;
}

std::size_t colonne_du_declencheur(const options &o)
{
    for (std::size_t i = 0; i < o.entrees.size(); ++i)
        if (o.entrees[i].mot == o.declenche.e.mot) return i;
    return o.entrees.size();
}
