#include "acquisition/chrono.h"

#include <cerrno>
#include <ctime>
#include <iterator>
#include <optional>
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

// The watch's settings, fixed before its first pass.
struct cadence_chrono {
    ports_surveilles ports;
    bool temps_reel;
    const partage_processeur &partage;
    std::int64_t retard_reveil;
    std::size_t colonne_declencheur;
    std::int64_t limite;  // the end of the wait for the trigger, 0 for none
};

// What the watch carries from one pass to the next. Each pass takes the
// clock on both sides of its read: the read happened between the two,
// however long the program was stalled in between.
struct passes_chrono {
    std::int64_t premier = 0;          // before the first pass's read
    std::int64_t precedent = 0;        // after the previous pass's read
    std::int64_t precedent_avant = 0;  // before it
    std::int64_t debut_tranche = 0, dernier_regard = 0;
    std::int64_t dernier_front = 0;     // 0: no edge yet, no bound
    std::int64_t aveugle_au_front = 0;  // the blind time counted at that edge
    std::uint16_t etat = 0;             // the inputs as the previous pass read them
    bool fini = false;                  // the count of edges reached
};

std::uint16_t lire_ports(const ports_surveilles &ports)
{
    return lire_entrees_logiques(ports.entrees_0_7, ports.entrees_8_15);
}

int etat_de(const options &reglages, std::uint16_t lu, std::size_t colonne)
{
    return (lu >> reglages.entrees[colonne].voie) & 1;
}

// Puts one edge in s.ligne: its bounds as the row says them, the widest
// kept for the summary.
void mettre_front(seance &courante, std::int64_t avant_ns, std::int64_t temps_ns, std::size_t colonne, int etat)
{
    compte_rendu_chrono &c = courante.d.chrono;
    bornes_front b = bornes_en_us(avant_ns, temps_ns);
    const std::int64_t largeur_ns = (b.temps_us - b.avant_us) * 1000;
    if (largeur_ns > c.incertitude_maximale_ns) c.incertitude_maximale_ns = largeur_ns;
    courante.ligne.clear();
    courante.p.front(courante.ligne, b, colonne, etat);
}

// The first pass: the initial states.
passes_chrono premiere_passe(const cadence_chrono &cadence)
{
    passes_chrono v;
    v.premier = maintenant_ns();
    v.etat = lire_ports(cadence.ports);
    v.precedent = maintenant_ns();
    v.precedent_avant = v.premier;
    v.debut_tranche = v.dernier_regard = v.precedent;
    return v;
}

// Waits until the next pass is due. Returns false when asked to stop
// during a sleep.
bool attendre_passe(const options &reglages, const cadence_chrono &cadence, passes_chrono &passes)
{
    if (reglages.resolution_ns > 0) {
        // The user's trade: fewer passes, less processor time. The pass
        // comes when asked, not a wake-up later: the sleep ends that
        // early, the clock is watched for the rest; a resolution shorter
        // than a wake-up is watched whole (it gives what it says, at the
        // cost of the processor).
        const std::int64_t prochaine = passes.precedent_avant + reglages.resolution_ns;
        const std::int64_t reste = prochaine - maintenant_ns();
        if (reste > 2 * cadence.retard_reveil) {
            dormir_jusqu_a(prochaine - cadence.retard_reveil);
            if (arret_demande()) return false;
            // A sleep that long is a pause for the rest of the machine.
            if (reste >= cadence.partage.pause_ns) passes.debut_tranche = maintenant_ns();
        }
        while (maintenant_ns() < prochaine) {
        }
    }
    // At a real-time priority, the kernel would throttle a watch that
    // never pauses by a block of tens of milliseconds, where a pulse is
    // lost: pause briefly and often instead, with or without a
    // resolution.
    if (passes.precedent - passes.debut_tranche >= cadence.partage.tranche_ns) {
        if (cadence.temps_reel)
            pause_relative(cadence.partage.pause_ns);
        else
            sched_yield();
        passes.debut_tranche = maintenant_ns();
    }
    return true;
}

// What the watch could not see from time zero to its end, counted for the
// pass read between `dernier_ancien` and `instant`.
void noter_aveugle(const options &reglages, deroulement &avancement, std::int64_t dernier_ancien, std::int64_t instant)
{
    std::int64_t fin_aveugle = instant;
    if (reglages.duree_ns > 0 && fin_aveugle > avancement.t_zero + reglages.duree_ns)
        fin_aveugle = avancement.t_zero + reglages.duree_ns;
    noter_angle_mort(avancement.chrono.aveugle, dernier_ancien - avancement.t_zero, fin_aveugle - dernier_ancien);
}

