#include "acquisition/chrono.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <unistd.h>

#include "acquisition/fronts.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/serie.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"
#include "base/echec.h"
#include "driver/carte.h"
#include "driver/lignes_logiques.h"

namespace {

// A pause of `ns`, relative; a signal cuts it short (the loop then sees it).
void pause_relative(std::int64_t ns)
{
    timespec t = {0, static_cast<long>(ns)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

std::string nom_sortie(const options &o)
{
    return o.sortie == "-" ? std::string("la sortie standard") : "« " + o.sortie + " »";
}

// The first JSON object of a watch: the columns, no period, the inputs watched.
std::string entete_json_chrono(const options &o)
{
    std::string s = "{\"colonnes\":[";
    for (std::size_t i = 0; i < o.entrees.size(); ++i) {
        const entree &e = o.entrees[i];
        if (i > 0) s += ',';
        s += "{\"entree\":";
        ajouter_chaine_json(s, e.mot);
        s += ",\"nom\":";
        ajouter_chaine_json(s, e.nomme ? e.nom : e.mot);
        s += ",\"unite\":\"\"}";
    }
    s += "],\"periode\":null,\"chrono\":[";
    for (std::size_t i = 0; i < o.entrees.size(); ++i) {
        if (i > 0) s += ',';
        ajouter_chaine_json(s, o.entrees[i].mot);
    }
    s += "]}\n";
    return s;
}

}  // namespace

int executer_chrono(options &o)
{
    const bool csv = o.format == format_sortie::csv;
    const bool decimale_virgule =
        o.decimale == marque_decimale::virgule || (o.decimale == marque_decimale::locale && locale_a_virgule());
    const char virgule = csv && decimale_virgule ? ',' : '.';
    const char separateur = virgule == ',' ? ';' : ',';
    const ports_surveilles ports = ports_a_lire(o.entrees);
    compte_rendu_chrono c;

    const bool temps_reel = demander_temps_reel();
    try {
        init_carte();
        if (int code = ouvrir_sortie(o.sortie); code != 0) {
            dire("impossible d'ouvrir " + nom_sortie(o) + " : " + raison_en_francais(code));
            return 1;
        }
        std::string ligne = csv ? entete_chrono_csv(separateur) : entete_json_chrono(o);
        bool coupee = false;
        if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0) {
            dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                 (coupee ? " ; l'en-tête est incomplet" : ""));
            return 1;
        }

        std::vector<std::size_t> changees;
        changees.reserve(o.entrees.size());
        // The first pass: the initial states, time zero.
        const std::int64_t t0 = maintenant_ns();
        std::uint16_t etat = lire_entrees_logiques(ports.entrees_0_7, ports.entrees_8_15);
        c.passages = 1;
        std::int64_t precedent = t0;
        std::int64_t debut_tranche = t0;
        bool fini = false;
        while (!fini && !arret_demande()) {
            if (o.resolution_ns > 0) {
                // The user's trade: fewer passes, less processor time.
                dormir_jusqu_a(precedent + o.resolution_ns);
                if (arret_demande()) break;
            } else if (precedent - debut_tranche >= tranche_de_veille_ns) {
                if (temps_reel)
                    pause_relative(pause_temps_reel_ns);
                else
                    sched_yield();
                debut_tranche = maintenant_ns();
            }
            // A pass: its time is taken just before the reads, so that an
            // edge it finds happened after the previous pass and by then.
            const std::int64_t t = maintenant_ns();
            const std::uint16_t lu = lire_entrees_logiques(ports.entrees_0_7, ports.entrees_8_15);
            ++c.passages;
            if (t - precedent > c.ecart_maximal_ns) c.ecart_maximal_ns = t - precedent;
            precedent = t;
            if (o.duree_ns > 0 && t - t0 >= o.duree_ns) break;

            changees.clear();
            trouver_fronts(o.entrees, etat, lu, changees);
            etat = lu;
            for (std::size_t i : changees) {
                const entree &e = o.entrees[i];
                const int nouveau = (lu >> e.voie) & 1;
                const std::int64_t temps_us = (t - t0 + 500) / 1000;
                ligne.clear();
                if (csv)
                    ligne_chrono_csv(ligne, temps_us, e, nouveau, separateur, virgule);
                else
                    ligne_chrono_json(ligne, temps_us, e, nouveau);
                if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0) {
                    dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                         " ; arrêt après " + std::to_string(c.fronts) + (c.fronts > 1 ? " fronts" : " front") +
                         (coupee ? " ; la dernière ligne est incomplète" : ""));
                    return 1;
                }
                ++c.fronts;
                if (o.nombre > 0 && c.fronts >= o.nombre) {
                    fini = true;
                    break;
                }
            }
        }
        const std::int64_t fin = maintenant_ns();
        c.duree_ns = o.duree_ns > 0 && fin - t0 > o.duree_ns && !fini && !arret_demande() ? o.duree_ns : fin - t0;
        c.duree_veille_ns = precedent - t0;
    } catch (const echec &e) {
        signaler_echec(e);
        return 1;
    }
    if (int code = fermer_sortie(); code != 0) {
        dire("écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code));
        return 1;
    }
    c.interrompue = arret_demande();
    ecrire_erreurs(ligne_bilan_chrono(c));
    return 0;
}
