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

}  // namespace

int derouler_balayage(const options &o, deroulement &d, const puits &p)
{
    compte_rendu &c = d.c;
    seance s(o, d, p, c.mesures, "mesure");
    bool interrompue_avant = false;
    if (int statut = ouvrir(s, "aucune mesure écrite", interrompue_avant); statut != 0 || interrompue_avant) {
        c.interrompue = interrompue_avant;
        return statut;
    }

    const std::int64_t periode = o.periode_ns;
    const std::int64_t anticipation = anticipation_ns(periode);
    const std::uint64_t creneaux = o.duree_ns > 0 ? creneaux_dans(o.duree_ns, periode) : 0;
    c.total = o.nombre;
    if (creneaux > 0 && (c.total == 0 || creneaux < c.total)) c.total = creneaux;
    std::vector<double> valeurs(o.entrees.size());

    // The trigger's input: its column's reading, or a reading of its own
    // after the columns' when it is not recorded.
    attente<scan_garde> a(o, scan_garde{0, 0, false, std::vector<double>(o.entrees.size())});
    const std::int64_t limite_douteuse = limite_douteuse_ns(periode);
    c.limite_douteuse_ns = limite_douteuse;
    const std::size_t colonne_declencheur = colonne_du_declencheur(o);
    d.memoire_verrouillee = verrouiller_memoire();

    d.debut = maintenant_ns();
    if (!a.attend)
        if (int statut = temps_zero(s, 0); statut != 0) return statut;
    const std::int64_t t0 = a.attend ? d.debut : d.t_zero;  // the schedule's origin
    const std::int64_t limite = a.attend && o.attente_ns > 0 ? t0 + o.attente_ns : 0;
    std::int64_t derniere_progression = t0;
    std::uint64_t k = 0, k_zero = 0;
    std::int64_t prevue = t0;  // the slot this scan should have had, before any skip
    while (!arret_demande()) {
        if (!a.attend) {
            if (o.nombre > 0 && c.mesures >= o.nombre) break;
            if (creneaux > 0 && k - k_zero >= creneaux) break;
        }
        const std::int64_t echeance = t0 + static_cast<std::int64_t>(k) * periode;

        // Wait for the slot; on a terminal, wake a few times a second to
        // refresh the progress line, never close to a scan.
        bool interrompue = false, expiree = false, parti = false;
        for (;;) {
            std::int64_t maintenant = maintenant_ns();
            if (limite != 0 && maintenant >= limite) {
                expiree = true;
                break;
            }
            if (maintenant >= echeance) break;
            if (arret_demande()) {
                interrompue = true;
                break;
            }
            // A reader gone (its process died) would be seen only at the
            // next row, an hour away perhaps: look at each wake.
            if (lecteur_parti()) {
                parti = true;
                break;
            }
            // Rows queued for a reader that stalled go out as it reads again.
            if (int statut = pousser(s); statut != 0) return statut;
            std::int64_t cible = limite != 0 && limite < echeance ? limite : echeance;
            std::int64_t reveil = cible;
            std::int64_t prochaine = derniere_progression + intervalle_progression_ns;
            bool pour_progression = s.progression && prochaine < cible - 2'000'000;
            if (pour_progression) reveil = std::max(prochaine, maintenant);
            // A signal that lands between the test above and the sleep
            // would wait for the slot, a minute away perhaps: sleep in
            // steps, so that Ctrl-C is seen within one.
            if (reveil - maintenant > pas_de_veille_ns && cible - maintenant > pas_de_veille_ns + 2'000'000)
                reveil = maintenant + pas_de_veille_ns;
            bool dormi = reveil == echeance ? attendre_echeance(echeance, anticipation) : dormir_jusqu_a(reveil);
            if (!dormi && arret_demande()) {
                interrompue = true;
                break;
            }
            if (pour_progression && maintenant_ns() >= prochaine) {
                derniere_progression = maintenant_ns();
                ecrire_erreurs(a.attend ? ligne_attente(derniere_progression - t0)
                                        : ligne_progression(c, derniere_progression - d.t_zero));
                d.progression_affichee = true;
            }
        }
        if (interrompue) break;
        if (parti) return lecteur_disparu(s);
        if (expiree) {
            d.attente_ns = maintenant_ns() - t0;
            return rien_n_a_declenche(s);
        }

        // The scan: its row is dated by the bound of its first input's
        // sampling, its time the end of that bound; doubtful when any
        // input's bound is wider than the limit.
        instant_conversion premier, q;
        bool douteuse = false;
        for (std::size_t i = 0; i < o.entrees.size(); ++i) {
            valeurs[i] = lire(o.entrees[i], i == 0 ? premier : q);
            const instant_conversion &c_i = i == 0 ? premier : q;
            if (c_i.apres_ns - c_i.avant_ns > limite_douteuse) douteuse = true;
        }
        const std::int64_t debut = premier.avant_ns, temps = premier.apres_ns;
        std::int64_t retard = debut - prevue;
        if (retard > c.retard_maximal_ns) c.retard_maximal_ns = retard;
        if (en_retard(retard, periode)) ++c.en_retard;

        bool ecrire = !a.attend;
        if (a.attend) {
            double v = colonne_declencheur < o.entrees.size() ? valeurs[colonne_declencheur] : lire(o.declenche.e);
            if (franchit(o.declenche, a.suivi, v)) {
                ecrire = true;
                k_zero = k;
                int statut = declencher(s, a, temps, [&](const scan_garde &g, std::int64_t t) {
                    if (g.douteuse) ++c.douteuses;
                    p.ligne(s.ligne, instant_de(g.avant - t, g.temps - t, g.douteuse), g.valeurs.data());
                    compter_non_finies(c, g.valeurs);
                });
                if (statut != 0) return statut;
            } else {
                if (scan_garde *g = a.avant.garder()) {
                    g->avant = debut;
                    g->temps = temps;
                    g->douteuse = douteuse;
                    std::copy(valeurs.begin(), valeurs.end(), g->valeurs.begin());
                }
                if (int statut = veille(s, debut, v); statut != 0) return statut;
            }
        }
        if (ecrire) {
            s.ligne.clear();
            p.ligne(s.ligne, instant_de(debut - d.t_zero, temps - d.t_zero, douteuse), valeurs.data());
            if (int statut = ecrire_rang(s); statut != 0) return statut;
            ++c.mesures;
            if (douteuse) ++c.douteuses;
            c.duree_ns = temps - d.t_zero;
            compter_non_finies(c, valeurs);
        }

        std::int64_t apres = maintenant_ns();
        if (s.progression && apres - derniere_progression >= intervalle_progression_ns) {
            derniere_progression = apres;
            ecrire_erreurs(a.attend ? ligne_attente(apres - t0) : ligne_progression(c, apres - d.t_zero));
            d.progression_affichee = true;
        }
        std::uint64_t suivant = creneau_suivant(k, t0, periode, apres);
        c.sautees += creneaux_sautes(k, suivant, !a.attend && creneaux > 0 ? k_zero + creneaux : 0);
        prevue = t0 + static_cast<std::int64_t>(k + 1) * periode;
        k = suivant;
    }
    if (a.attend) d.attente_ns = maintenant_ns() - t0;
    fin_progression(s);
    c.interrompue = arret_demande();
    return 0;
}
