/*
 * Runs a program for the tests and reports what it printed and how it ended. The child gets a
 * minimal environment, stdin from /dev/null, stdout routed by sortie_vers and stderr on a pipe;
 * both pipes are read together until end of file, then the child is reaped. lancer is
 * lancer_vers_fichier with an empty file name, which means demande.sortie decides. The remaining
 * helpers give temporary files and folders removed with their object, command prefixes for a
 * memory limit or for running as nobody, and a timing check on sampled rows.
 */
#include <cmath>
#include "lancer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads both pipes to their end together, so that a full one never blocks
// the child while the other is read; fd -1 is a pipe not read.
void lire_les_deux(int fd1, int fd2, std::string &s1, std::string &s2)
{
    struct pollfd p[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
    // Counts the pipes still being read; the loop ends once each has reached end of file or
    // failed, and an fd of -1 counts for nothing.
    int ouverts = (fd1 >= 0) + (fd2 >= 0);
    char t[4096];
    while (ouverts > 0) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are taken too: a pipe whose writer closed may only report
            // hang-up, and the read then returns 0 and closes it.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, t, sizeof t);
            if (n > 0) {
                (i == 0 ? s1 : s2).append(t, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(p[i].fd);
                p[i].fd = -1;
                --ouverts;
            }
        }
    }
}

}  // namespace

issue lancer(const lancement &demande) { return lancer_vers_fichier(demande, ""); }

issue lancer_vers_fichier(const lancement &demande, const std::string &fichier)
{
    sortie_vers vers = fichier.empty() ? demande.sortie : sortie_vers::fichier;
    // The prefix comes first, so with setpriv or prlimit argv[0] is the prefix's program and the
    // tested one follows it.
    std::vector<std::string> mots = demande.avant;
    mots.push_back(demande.programme);
    for (const auto &a : demande.arguments) mots.push_back(a);
    std::vector<char *> argv;
    for (auto &m : mots) argv.push_back(const_cast<char *>(m.c_str()));
    argv.push_back(nullptr);

    // Only PATH, three variables passed through from the test's own environment, and the request's
    // entries reach the child.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const char *garde : {"LOCPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = std::getenv(garde)) env.push_back(std::string(garde) + "=" + v);
    for (const auto &e : demande.environnement) env.push_back(e);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int tube_sortie[2], tube_erreurs[2];
    // O_CLOEXEC keeps these ends out of the child; the dup2 file actions give it its own
    // descriptors 1 and 2 without that flag.
    if (pipe2(tube_sortie, O_CLOEXEC) != 0 || pipe2(tube_erreurs, O_CLOEXEC) != 0) std::abort();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (vers) {
    case sortie_vers::tube:
    case sortie_vers::tube_sans_lecteur:
        posix_spawn_file_actions_adddup2(&actions, tube_sortie[1], 1);
        break;
    case sortie_vers::dev_full:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case sortie_vers::fermee:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case sortie_vers::fichier:
        posix_spawn_file_actions_addopen(&actions, 1, fichier.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, tube_erreurs[1], 2);
    // With the read end closed before the spawn, the child's writes to stdout find no reader.
    if (vers == sortie_vers::tube_sans_lecteur) close(tube_sortie[0]);

    pid_t pid;
    // posix_spawn does no PATH search, so argv[0] must be a path.
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends, otherwise the reads would never see end of file.
    close(tube_sortie[1]);
    close(tube_erreurs[1]);
    issue res;
    if (r != 0) {
        res.erreurs = "posix_spawn failed";
        return res;
    }
    lire_les_deux(vers != sortie_vers::tube_sans_lecteur ? tube_sortie[0] : -1, tube_erreurs[0], res.sortie,
                  res.erreurs);
    int statut;
    while (waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGPIPE (signal 13) gives 141.
    res.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    return res;
}

fichier_temporaire::fichier_temporaire()
{
    char modele[] = "/tmp/travonel_test_XXXXXX";
    int fd = mkstemp(modele);
    if (fd < 0) std::abort();
    close(fd);
    // mkstemp only reserves a unique name.
    unlink(modele);  // the program creates it, as a caller's run would
    chemin = modele;
}

fichier_temporaire::~fichier_temporaire() { unlink(chemin.c_str()); }

std::string fichier_temporaire::contenu() const
{
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> limite_de_memoire(unsigned long long octets)
{
    // The trailing "--" ends prlimit's options, so the command after it is run under the limit.
    return {"/usr/bin/prlimit", "--as=" + std::to_string(octets), "--"};
}

std::string limite_de_memoire_impossible()
{
#ifdef SOUS_SANITISEURS
    return "AddressSanitizer reserves terabytes of address space: no address-space limit applies";
#else
    return access("/usr/bin/prlimit", X_OK) != 0 ? "no prlimit" : "";
#endif
}

simple_utilisateur en_simple_utilisateur(const std::string &programme)
{
    simple_utilisateur u;
    // Not root: empty prefix and "", since file permissions already hold.
    if (geteuid() != 0) return u;
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        u.impossible = "no setpriv to run as another user";
        return u;
    }
    u.avant = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // A trial run as nobody shows whether that user can reach the build at all.
    issue essai = lancer({programme, {"nsa", "0"}, {}, sortie_vers::tube, u.avant});
    if (essai.statut != 0) u.impossible = "the build is out of nobody's reach: " + essai.erreurs;
    return u;
}

dossier_temporaire::dossier_temporaire()
{
    char d[] = "/tmp/travonel_dossier_XXXXXX";
    if (mkdtemp(d) == nullptr) std::abort();
    chemin = d;
}

dossier_temporaire::~dossier_temporaire()
{
    // Restoring owner permissions first lets rm remove folders a test left unreadable or
    // unwritable.
    std::string commande = "chmod -R u+rwX '" + chemin + "' 2>/dev/null; rm -rf '" + chemin + "'";
    (void)!std::system(commande.c_str());
}

void dossier_temporaire::ecrire(const std::string &nom, const std::string &texte) const
{
    std::ofstream f(*this / nom, std::ios::binary);
    f << texte;
}

std::string dossier_temporaire::lire(const std::string &nom) const
{
    std::ifstream f(*this / nom, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The base folder is built before this member, so chemin is already set here.
dossier_modele::dossier_modele(const std::string &texte) : modele(*this / "modele.txt")
{
    // mkdtemp makes the folder 0700; 0755 lets nobody reach the model.
    chmod(chemin.c_str(), 0755);
    ecrire("modele.txt", texte);
}

bool rang_a_l_heure(const std::vector<double> &temps, std::size_t rang, double periode)
{
    // Rows carry the microsecond after the slot at most when on time.
    auto sur_son_creneau = [&](double t) {
        // With periode 0.1 and t = 0.30005, n is 3 and the gap 0.00005 is under 0.0001, so the row
        // is on its slot.
        double n = std::round(t / periode);
        return std::fabs(t - n * periode) < 0.0001;
    };
    // The last row has no next row to check, so it is never on time.
    if (rang + 1 >= temps.size()) return false;
    return sur_son_creneau(temps[rang]) && sur_son_creneau(temps[rang + 1]) &&
           std::fabs(temps[rang + 1] - temps[rang] - periode) < 0.0001;
}
