#include "acquisition/serie.h"

#include <cstring>
#include <unistd.h>

#include "acquisition/bilan.h"
#include "acquisition/csv.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"
#include "base/echec.h"
#include "driver/capteurs.h"
#include "driver/carte.h"
#include "driver/entrees_analogiques.h"
#include "driver/lignes_logiques.h"

namespace {

constexpr std::int64_t intervalle_progression_ns = 250'000'000;
constexpr std::int64_t pas_de_veille_ns = 100'000'000;

}  // namespace

void ecrire_erreurs(const std::string &s)
{
    std::size_t fait = 0;
    while (fait < s.size()) {
        ssize_t n = write(2, s.data() + fait, s.size() - fait);
        if (n <= 0) return;  // nowhere to say it: nothing more to do
        fait += static_cast<std::size_t>(n);
    }
}

// The failure of the card, in words a user can act on.
void signaler_echec(const echec &e)
{
    std::string message = cp1252_en_utf8(e.message);
    if (std::strcmp(e.genre, genre_privilege) == 0)
        dire("accès aux ports de la carte refusé (" + message +
             ") : il faut être root, ou que le programme ait la capacité cap_sys_rawio "
             "(voir autoriser-ports)");
    else
        dire(std::string("échec ") + e.genre + " : " + message);
}

namespace {

// The column names, read once: the connector label (nea, neb) or, with
// --capteurs, the sensor plugged in (nead of the identifying program). An
// input without a label is named as it was written.
void nommer_colonnes(options &o)
{
    for (entree &e : o.entrees) {
        const char *nom;
        if (e.genre == genre_entree::eb)
            nom = neb(e.voie);
        else
            nom = o.capteurs ? nead_capteurs(e.voie) : nea(e.voie);
        e.nom = cp1252_en_utf8(nom);
        if (e.nom.empty()) e.nom = e.mot;
    }
}

// One reading, afresh from the card.
double lire(const entree &e)
{
    switch (e.genre) {
    case genre_entree::ead: {
        std::uint16_t brut = lire_convertisseur(e.voie);
        if (!e.echelle) return brut / 1000.0;
        // In extended precision, rounded once: 100 x 0.512 - 50 gives 1.2,
        // not the 1.2000000000000028 of three double roundings.
        return static_cast<double>(static_cast<long double>(e.a) * brut / 1000.0L + e.b);
    }
    case genre_entree::ea: {
        std::uint16_t brut = lire_convertisseur(e.voie);
        if (!e.echelle) return brut;
        return static_cast<double>(static_cast<long double>(e.a) * brut + e.b);
    }
    case genre_entree::eb: return eb(e.voie);
    }
    return 0;
}

std::string nom_sortie(const options &o)
{
    return o.sortie == "-" ? std::string("la sortie standard") : "« " + o.sortie + " »";
}

}  // namespace

void dire(const std::string &texte) { ecrire_erreurs("travonel_acquisition : " + texte + "\n"); }

