/*
 * Runs the simulated acquisition program as a child process for the end-to-end tests and collects
 * what it leaves behind. simule and simule_sans_trace go through lancer with CARTE_SIMULEE set,
 * and simule also points CARTE_SIMULEE_TRACE at a temporary file whose content becomes run::trace.
 * demarrer instead spawns the program itself, with its output and errors on pipes, for tests that
 * act on it while it runs. Such a test reads with lire_tout and reaps with attendre or
 * attendre_au_plus, which share statut_de's mapping of a wait status to one exit code.
 */
#include "acquisition/lancee.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

run simule(std::vector<std::string> args, const std::string &carte, std::vector<std::string> env,
           sortie_vers sortie, std::vector<std::string> avant)
{
    // The trace file is created before the child starts and read back only once lancer has
    // returned.
    fichier_temporaire trace;
    env.push_back("CARTE_SIMULEE=" + carte);
    env.push_back("CARTE_SIMULEE_TRACE=" + trace.chemin);
    // trace is left empty here and filled on the next line, after the run.
    run r{lancer({SIMULE_ACQUISITION, std::move(args), std::move(env), sortie, std::move(avant)}), ""};
    r.trace = trace.contenu();
    return r;
}

run simule_sans_trace(std::vector<std::string> args, const std::string &carte)
{
    return {lancer({SIMULE_ACQUISITION, std::move(args), {"CARTE_SIMULEE=" + carte}, sortie_vers::tube, {}}), ""};
}

void refusee_sans_toucher_la_carte(const run &execution, const std::string &dans_le_message)
{
    EXPECT_EQ(execution.resultat.statut, 2) << dans_le_message;
    EXPECT_EQ(execution.resultat.sortie, "");
    EXPECT_EQ(execution.trace, "") << dans_le_message;
    EXPECT_EQ(execution.resultat.erreurs.rfind("travonel_acquisition : ", 0), 0u) << execution.resultat.erreurs;
    EXPECT_NE(execution.resultat.erreurs.find(dans_le_message), std::string::npos) << execution.resultat.erreurs;
}

std::vector<std::string> lignes(const std::string &texte)
{
    std::vector<std::string> l;
    std::size_t debut = 0;
    // Each '\n' closes one line; text after the last one is never pushed, and the check below
    // reports it: "a\nb" gives {"a"} and a failure.
    for (std::size_t fin; (fin = texte.find('\n', debut)) != std::string::npos; debut = fin + 1)
        l.push_back(texte.substr(debut, fin - debut));
    EXPECT_EQ(debut, texte.size()) << "a row without its line end";
    return l;
}

long long microsecondes(const std::string &champ)
{
    // Exactly six fractional digits, with either mark: "-1,000250" gives -1000250; "1.5" does not
    // match and counts as a failure.
    static const std::regex forme("(-?)([0-9]+)[.,]([0-9]{6})");
    std::smatch m;
    if (!std::regex_match(champ, m, forme)) {
        ADD_FAILURE() << "time field: " << champ;
        return -1;
    }
    long long us = std::stoll(m[2]) * 1'000'000 + std::stoll(m[3]);
    // The sign is applied after combining both parts, so "-0.500000" gives -500000 even though the
    // whole-second part is zero.
    return m[1].length() > 0 ? -us : us;
}

en_cours demarrer(const std::vector<std::string> &args, const std::string &fichier_sortie,
                  std::vector<std::string> env)
{
    std::vector<std::string> mots{SIMULE_ACQUISITION};
    mots.insert(mots.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &m : mots) argv.push_back(m.data());
    argv.push_back(nullptr);
    // envp replaces the child's whole environment, so the sanitizer settings of the test run are
    // copied in by hand.
    for (const char *garde : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = std::getenv(garde)) env.push_back(std::string(garde) + "=" + v);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int s[2], e[2];
    // With O_CLOEXEC the child keeps only the copies made onto descriptors 1 and 2, not the raw
    // pipe ends.
    if (pipe2(s, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    // An empty name sends standard output to the pipe; with a file, the child never holds s[1], so
    // reading p.sortie gives end of file at once.
    if (fichier_sortie.empty())
        posix_spawn_file_actions_adddup2(&a, s[1], 1);
    else
        posix_spawn_file_actions_addopen(&a, 1, fichier_sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&a, e[1], 2);
    en_cours p;
    if (posix_spawn(&p.pid, argv[0], &a, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&a);
    // The parent drops its write ends, so reads on the pipes reach end of file when the child
    // exits instead of blocking.
    close(s[1]);
    close(e[1]);
    p.sortie = s[0];
    p.erreurs = e[0];
    return p;
}

std::string lire_tout(int fd)
{
    std::string t;
    char b[4096];
    // Stops only at end of file; an interrupted read is retried, and any other error ends the loop
    // with what was read so far.
    for (ssize_t n; (n = read(fd, b, sizeof b)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        t.append(b, static_cast<std::size_t>(n));
    }
    return t;
}

namespace {

// A signal death maps to 128 plus the signal, as shells do: SIGKILL (9) gives 137.
int statut_de(int etat) { return WIFEXITED(etat) ? WEXITSTATUS(etat) : 128 + WTERMSIG(etat); }

}  // namespace

int attendre(pid_t pid)
{
    int etat;
    // The wait is retried whenever a signal interrupts it.
    while (waitpid(pid, &etat, 0) < 0 && errno == EINTR) {
    }
    return statut_de(etat);
}

int attendre_au_plus(pid_t pid, int secondes)
{
    int etat = 0;
    // Polls every 10 ms, secondes × 100 times: 5 s means 500 polls.
    for (int i = 0; i < secondes * 100; ++i) {
        pid_t fini = waitpid(pid, &etat, WNOHANG);
        if (fini == pid) return statut_de(etat);
        usleep(10'000);
    }
    // The child is killed and then reaped, so none is left behind; -1 cannot come from statut_de,
    // which never returns a negative value.
    kill(pid, SIGKILL);
    attendre(pid);
    return -1;
}
