/*
 * Implements the series' schedule on the monotonic clock: absolute sleeps, a wait that sleeps and
 * then watches the clock, requests for real-time priority and locked memory, measurements of this
 * machine's sleep costs, and the slot arithmetic. creneau_suivant picks the next slot after a
 * scan, and creneaux_sautes counts what that choice skipped, so a stall costs slots but never
 * shifts the phase t0 + k * period.
 */
#include "acquisition/ordonnancement.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

std::int64_t maintenant_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool dormir_jusqu_a(std::int64_t echeance)
{
    // Split into whole seconds and the remainder, e.g. 2'500'000'000 gives {2, 500'000'000}.
    timespec t = {static_cast<time_t>(echeance / 1'000'000'000), static_cast<long>(echeance % 1'000'000'000)};
    for (;;) {
        // clock_nanosleep returns the error number itself and leaves errno alone, so r is compared
        // with EINTR directly.
        int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
        if (r == 0) return true;
        if (r == EINTR) return false;
        // EINVAL cannot come from a valid time; do not spin on it.
        return true;
    }
}

bool attendre_echeance(std::int64_t echeance, std::int64_t anticipation)
{
    // Already inside the anticipation window, the sleep is skipped. E.g. a 1 ms period gives 100
    // µs: sleep to echeance - 100 µs, then watch. Only the sleep can return false; the watch runs
    // to the end.
    if (maintenant_ns() < echeance - anticipation && !dormir_jusqu_a(echeance - anticipation)) return false;
    while (maintenant_ns() < echeance) {
    }
    return true;
}

bool demander_temps_reel()
{
    sched_param p = {};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

priorite_obtenue priorite_actuelle()
{
    // The policy read back may carry the reset-on-fork flag, so it is masked off before the
    // comparison.
    if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO) {
        sched_param p = {};
        sched_getparam(0, &p);
        return {true, p.sched_priority};
    }
    // getpriority may legitimately return -1, so errno is cleared first to tell that value from a
    // failure, which reports level 0.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    return {false, errno == 0 ? nice : 0};
}

bool verrouiller_memoire()
{
    // Only what is mapped now: with MCL_FUTURE, a later allocation beyond
    // the lock limit would fail and end the series.
    return mlockall(MCL_CURRENT) == 0;
}

std::int64_t mesurer_pause_ns()
{
    constexpr int essais = 5;
    std::int64_t durees[essais];
    for (std::int64_t &d : durees) {
        std::int64_t debut = maintenant_ns();
        timespec t = {0, 1'000'000};
        // Request and remainder are the same timespec: an interrupted sleep resumes for what is
        // left, so each measure spans one whole 1 ms.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
        }
        d = maintenant_ns() - debut;
    }
    std::sort(durees, durees + essais);
    // The middle of five sorted sleeps; e.g. 1.06, 1.07, 1.08, 1.2 and 3.0 ms give 1.08 ms, one
    // outlier ignored.
    return std::max<std::int64_t>(durees[essais / 2], 1'000'000);
}

std::int64_t mesurer_retard_reveil_ns()
{
    constexpr int essais = 7;
    constexpr std::int64_t court = 10'000;
    std::int64_t retards[essais];
    for (std::int64_t &r : retards) {
        std::int64_t debut = maintenant_ns();
        timespec t = {0, court};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
        }
        r = maintenant_ns() - debut - court;
    }
    std::sort(retards, retards + essais);
    return std::max<std::int64_t>(retards[essais / 2], 1'000);
}

std::int64_t periode_minimale_ns(const std::vector<entree> &entrees, std::int64_t pause_ns)
{
    std::int64_t p = cout_ligne_ns;
    // E.g. two analog inputs and one digital with a 1.08 ms pause: 30 µs + 2 × (1.08 ms + 15 µs) +
    // 5 µs = 2.225 ms.
    for (const entree &e : entrees)
        p += analogique(e) ? std::max<std::int64_t>(pause_ns, 1'000'000) + 3 * cout_acces_port_ns
                           : cout_acces_port_ns;
    return p;
}

std::uint64_t creneau_suivant(std::uint64_t creneau, std::int64_t t0, std::int64_t periode,
                              std::int64_t maintenant)
{
    auto ecoule = maintenant - t0;
    auto suivant = creneau + 1;
    // Slot k + 1 is kept while less than a whole period past it. Period 10 ms, k = 3: elapsed 47
    // ms < 50 gives 4; elapsed 73 ms gives 7, skipping 4 to 6.
    if (ecoule < static_cast<std::int64_t>(suivant + 1) * periode) return suivant;
    return static_cast<std::uint64_t>(ecoule / periode);
}

std::uint64_t creneaux_sautes(std::uint64_t creneau, std::uint64_t suivant, std::uint64_t fin)
{
    // With fin = 6, k = 3 and suivant = 7, suivant is clamped to 6: two slots (4 and 5) counted,
    // not three.
    if (fin != 0 && suivant > fin) suivant = fin;
    return suivant > creneau + 1 ? suivant - creneau - 1 : 0;
}

std::uint64_t creneaux_dans(std::int64_t duree_ns, std::int64_t periode_ns)
{
    if (duree_ns <= 0) return 0;
    // Rounds up: 1 s at 300 ms gives 4 slots (0, 300, 600, 900 ms); exactly 900 ms gives 3, since
    // 900 is not below 900.
    return static_cast<std::uint64_t>((duree_ns - 1) / periode_ns) + 1;
}