int executer_serie(options &o)
{
    const bool csv = o.format == format_sortie::csv;
    const char virgule = csv && locale_a_virgule() ? ',' : '.';
    const char separateur = virgule == ',' ? ';' : ',';
    // On a terminal, unless the rows themselves go to it (they would break
    // into the line, and show the progress anyway).
    const bool progression = isatty(2) == 1 && !(o.sortie == "-" && isatty(1) == 1);
    compte_rendu c;
    bool progression_affichee = false;
    auto fin_progression = [&] {
        if (progression_affichee) ecrire_erreurs(effacer_progression);
        progression_affichee = false;
    };

    demander_temps_reel();
    try {
        init_carte();
        nommer_colonnes(o);
        if (int code = ouvrir_sortie(o.sortie); code != 0) {
            dire("impossible d'ouvrir " + nom_sortie(o) + " : " + raison_en_francais(code));
            return 1;
        }
        std::string ligne = csv ? entete_csv(o.entrees, separateur) : entete_json(o.entrees, o.periode_ns);
        bool coupee = false;
        if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0) {
            dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                 (coupee ? " ; l'en-tête est incomplet" : ""));
            return 1;
        }

        const std::int64_t periode = o.periode_ns;
        const std::int64_t anticipation = anticipation_ns(periode);
        const std::uint64_t creneaux = o.duree_ns > 0 ? creneaux_dans(o.duree_ns, periode) : 0;
        c.total = o.nombre;
        if (creneaux > 0 && (c.total == 0 || creneaux < c.total)) c.total = creneaux;
        std::vector<double> valeurs(o.entrees.size());
        ligne.reserve(64 + 32 * o.entrees.size());

        const std::int64_t t0 = maintenant_ns();
        std::int64_t derniere_progression = t0;
        std::uint64_t k = 0;
        std::int64_t prevue = t0;  // the slot this scan should have had, before any skip
        while (!arret_demande()) {
            if (o.nombre > 0 && c.mesures >= o.nombre) break;
            if (creneaux > 0 && k >= creneaux) break;
            const std::int64_t echeance = t0 + static_cast<std::int64_t>(k) * periode;

            // Wait for the slot; on a terminal, wake a few times a second
            // to refresh the progress line, never close to a scan.
            bool interrompue = false;
            for (;;) {
                std::int64_t maintenant = maintenant_ns();
                if (maintenant >= echeance) break;
                if (arret_demande()) {
                    interrompue = true;
                    break;
                }
                std::int64_t reveil = echeance;
                std::int64_t prochaine = derniere_progression + intervalle_progression_ns;
                bool pour_progression = progression && prochaine < echeance - 2'000'000;
                if (pour_progression) reveil = std::max(prochaine, maintenant);
                // A signal that lands between the test above and the sleep
                // would wait for the slot, a minute away perhaps: sleep in
                // steps, so that Ctrl-C is seen within one.
                if (reveil - maintenant > pas_de_veille_ns && echeance - maintenant > pas_de_veille_ns + 2'000'000)
                    reveil = maintenant + pas_de_veille_ns;
                bool dormi = reveil == echeance ? attendre_echeance(echeance, anticipation)
                                                : dormir_jusqu_a(reveil);
                if (!dormi && arret_demande()) {
                    interrompue = true;
                    break;
                }
                if (pour_progression && maintenant_ns() >= prochaine) {
                    derniere_progression = maintenant_ns();
                    ecrire_erreurs(ligne_progression(c, derniere_progression - t0));
                    progression_affichee = true;
                }
            }
            if (interrompue) break;

            // The scan: its time is that of its first conversion.
            std::int64_t debut = maintenant_ns();
            for (std::size_t i = 0; i < o.entrees.size(); ++i) valeurs[i] = lire(o.entrees[i]);
            std::int64_t retard = debut - prevue;
            if (retard > c.retard_maximal_ns) c.retard_maximal_ns = retard;
            if (en_retard(retard, periode)) ++c.en_retard;

            std::int64_t temps_us = (debut - t0 + 500) / 1000;
            ligne.clear();
            if (csv)
                ligne_csv(ligne, temps_us, valeurs.data(), o.entrees, separateur, virgule);
            else
                ligne_json(ligne, temps_us, valeurs.data(), o.entrees);
            if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0) {
                fin_progression();
                dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                     " ; arrêt après " + std::to_string(c.mesures) +
                     (c.mesures > 1 ? " mesures" : " mesure") +
                     (coupee ? " ; la dernière ligne est incomplète" : ""));
                return 1;
            }
            ++c.mesures;
            c.duree_ns = debut - t0;

            std::int64_t apres = maintenant_ns();
            if (progression && apres - derniere_progression >= intervalle_progression_ns) {
                derniere_progression = apres;
                ecrire_erreurs(ligne_progression(c, apres - t0));
                progression_affichee = true;
            }
            std::uint64_t suivant = creneau_suivant(k, t0, periode, apres);
            c.sautees += suivant - k - 1;
            prevue = t0 + static_cast<std::int64_t>(k + 1) * periode;
            k = suivant;
        }
    } catch (const echec &e) {
        fin_progression();
        signaler_echec(e);
        return 1;
    }
    fin_progression();
    if (int code = fermer_sortie(); code != 0) {
        dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code));
        return 1;
    }
    c.interrompue = arret_demande();
    ecrire_erreurs(ligne_bilan(c));
    return 0;
}