// A few times a second: the progress line on a terminal, and whether the
// reader is still there (a reader gone would otherwise be seen only at the
// next edge). Returns 0, or the status to end with.
int regarder_lecteur(seance &courante, bool attend, std::int64_t instant, passes_chrono &passes)
{
    if (instant - passes.dernier_regard < intervalle_lecteur_ns) return 0;
    passes.dernier_regard = instant;
    if (courante.progression) {
        const std::int64_t origine = attend ? courante.d.debut : courante.d.t_zero;
        ecrire_erreurs(ligne_progression_chrono(courante.d.chrono.fronts, attend, instant - origine));
        courante.d.progression_affichee = true;
    }
    if (lecteur_parti()) return lecteur_disparu(courante);
    return pousser(courante);
}

// With a count of edges, no edge came within the wait allowed after the
// last. The wait counts the time the watch looked: a stall longer than the
// bound must not end the run at the first pass after it, before the inputs
// were watched at all.
bool front_trop_attendu(const compte_rendu_chrono &compte, const passes_chrono &passes, std::int64_t instant)
{
    if (passes.dernier_front == 0) return false;
    const std::int64_t aveugle_depuis = compte.aveugle.cumul_ns - passes.aveugle_au_front;
    return instant - passes.dernier_front - aveugle_depuis >= compte.attente_front_ns;
}

// Before the trigger: the edges of this pass kept for --avant.
void garder_fronts(const options &reglages, attente<front_garde> &guet, const std::vector<std::size_t> &changees,
                   std::int64_t dernier_ancien, std::int64_t instant, std::uint16_t lu)
{
    for (std::size_t colonne : changees) {
        front_garde *g = guet.avant.garder();
        if (g == nullptr) break;
        *g = {dernier_ancien, instant, colonne, etat_de(reglages, lu, colonne)};
    }
}

// Writes the edges this pass found, one row each, up to the count of
// edges. Returns 0, or the status to end with.
int ecrire_fronts(seance &courante, const std::vector<std::size_t> &changees, std::int64_t dernier_ancien,
                  std::int64_t instant, std::uint16_t lu, passes_chrono &passes)
{
    const options &o = courante.o;
    deroulement &d = courante.d;
    compte_rendu_chrono &c = d.chrono;
    for (std::size_t colonne : changees) {
        mettre_front(courante, dernier_ancien - d.t_zero, instant - d.t_zero, colonne, etat_de(o, lu, colonne));
        if (int statut = ecrire_rang(courante); statut != 0) return statut;
        ++c.fronts;
        if (c.attente_front_ns > 0) {
            passes.dernier_front = instant;
            passes.aveugle_au_front = c.aveugle.cumul_ns;
        }
        if (o.nombre > 0 && c.fronts >= o.nombre) {
            passes.fini = true;
            break;
        }
    }
    return 0;
}

// The passes after the first, until the watch ends. Returns the status to
// end with at once, or nothing when the watch ended its loop.
std::optional<int> veiller(seance &courante, attente<front_garde> &guet, const cadence_chrono &cadence,
                           passes_chrono &passes)
{
    const options &o = courante.o;
    deroulement &d = courante.d;
    compte_rendu_chrono &c = d.chrono;
    std::vector<std::size_t> changees;
    changees.reserve(o.entrees.size());
    while (!passes.fini && !arret_demande()) {
        if (!attendre_passe(o, cadence, passes)) break;
        const std::int64_t avant_lecture = maintenant_ns();
        const std::uint16_t lu = lire_ports(cadence.ports);
        const std::int64_t t = maintenant_ns();
        ++c.passages;
        // An edge this pass finds happened after the previous pass's read
        // began and before this one's ended.
        const std::int64_t dernier_ancien = passes.precedent_avant;
        if (t - dernier_ancien > c.ecart_maximal_ns) c.ecart_maximal_ns = t - dernier_ancien;
        passes.precedent = t;
        passes.precedent_avant = avant_lecture;
        if (!guet.attend) noter_aveugle(o, d, dernier_ancien, t);
        if (!guet.attend && o.duree_ns > 0 && avant_lecture - d.t_zero >= o.duree_ns) break;
        if (guet.attend && cadence.limite != 0 && t >= cadence.limite) {
            d.attente_ns = t - d.debut;
            c.duree_veille_ns = passes.precedent - passes.premier;
            return rien_n_a_declenche(courante);
        }
        if (guet.attend)
            if (int statut = veille(courante, t, etat_de(o, lu, cadence.colonne_declencheur)); statut != 0)
                return statut;
        if (int statut = regarder_lecteur(courante, guet.attend, t, passes); statut != 0) return statut;

        changees.clear();
        trouver_fronts(o.entrees, passes.etat, lu, changees);
        passes.etat = lu;
        if (changees.empty()) {
            if (front_trop_attendu(c, passes, t)) {
                c.inachevee = true;
                break;
            }
            continue;
        }
        if (guet.attend) {
            if (!franchit(o.declenche, guet.suivi, etat_de(o, lu, cadence.colonne_declencheur))) {
                garder_fronts(o, guet, changees, dernier_ancien, t, lu);
                continue;
            }
            // Fired: time zero is this pass.
            int statut = declencher(courante, guet, t, [&](const front_garde &g, std::int64_t t_zero) {
                mettre_front(courante, g.avant - t_zero, g.temps - t_zero, g.colonne, g.etat);
            });
            if (statut != 0) return statut;
        }
        if (int statut = ecrire_fronts(courante, changees, dernier_ancien, t, lu, passes); statut != 0) return statut;
    }
    return std::nullopt;
}

