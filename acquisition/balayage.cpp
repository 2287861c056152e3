#include "acquisition/balayage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "acquisition/bilan.h"
#include "acquisition/capteurs_table.h"
#include "acquisition/datation.h"
#include "acquisition/fronts.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/seance.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "driver/entrees_analogiques.h"
#include "driver/lignes_logiques.h"
#include "driver/plan_ports.h"

namespace {

constexpr std::int64_t intervalle_progression_ns = 250'000'000;
constexpr std::int64_t pas_de_veille_ns = 100'000'000;

// One reading, afresh from the card, and the bound of the instant it was
// sampled at: the select write of a conversion, the port read of a digital
// input.
double lire(const entree &e, instant_conversion &q)
{
    switch (e.genre) {
    case genre_entree::ead: {
        std::uint16_t brut = lire_convertisseur_date(e.voie, q);
        if (!e.echelle && !e.polynome.empty()) return valeur_polynome(e.polynome, brut / pas_par_volt);
        if (!e.echelle) return brut / pas_par_volt;
        // In extended precision, rounded once: 100 x 0.512 - 50 gives 1.2,
        // not the 1.2000000000000028 of three double roundings.
        return static_cast<double>(static_cast<long double>(e.a) * brut / static_cast<long double>(pas_par_volt) + e.b);
    }
    case genre_entree::ea: {
        std::uint16_t brut = lire_convertisseur_date(e.voie, q);
        if (!e.echelle) return brut;
        return static_cast<double>(static_cast<long double>(e.a) * brut + e.b);
    }
    case genre_entree::eb: {
        q.avant_ns = maintenant_ns();
        double v = eb(e.voie);
        q.apres_ns = maintenant_ns();
        return v;
    }
    }
    return 0;
}

// Values a conversion or a scale took past what a double holds: written as
// empty fields, and counted so that the summary says it.
void compter_non_finies(compte_rendu &c, const std::vector<double> &valeurs)
{
    for (std::size_t i = 0; i < valeurs.size(); ++i)
        if (!std::isfinite(valeurs[i])) {
            ++c.non_finies;
            if (i < 64) c.colonnes_non_finies |= std::uint64_t{1} << i;
        }
}

double lire(const entree &e)
{
    instant_conversion q;
    return lire(e, q);
}

// A scan kept from before the trigger.
struct scan_garde {
    std::int64_t avant, temps;  // monotonic ns: the bound of its sampling
    bool douteuse;
    std::vector<double> valeurs;
};

instant_ligne instant_de(std::int64_t avant_ns, std::int64_t temps_ns, bool douteuse)
{
    bornes_front b = bornes_en_us(avant_ns, temps_ns);
    return {b.temps_us, b.avant_us, true, douteuse};
}

// The schedule of the scans, fixed before the first.
struct horaire_balayage {
    std::int64_t periode;
    std::int64_t anticipation;
    std::uint64_t creneaux;  // the slots in the duration, 0 without one
    std::int64_t t0;         // the schedule's origin
    std::int64_t limite;     // the end of the wait for the trigger, 0 for none
    std::int64_t limite_douteuse;
};

// How the wait for a slot ended.
enum class fin_attente { creneau, interrompue, expiree, lecteur_parti };

// Writes the progress line (or the trigger's wait) on the terminal.
void montrer_progression(seance &courante, bool attend, std::int64_t t0, std::int64_t maintenant)
{
    ecrire_erreurs(attend ? ligne_attente(maintenant - t0)
                          : ligne_progression(courante.d.c, maintenant - courante.d.t_zero));
    courante.d.progression_affichee = true;
}

// Waits for the slot at `echeance`; on a terminal, wakes a few times a
// second to refresh the progress line, never close to a scan. Returns 0 with
// how the wait ended in `fin`, or the status to end with.
int attendre_creneau(seance &courante, bool attend, const horaire_balayage &horaire, std::int64_t echeance,
                     std::int64_t &derniere_progression, fin_attente &fin)
{
    for (;;) {
        std::int64_t maintenant = maintenant_ns();
        if (horaire.limite != 0 && maintenant >= horaire.limite) {
            fin = fin_attente::expiree;
            return 0;
        }
        if (maintenant >= echeance) {
            fin = fin_attente::creneau;
            return 0;
        }
        if (arret_demande()) {
            fin = fin_attente::interrompue;
            return 0;
        }
        // A reader gone (its process died) would be seen only at the
        // next row, an hour away perhaps: look at each wake.
        if (lecteur_parti()) {
            fin = fin_attente::lecteur_parti;
            return 0;
        }
        // Rows queued for a reader that stalled go out as it reads again.
        if (int statut = pousser(courante); statut != 0) return statut;
        std::int64_t cible = horaire.limite != 0 && horaire.limite < echeance ? horaire.limite : echeance;
        std::int64_t reveil = cible;
        std::int64_t prochaine = derniere_progression + intervalle_progression_ns;
        bool pour_progression = courante.progression && prochaine < cible - 2'000'000;
        if (pour_progression) reveil = std::max(prochaine, maintenant);
        // A signal that lands between the test above and the sleep
        // would wait for the slot, a minute away perhaps: sleep in
        // steps, so that Ctrl-C is seen within one.
        if (reveil - maintenant > pas_de_veille_ns && cible - maintenant > pas_de_veille_ns + 2'000'000)
            reveil = maintenant + pas_de_veille_ns;
        bool dormi = reveil == echeance ? attendre_echeance(echeance, horaire.anticipation) : dormir_jusqu_a(reveil);
        if (!dormi && arret_demande()) {
            fin = fin_attente::interrompue;
            return 0;
        }
        if (pour_progression && maintenant_ns() >= prochaine) {
            derniere_progression = maintenant_ns();
            montrer_progression(courante, attend, horaire.t0, derniere_progression);
        }
    }
}

// The scan: every input read into `valeurs`, `premier` the bound of the
// first input's sampling. Returns whether any input's bound is wider than
// the limit (the scan is then doubtful).
bool lire_scan(const options &reglages, std::int64_t limite_douteuse, std::vector<double> &valeurs,
               instant_conversion &premier)
{
    instant_conversion q;
    bool douteuse = false;
    for (std::size_t i = 0; i < reglages.entrees.size(); ++i) {
        valeurs[i] = lire(reglages.entrees[i], i == 0 ? premier : q);
        const instant_conversion &c_i = i == 0 ? premier : q;
        if (c_i.apres_ns - c_i.avant_ns > limite_douteuse) douteuse = true;
    }
    return douteuse;
}

// Writes one scan as a row, its times from time zero, and counts it.
// Returns 0, or the status to end with.
int ecrire_scan(seance &courante, std::int64_t debut, std::int64_t temps, bool douteuse,
                const std::vector<double> &valeurs)
{
    deroulement &d = courante.d;
    compte_rendu &c = d.c;
    courante.ligne.clear();
    courante.p.ligne(courante.ligne, instant_de(debut - d.t_zero, temps - d.t_zero, douteuse), valeurs.data());
    if (int statut = ecrire_rang(courante); statut != 0) return statut;
    ++c.mesures;
    if (douteuse) ++c.douteuses;
    c.duree_ns = temps - d.t_zero;
    compter_non_finies(c, valeurs);
    return 0;
}

// While waiting for the trigger: the scan either fires it (time zero at
// `temps`, the scans kept written first; `declenche` set) or is kept for
// --avant. Returns 0, or the status to end with.
int guetter_declencheur(seance &courante, attente<scan_garde> &guet, std::size_t colonne_declencheur,
                        std::int64_t debut, std::int64_t temps, bool douteuse, const std::vector<double> &valeurs,
                        bool &declenche)
{
    const options &o = courante.o;
    compte_rendu &c = courante.d.c;
    double v = colonne_declencheur < o.entrees.size() ? valeurs[colonne_declencheur] : lire(o.declenche.e);
    declenche = franchit(o.declenche, guet.suivi, v);
    if (declenche)
        return declencher(courante, guet, temps, [&](const scan_garde &g, std::int64_t t) {
            if (g.douteuse) ++c.douteuses;
            courante.p.ligne(courante.ligne, instant_de(g.avant - t, g.temps - t, g.douteuse), g.valeurs.data());
            compter_non_finies(c, g.valeurs);
        });
    if (scan_garde *g = guet.avant.garder()) {
        g->avant = debut;
        g->temps = temps;
        g->douteuse = douteuse;
        std::copy(valeurs.begin(), valeurs.end(), g->valeurs.begin());
    }
    return veille(courante, debut, v);
}

// The scan due in the slot `prevue`: read, its lateness counted, then
// written, or watched for the trigger (`declenche` set when it fired).
// Returns 0, or the status to end with.
int prendre_scan(seance &courante, attente<scan_garde> &guet, const horaire_balayage &horaire,
                 std::size_t colonne_declencheur, std::int64_t prevue, std::vector<double> &valeurs, bool &declenche)
{
    compte_rendu &c = courante.d.c;
    // The row is dated by the bound of its first input's sampling, its
    // time the end of that bound.
    instant_conversion premier;
    const bool douteuse = lire_scan(courante.o, horaire.limite_douteuse, valeurs, premier);
    const std::int64_t debut = premier.avant_ns, temps = premier.apres_ns;
    std::int64_t retard = debut - prevue;
    if (retard > c.retard_maximal_ns) c.retard_maximal_ns = retard;
    if (en_retard(retard, horaire.periode)) ++c.en_retard;

    bool ecrire = !guet.attend;
    if (guet.attend) {
        int statut = guetter_declencheur(courante, guet, colonne_declencheur, debut, temps, douteuse, valeurs, ecrire);
        if (statut != 0) return statut;
        declenche = ecrire;
    }
    if (!ecrire) return 0;
    return ecrire_scan(courante, debut, temps, douteuse, valeurs);
}

}  // namespace

