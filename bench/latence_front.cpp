// The time from an edge of a model to its row. Writes a model whose eb0 is a
// square wave, its time zero (the file's modification time) set to a known
// instant, so that every edge falls at a known instant of the real-time
// clock; runs the recorder in photogate mode on it (JSON: the first object
// gives the real-time date of the recorder's time zero) and stamps each row
// as it comes out of the pipe. Prints, over the edges: how late the row's own
// time is against the edge (the timing's error), and how long after the edge
// the row could be read from the pipe. Exit status 1 when a row's state is
// not that of its edge, or a row is missing.
//
// Usage: latence_front PROGRAMME DOSSIER FRONTS [FREQUENCE_HZ]   (default 10)
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

long double secondes(const timespec &t) { return t.tv_sec + t.tv_nsec / 1e9L; }

long double maintenant()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return secondes(t);
}

// "2026-12-12T17:03:00.123456+01:00" in seconds since 1970; -1 when malformed.
long double lire_date(const std::string &texte)
{
    int an, mois, jour, h, m, sec, micro, oh, om;
    char signe;
    if (std::sscanf(texte.c_str(), "%d-%d-%dT%d:%d:%d.%6d%c%d:%d", &an, &mois, &jour, &h, &m, &sec, &micro, &signe,
                    &oh, &om) != 10)
        return -1;
    tm t = {};
    t.tm_year = an - 1900;
    t.tm_mon = mois - 1;
    t.tm_mday = jour;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = sec;
    long double utc = static_cast<long double>(timegm(&t)) + micro / 1e6L;
    long double decalage = (oh * 3600 + om * 60) * (signe == '-' ? -1 : 1);
    return utc - decalage;
}

double quantile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGRAMME DOSSIER FRONTS [FREQUENCE_HZ]\n", argv[0]);
        return 2;
    }
    const std::string programme = argv[1];
    const std::string modele = std::string(argv[2]) + "/latence_front.txt";
    const long fronts = std::atol(argv[3]);
    const double frequence = argc > 4 ? std::atof(argv[4]) : 10;
    if (fronts < 1 || !(frequence > 0)) {
        std::fprintf(stderr, "latence_front: FRONTS at least 1, FREQUENCE_HZ above 0\n");
        return 2;
    }
    FILE *f = std::fopen(modele.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "eb0 = carre(1, %.17g)\n", frequence) < 0 || std::fclose(f) != 0) {
        std::perror(modele.c_str());
        return 2;
    }
    // Time zero: the modification time as the file system keeps it.
    struct stat s;
    if (utimensat(AT_FDCWD, modele.c_str(), nullptr, 0) != 0 || stat(modele.c_str(), &s) != 0) {
        std::perror(modele.c_str());
        return 2;
    }
    const long double zero = secondes(s.st_mtim);

    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "CARTE_SIMULEE", 13) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
    env.push_back("CARTE_SIMULEE=modele:" + modele);
    env.push_back("LC_ALL=C");
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string n = std::to_string(fronts);
    std::vector<std::string> mots{programme, "--chrono", "-f", "json", "-n", n, "eb0"};
    std::vector<char *> args;
    for (auto &m : mots) args.push_back(m.data());
    args.push_back(nullptr);

    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) return 2;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, tube[1], 1);
    pid_t pid;
    if (posix_spawn(&pid, programme.c_str(), &a, nullptr, args.data(), envp.data()) != 0) {
        std::perror(programme.c_str());
        return 2;
    }
    close(tube[1]);

    // Each row with the instant it was read from the pipe.
    std::string reste;
    long double date_zero = -1;
    std::vector<double> delais, retards;
    long desaccords = 0;
    const long double demi_periode = 0.5L / frequence;
    char b[4096];
    for (;;) {
        ssize_t lu = read(tube[0], b, sizeof b);
        if (lu < 0 && errno == EINTR) continue;
        if (lu <= 0) break;
        const long double arrivee = maintenant();
        reste.append(b, static_cast<std::size_t>(lu));
        for (std::size_t fin; (fin = reste.find('\n')) != std::string::npos; reste.erase(0, fin + 1)) {
            std::string ligne = reste.substr(0, fin);
            if (date_zero < 0) {
                std::size_t d = ligne.find("\"date\":\"");
                if (d != std::string::npos) date_zero = lire_date(ligne.substr(d + 8));
                if (date_zero < 0) {
                    std::fprintf(stderr, "latence_front: no date in the first object: %s\n", ligne.c_str());
                    return 1;
                }
                continue;
            }
            // The run's summary comes last: no edge.
            if (ligne.rfind("{\"bilan\":", 0) == 0) continue;
            double temps, avant;
            int etat;
            if (std::sscanf(ligne.c_str(), "{\"temps\":%lf,\"avant\":%lf,\"entree\":\"eb0\",\"etat\":%d}", &temps,
                            &avant, &etat) != 3) {
                std::fprintf(stderr, "latence_front: row not understood: %s\n", ligne.c_str());
                ++desaccords;
                continue;
            }
            // The edge the row stands for: the last one before the row's
            // own time (rising at even k, falling at odd), allowing for the
            // microsecond of the dates. A stall may date a row late, never
            // outside its bounds: the edge lies between `avant` and `temps`.
            const long double vu = date_zero + temps;
            const long double tolerance = 1e-4L;
            const auto k = static_cast<long long>(std::floor((vu - zero + tolerance) / demi_periode));
            const long double front = zero + k * demi_periode;
            if (etat != (k % 2 == 0 ? 1 : 0) || front < date_zero + avant - tolerance) {
                std::fprintf(stderr, "latence_front: row %s at %.6Lf s after the model's zero, against its edge at "
                             "%.6Lf s\n", ligne.c_str(), vu - zero, front - zero);
                ++desaccords;
            }
            retards.push_back(static_cast<double>(vu - front) * 1e6);
            delais.push_back(static_cast<double>(arrivee - front) * 1e6);
        }
    }
    close(tube[0]);
    int statut;
    while (waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        std::fprintf(stderr, "latence_front: %s ended with status %d\n", programme.c_str(), statut);
        return 1;
    }
    if (static_cast<long>(delais.size()) != fronts) {
        std::fprintf(stderr, "latence_front: %zu rows for %ld edges\n", delais.size(), fronts);
        return 1;
    }
    std::printf("%ld edges at %g Hz: row's time against the edge: median %.0f us, min %.0f us, max %.0f us "
                "(the date of time zero is to the microsecond); row readable on the pipe after the edge: "
                "median %.0f us, p99 %.0f us, max %.0f us\n",
                fronts, frequence, quantile(retards, 0.5), quantile(retards, 0), quantile(retards, 1),
                quantile(delais, 0.5), quantile(delais, 0.99), quantile(delais, 1));
    if (desaccords > 0) {
        std::fprintf(stderr, "latence_front: %ld rows do not match their edge\n", desaccords);
        return 1;
    }
    return 0;
}
