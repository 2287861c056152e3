#include "acquisition/chrono.h"

#include <cerrno>
#include <ctime>
#include <iterator>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "acquisition/declencheur.h"
#include "acquisition/echecs.h"
#include "acquisition/fronts.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/serie.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "driver/lignes_logiques.h"

namespace {

// A pause of `ns`; a signal cuts it short (the loop then sees it).
void pause_relative(std::int64_t ns)
{
    timespec t = {0, static_cast<long>(ns)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

// How often a watch with no edge looks whether its reader is still there,
// and refreshes its progress line on a terminal.
constexpr std::int64_t intervalle_lecteur_ns = 250'000'000;

// While the trigger is awaited in JSON, how often its input's state is
// sent, for a page that shows it live.
constexpr std::int64_t intervalle_veille_ns = 100'000'000;

int ecrire_veille(const options &o, const deroulement &d, std::int64_t t, std::uint16_t lu)
{
    bool coupee;
    return ecrire_ligne_entiere(objet_veille(t - d.debut, o.declenche.e, (lu >> o.declenche.e.voie) & 1), coupee);
}

// An edge seen before the trigger, kept for --avant.
struct front_garde {
    std::int64_t avant, temps;  // monotonic ns
    std::size_t colonne;
    int etat;
};

}  // namespace

const partage_processeur &partage_pour(int coeurs)
{
    for (const partage_processeur &p : partages)
        if (coeurs <= p.coeurs) return p;
    return partages[std::size(partages) - 1];
}

int derouler_chrono(options &o, deroulement &d)
{
    compte_rendu_chrono &c = d.chrono;
    c.resolution_demandee_ns = o.resolution_ns;
    const bool csv = o.format == format_sortie::csv;
    const char virgule = virgule_de_sortie(o);
    const char separateur = virgule == ',' ? ';' : ',';
    const ports_surveilles ports = ports_a_lire(o.entrees);
    // The scheduler's answer to the program's request, its very first act
    // (the policy comes with its reset-on-fork flag).
    const bool temps_reel = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
    const partage_processeur &partage = partage_pour(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::int64_t retard_reveil = o.resolution_ns > 0 ? mesurer_retard_reveil_ns() : 0;

    if (int code = ouvrir_sortie_ou_dire(o, "aucun front écrit"); code != 0) {
        if (code != EINTR) return 1;
        c.interrompue = true;
        return 0;
    }
    // On a terminal, unless the rows themselves go to it.
    const bool progression = isatty(2) == 1 && !(o.sortie == "-" && isatty(1) == 1);
    auto fin_progression = [&] {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        d.progression_affichee = false;
    };
    bool coupee = false;
    auto echec_ecriture = [&](int code, const std::string &apres) {
        fin_progression();
        dire_ecriture_impossible(o, code, apres, coupee);
        return 1;
    };
    auto arret_apres = [&] {
        return " ; arrêt après " + std::to_string(c.fronts) + (c.fronts > 1 ? " fronts" : " front");
    };
    std::string ligne;
    if (csv) {
        ligne = entete_chrono_csv(separateur);
        if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0)
            return echec_ecriture(code, coupee ? " ; l'en-tête est incomplet" : "");
    }
    auto ecrire_front = [&](std::int64_t avant_ns, std::int64_t temps_ns, std::size_t colonne, int etat) {
        bornes_front b = bornes_en_us(avant_ns, temps_ns);
        const std::int64_t largeur_ns = (b.temps_us - b.avant_us) * 1000;  // as the row says it
        if (largeur_ns > c.incertitude_maximale_ns) c.incertitude_maximale_ns = largeur_ns;
        ligne.clear();
        if (csv)
            ligne_chrono_csv(ligne, b, o.entrees[colonne], etat, separateur, virgule);
        else
            ligne_chrono_json(ligne, b, o.entrees[colonne], etat);
        return ecrire_ligne_entiere(ligne, coupee);
    };

    // The trigger watches one of the inputs (checked with the options).
    bool attend = o.declenche.actif;
    std::size_t colonne_declencheur = 0;
    for (std::size_t i = 0; i < o.entrees.size(); ++i)
        if (attend && o.entrees[i].mot == o.declenche.e.mot) colonne_declencheur = i;
    suivi_declencheur suivi;
    // The edges before the trigger: a ring that never grows.
    std::vector<front_garde> gardes(attend ? o.avant : 0);
    std::size_t premier_garde = 0, gardes_pris = 0;
    d.memoire_verrouillee = verrouiller_memoire();

    auto lire = [&] { return lire_entrees_logiques(ports.entrees_0_7, ports.entrees_8_15); };
    d.debut = maintenant_ns();
    if (!attend) {
        if (int code = atteindre_temps_zero(o, d, 0, coupee); code != 0)
            return echec_ecriture(code, coupee ? " ; l'en-tête est incomplet" : "");
        // No pass before time zero: an edge in between would come out with a
        // time before it.
        while (maintenant_ns() < d.t_zero) {
        }
    }
    const std::int64_t limite = attend && o.attente_ns > 0 ? d.debut + o.attente_ns : 0;

    // The first pass: the initial states. Each pass takes the clock on
    // both sides of its read: the read happened between the two, however
    // long the program was stalled in between.
    std::int64_t avant_lecture = maintenant_ns();
    const std::int64_t premier = avant_lecture;
    std::uint16_t etat = lire();
    std::int64_t precedent = maintenant_ns();  // after the previous pass's read
    std::int64_t precedent_avant = avant_lecture;  // before it
    c.passages = 1;
    if (attend) franchit(o.declenche, suivi, (etat >> o.entrees[colonne_declencheur].voie) & 1);
    std::int64_t debut_tranche = precedent, dernier_regard = precedent, derniere_veille = precedent;
    if (attend && !csv)
        if (int code = ecrire_veille(o, d, precedent, etat); code != 0) return echec_ecriture(code, "");
    std::vector<std::size_t> changees;
    changees.reserve(o.entrees.size());
    bool fini = false;
    while (!fini && !arret_demande()) {
        if (o.resolution_ns > 0) {
            // The user's trade: fewer passes, less processor time. The pass
            // comes when asked, not a wake-up later: the sleep ends that
            // early, the clock is watched for the rest; a resolution shorter
            // than a wake-up is watched whole (it gives what it says, at the
            // cost of the processor).
            const std::int64_t prochaine = precedent_avant + o.resolution_ns;
            const std::int64_t reste = prochaine - maintenant_ns();
            if (reste > 2 * retard_reveil) {
                dormir_jusqu_a(prochaine - retard_reveil);
                if (arret_demande()) break;
                // A sleep that long is a pause for the rest of the machine.
                if (reste >= partage.pause_ns) debut_tranche = maintenant_ns();
            }
            while (maintenant_ns() < prochaine) {
            }
        }
        // At a real-time priority, the kernel would throttle a watch that
        // never pauses by a block of tens of milliseconds, where a pulse is
        // lost: pause briefly and often instead, with or without a
        // resolution.
        if (precedent - debut_tranche >= partage.tranche_ns) {
            if (temps_reel)
                pause_relative(partage.pause_ns);
            else
                sched_yield();
            debut_tranche = maintenant_ns();
        }
        avant_lecture = maintenant_ns();
        const std::uint16_t lu = lire();
        const std::int64_t t = maintenant_ns();
        ++c.passages;
        // An edge this pass finds happened after the previous pass's read
        // began and before this one's ended.
        const std::int64_t dernier_ancien = precedent_avant;
        if (t - dernier_ancien > c.ecart_maximal_ns) c.ecart_maximal_ns = t - dernier_ancien;
        precedent = t;
        precedent_avant = avant_lecture;
        if (!attend && o.duree_ns > 0 && avant_lecture - d.t_zero >= o.duree_ns) break;
        if (attend && limite != 0 && t >= limite) {
            d.attente_ns = t - d.debut;
            std::string duree;
            ajouter_fixe(duree, o.attente_ns, 1'000'000'000, 3, ',');
            fin_progression();
            echouer(echec_rien_n_a_declenche, "rien n'a déclenché en " + duree + " s (déclencheur " +
                                                  decrire_declencheur(o.declenche, ',') + ")");
            c.duree_veille_ns = precedent - premier;
            return 1;
        }
        if (attend && !csv && t - derniere_veille >= intervalle_veille_ns) {
            derniere_veille = t;
            if (int code = ecrire_veille(o, d, t, lu); code != 0) return echec_ecriture(code, "");
        }
        if (t - dernier_regard >= intervalle_lecteur_ns) {
            // A reader gone would otherwise be seen only at the next edge.
            dernier_regard = t;
            if (progression) {
                ecrire_erreurs(ligne_progression_chrono(c.fronts, attend, t - (attend ? d.debut : d.t_zero)));
                d.progression_affichee = true;
            }
            if (lecteur_parti()) {
                coupee = false;
                return echec_ecriture(EPIPE, arret_apres());
            }
        }

        changees.clear();
        trouver_fronts(o.entrees, etat, lu, changees);
        etat = lu;
        if (changees.empty()) continue;
        if (attend) {
            if (!franchit(o.declenche, suivi, (lu >> o.entrees[colonne_declencheur].voie) & 1)) {
                for (std::size_t i : changees) {
                    if (gardes.empty()) break;
                    gardes[(premier_garde + gardes_pris) % gardes.size()] = {dernier_ancien, t, i,
                                                                            (lu >> o.entrees[i].voie) & 1};
                    if (gardes_pris < gardes.size())
                        ++gardes_pris;
                    else
                        premier_garde = (premier_garde + 1) % gardes.size();
                }
                continue;
            }
            // Fired: time zero is this pass.
            attend = false;
            d.attente_ns = t - d.debut;
            if (int code = atteindre_temps_zero(o, d, t, coupee); code != 0)
                return echec_ecriture(code, coupee ? " ; l'en-tête est incomplet" : "");
            for (std::size_t k = 0; k < gardes_pris; ++k) {
                const front_garde &g = gardes[(premier_garde + k) % gardes.size()];
                if (int code = ecrire_front(g.avant - t, g.temps - t, g.colonne, g.etat); code != 0)
                    return echec_ecriture(code, arret_apres());
                ++d.avant;
            }
        }
        for (std::size_t i : changees) {
            if (int code = ecrire_front(dernier_ancien - d.t_zero, t - d.t_zero, i, (lu >> o.entrees[i].voie) & 1);
                code != 0)
                return echec_ecriture(code, arret_apres());
            ++c.fronts;
            if (o.nombre > 0 && c.fronts >= o.nombre) {
                fini = true;
                break;
            }
        }
    }
    fin_progression();
    const std::int64_t fin = maintenant_ns();
    c.duree_veille_ns = precedent - premier;
    if (attend) {
        d.attente_ns = fin - d.debut;
    } else {
        // A watch bounded by -d lasted that long, not the pass past it.
        c.duree_ns = fin - d.t_zero;
        if (!fini && !arret_demande() && o.duree_ns > 0 && c.duree_ns > o.duree_ns) c.duree_ns = o.duree_ns;
    }
    c.interrompue = arret_demande();
    return 0;
}