// The watch ended its loop: its durations and how it ended, for the
// summary. Returns the status, 0.
int conclure_chrono(seance &courante, bool attend, const passes_chrono &passes)
{
    const options &o = courante.o;
    deroulement &d = courante.d;
    compte_rendu_chrono &c = d.chrono;
    fin_progression(courante);
    const std::int64_t fin = maintenant_ns();
    c.duree_veille_ns = passes.precedent - passes.premier;
    if (attend) {
        d.attente_ns = fin - d.debut;
    } else {
        // A watch bounded by -d lasted that long, not the pass past it.
        c.duree_ns = fin - d.t_zero;
        if (!passes.fini && !arret_demande() && o.duree_ns > 0 && c.duree_ns > o.duree_ns) c.duree_ns = o.duree_ns;
    }
    c.interrompue = arret_demande();
    if (c.interrompue) c.inachevee = false;
    return 0;
}

}  // namespace

const partage_processeur &partage_pour(int coeurs)
{
    for (const partage_processeur &p : partages)
        if (coeurs <= p.coeurs) return p;
    return partages[std::size(partages) - 1];
}

int derouler_chrono(const options &reglages, deroulement &avancement, const puits &destination)
{
    compte_rendu_chrono &c = avancement.chrono;
    c.resolution_demandee_ns = reglages.resolution_ns;
    const ports_surveilles ports = ports_a_lire(reglages.entrees);
    // The scheduler's answer to the program's request, its very first act
    // (the policy comes with its reset-on-fork flag).
    const bool temps_reel = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
    const partage_processeur &partage = partage_pour(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::int64_t retard_reveil = reglages.resolution_ns > 0 ? mesurer_retard_reveil_ns() : 0;

    seance s(reglages, avancement, destination, c.fronts, "front");
    bool interrompue_avant = false;
    if (int statut = ouvrir(s, "aucun front écrit", interrompue_avant); statut != 0 || interrompue_avant) {
        c.interrompue = interrompue_avant;
        return statut;
    }

    // The trigger watches one of the inputs (checked with the options).
    attente<front_garde> a(reglages);
    const std::size_t colonne_declencheur = a.attend ? colonne_du_declencheur(reglages) : 0;
    avancement.memoire_verrouillee = verrouiller_memoire();

    avancement.debut = maintenant_ns();
    if (!a.attend) {
        if (int statut = temps_zero(s, 0); statut != 0) return statut;
        // No pass before time zero: an edge in between would come out with a
        // time before it.
        while (maintenant_ns() < avancement.t_zero) {
        }
    }
    const std::int64_t limite = a.attend && reglages.attente_ns > 0 ? avancement.debut + reglages.attente_ns : 0;
    const cadence_chrono k{ports, temps_reel, partage, retard_reveil, colonne_declencheur, limite};
    // With a count of edges, each edge after the first is awaited at most
    // this long: an edge that passed while the watch looked away would
    // otherwise be awaited for ever.
    c.attente_front_ns = reglages.nombre > 0 ? reglages.attente_front_ns : 0;
    c.aveugle.seuil_ns = seuil_angle_mort_ns(reglages.resolution_ns);

    passes_chrono v = premiere_passe(k);
    c.passages = 1;
    if (a.attend) franchit(reglages.declenche, a.suivi, etat_de(reglages, v.etat, colonne_declencheur));
    if (a.attend)
        if (int statut = veille(s, v.precedent, etat_de(reglages, v.etat, colonne_declencheur)); statut != 0)
            return statut;
    if (std::optional<int> statut = veiller(s, a, k, v)) return *statut;
    return conclure_chrono(s, a.attend, v);
}
