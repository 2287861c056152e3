#include "acquisition/chrono.h"

#include <cerrno>
#include <ctime>
#include <iterator>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "acquisition/fronts.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/seance.h"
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

int derouler_chrono(const options &o, deroulement &d, const puits &p)
{
    compte_rendu_chrono &c = d.chrono;
    c.resolution_demandee_ns = o.resolution_ns;
    const ports_surveilles ports = ports_a_lire(o.entrees);
    // The scheduler's answer to the program's request, its very first act
    // (the policy comes with its reset-on-fork flag).
    const bool temps_reel = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
    const partage_processeur &partage = partage_pour(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::int64_t retard_reveil = o.resolution_ns > 0 ? mesurer_retard_reveil_ns() : 0;

    seance s(o, d, p, c.fronts, "front");
    bool interrompue_avant = false;
    if (int statut = ouvrir(s, "aucun front écrit", interrompue_avant); statut != 0 || interrompue_avant) {
        c.interrompue = interrompue_avant;
        return statut;
    }
    // Its bounds as the row says them, the widest kept for the summary.
    auto mettre_front = [&](std::int64_t avant_ns, std::int64_t temps_ns, std::size_t colonne, int etat) {
        bornes_front b = bornes_en_us(avant_ns, temps_ns);
        const std::int64_t largeur_ns = (b.temps_us - b.avant_us) * 1000;
        if (largeur_ns > c.incertitude_maximale_ns) c.incertitude_maximale_ns = largeur_ns;
        s.ligne.clear();
        p.front(s.ligne, b, colonne, etat);
    };

    // The trigger watches one of the inputs (checked with the options).
    attente<front_garde> a(o);
    const std::size_t colonne_declencheur = a.attend ? colonne_du_declencheur(o) : 0;
    d.memoire_verrouillee = verrouiller_memoire();

    auto lire = [&] { return lire_entrees_logiques(ports.entrees_0_7, ports.entrees_8_15); };
    auto etat_de = [&](std::uint16_t lu, std::size_t colonne) { return (lu >> o.entrees[colonne].voie) & 1; };
    d.debut = maintenant_ns();
    if (!a.attend) {
        if (int statut = temps_zero(s, 0); statut != 0) return statut;
        // No pass before time zero: an edge in between would come out with a
        // time before it.
        while (maintenant_ns() < d.t_zero) {
        }
    }
    const std::int64_t limite = a.attend && o.attente_ns > 0 ? d.debut + o.attente_ns : 0;
    // With a count of edges, each edge after the first is awaited at most
    // this long: an edge that passed while the watch looked away would
    // otherwise be awaited for ever. The wait counts the time the watch
    // looked: a stall longer than the bound must not end the run at the
    // first pass after it, before the inputs were watched at all.
    c.attente_front_ns = o.nombre > 0 ? o.attente_front_ns : 0;
    std::int64_t dernier_front = 0;  // 0: no edge yet, no bound
    std::int64_t aveugle_au_front = 0;  // the blind time counted at that edge
    c.aveugle.seuil_ns = seuil_angle_mort_ns(o.resolution_ns);

    // The first pass: the initial states. Each pass takes the clock on
    // both sides of its read: the read happened between the two, however
    // long the program was stalled in between.
    std::int64_t avant_lecture = maintenant_ns();
    const std::int64_t premier = avant_lecture;
    std::uint16_t etat = lire();
    std::int64_t precedent = maintenant_ns();  // after the previous pass's read
    std::int64_t precedent_avant = avant_lecture;  // before it
    c.passages = 1;
    if (a.attend) franchit(o.declenche, a.suivi, etat_de(etat, colonne_declencheur));
    std::int64_t debut_tranche = precedent, dernier_regard = precedent;
    if (a.attend)
        if (int statut = veille(s, precedent, etat_de(etat, colonne_declencheur)); statut != 0) return statut;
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
        if (!a.attend) {
            // What the watch could not see from time zero to its end.
            std::int64_t fin_aveugle = t;
            if (o.duree_ns > 0 && fin_aveugle > d.t_zero + o.duree_ns) fin_aveugle = d.t_zero + o.duree_ns;
            noter_angle_mort(c.aveugle, dernier_ancien - d.t_zero, fin_aveugle - dernier_ancien);
        }
        if (!a.attend && o.duree_ns > 0 && avant_lecture - d.t_zero >= o.duree_ns) break;
        if (a.attend && limite != 0 && t >= limite) {
            d.attente_ns = t - d.debut;
            c.duree_veille_ns = precedent - premier;
            return rien_n_a_declenche(s);
        }
        if (a.attend)
            if (int statut = veille(s, t, etat_de(lu, colonne_declencheur)); statut != 0) return statut;
        if (t - dernier_regard >= intervalle_lecteur_ns) {
            // A reader gone would otherwise be seen only at the next edge.
            dernier_regard = t;
            if (s.progression) {
                ecrire_erreurs(ligne_progression_chrono(c.fronts, a.attend, t - (a.attend ? d.debut : d.t_zero)));
                d.progression_affichee = true;
            }
            if (lecteur_parti()) return lecteur_disparu(s);
            if (int statut = pousser(s); statut != 0) return statut;
        }

        changees.clear();
        trouver_fronts(o.entrees, etat, lu, changees);
        etat = lu;
        if (changees.empty()) {
            if (dernier_front != 0 &&
                t - dernier_front - (c.aveugle.cumul_ns - aveugle_au_front) >= c.attente_front_ns) {
                c.inachevee = true;
                break;
            }
            continue;
        }
        if (a.attend) {
            if (!franchit(o.declenche, a.suivi, etat_de(lu, colonne_declencheur))) {
                for (std::size_t i : changees) {
                    front_garde *g = a.avant.garder();
                    if (g == nullptr) break;
                    *g = {dernier_ancien, t, i, etat_de(lu, i)};
                }
                continue;
            }
            // Fired: time zero is this pass.
            int statut = declencher(s, a, t, [&](const front_garde &g, std::int64_t t_zero) {
                mettre_front(g.avant - t_zero, g.temps - t_zero, g.colonne, g.etat);
            });
            if (statut != 0) return statut;
        }
        for (std::size_t i : changees) {
            mettre_front(dernier_ancien - d.t_zero, t - d.t_zero, i, etat_de(lu, i));
            if (int statut = ecrire_rang(s); statut != 0) return statut;
            ++c.fronts;
            if (c.attente_front_ns > 0) {
                dernier_front = t;
                aveugle_au_front = c.aveugle.cumul_ns;
            }
            if (o.nombre > 0 && c.fronts >= o.nombre) {
                fini = true;
                break;
            }
        }
    }
    fin_progression(s);
    const std::int64_t fin = maintenant_ns();
    c.duree_veille_ns = precedent - premier;
    if (a.attend) {
        d.attente_ns = fin - d.debut;
    } else {
        // A watch bounded by -d lasted that long, not the pass past it.
        c.duree_ns = fin - d.t_zero;
        if (!fini && !arret_demande() && o.duree_ns > 0 && c.duree_ns > o.duree_ns) c.duree_ns = o.duree_ns;
    }
    c.interrompue = arret_demande();
    if (c.interrompue) c.inachevee = false;
    return 0;
}