int derouler_balayage(const options &reglages, deroulement &avancement, const puits &destination)
{
    compte_rendu &c = avancement.c;
    seance s(reglages, avancement, destination, c.mesures, "mesure");
    bool interrompue_avant = false;
    if (int statut = ouvrir(s, "aucune mesure écrite", interrompue_avant); statut != 0 || interrompue_avant) {
        c.interrompue = interrompue_avant;
        return statut;
    }

    horaire_balayage h{};
    h.periode = reglages.periode_ns;
    h.anticipation = anticipation_ns(h.periode);
    h.creneaux = reglages.duree_ns > 0 ? creneaux_dans(reglages.duree_ns, h.periode) : 0;
    c.total = reglages.nombre;
    if (h.creneaux > 0 && (c.total == 0 || h.creneaux < c.total)) c.total = h.creneaux;
    std::vector<double> valeurs(reglages.entrees.size());

    // The trigger's input: its column's reading, or a reading of its own
    // after the columns' when it is not recorded.
    attente<scan_garde> a(reglages, scan_garde{0, 0, false, std::vector<double>(reglages.entrees.size())});
    h.limite_douteuse = limite_douteuse_ns(h.periode);
    c.limite_douteuse_ns = h.limite_douteuse;
    const std::size_t colonne_declencheur = colonne_du_declencheur(reglages);
    avancement.memoire_verrouillee = verrouiller_memoire();

    avancement.debut = maintenant_ns();
    if (!a.attend)
        if (int statut = temps_zero(s, 0); statut != 0) return statut;
    h.t0 = a.attend ? avancement.debut : avancement.t_zero;
    h.limite = a.attend && reglages.attente_ns > 0 ? h.t0 + reglages.attente_ns : 0;
    std::int64_t derniere_progression = h.t0;
    std::uint64_t k = 0, k_zero = 0;
    std::int64_t prevue = h.t0;  // the slot this scan should have had, before any skip
    while (!arret_demande()) {
        if (!a.attend) {
            if (reglages.nombre > 0 && c.mesures >= reglages.nombre) break;
            if (h.creneaux > 0 && k - k_zero >= h.creneaux) break;
        }
        const std::int64_t echeance = h.t0 + static_cast<std::int64_t>(k) * h.periode;
        fin_attente fin = fin_attente::creneau;
        if (int statut = attendre_creneau(s, a.attend, h, echeance, derniere_progression, fin); statut != 0)
            return statut;
        if (fin == fin_attente::interrompue) break;
        if (fin == fin_attente::lecteur_parti) return lecteur_disparu(s);
        if (fin == fin_attente::expiree) {
            avancement.attente_ns = maintenant_ns() - h.t0;
            return rien_n_a_declenche(s);
        }

        bool declenche = false;
        if (int statut = prendre_scan(s, a, h, colonne_declencheur, prevue, valeurs, declenche); statut != 0)
            return statut;
        if (declenche) k_zero = k;

        std::int64_t apres = maintenant_ns();
        if (s.progression && apres - derniere_progression >= intervalle_progression_ns) {
            derniere_progression = apres;
            montrer_progression(s, a.attend, h.t0, apres);
        }
        std::uint64_t suivant = creneau_suivant(k, h.t0, h.periode, apres);
        c.sautees += creneaux_sautes(k, suivant, !a.attend && h.creneaux > 0 ? k_zero + h.creneaux : 0);
        prevue = h.t0 + static_cast<std::int64_t>(k + 1) * h.periode;
        k = suivant;
    }
    if (a.attend) avancement.attente_ns = maintenant_ns() - h.t0;
    fin_progression(s);
    c.interrompue = arret_demande();
    return 0;
}
