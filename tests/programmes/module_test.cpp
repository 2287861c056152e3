// The module name of a failure text when the program's file was removed or
// replaced while it ran. The run is held at its start under ptrace (the
// tracer's stop right after exec), the file is changed, then the run goes on.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

enum class changement { remplace, efface, aucun };

struct issue_module {
    std::string sortie;
    int statut = -1;
    bool arrete = false;  // held at its start: the file was changed under it
};

// Runs `programme ea abc`, changing its file once it is running.
issue_module lancer_change(const std::string &programme, changement c)
{
    int tube[2];
    if (pipe(tube) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        dup2(tube[1], 1);
        close(tube[0]);
        close(tube[1]);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        char *const argv[] = {const_cast<char *>("travonel"), const_cast<char *>("ea"),
                              const_cast<char *>("abc"), nullptr};
        char *const envp[] = {const_cast<char *>("CARTE_SIMULEE="), const_cast<char *>("LC_ALL=C"),
                              nullptr};
        execve(programme.c_str(), argv, envp);
        _exit(127);
    }
    close(tube[1]);
    int statut = 0;
    issue_module r;
    // Stopped right after exec: the program is running from its file now.
    if (waitpid(pid, &statut, 0) == pid && WIFSTOPPED(statut)) {
        r.arrete = true;
        if (c == changement::remplace) {
            fs::copy_file(programme, programme + ".nouveau");
            fs::rename(programme + ".nouveau", programme);
        } else if (c == changement::efface) {
            fs::remove(programme);
        }
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        waitpid(pid, &statut, 0);
    }
    char tampon[4096];
    ssize_t n;
    while ((n = read(tube[0], tampon, sizeof tampon)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) r.sortie.append(tampon, static_cast<std::size_t>(n));
    close(tube[0]);
    r.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    return r;
}

std::string premiere_ligne(const std::string &texte)
{
    return std::regex_replace(texte.substr(0, texte.find('\n')), std::regex(" \xE0 [0-9A-F]{8}\\."),
                              " \xE0 HHHHHHHH.");
}

TEST(Module, TheNameIsTheFileNameEvenWhenTheFileWasRemovedOrReplaced)
{
    struct cas {
        const char *nom_fichier;
        changement c;
        const char *module;
    };
    // The last row: a file that really carries the words in its name keeps them.
    const cas table[] = {
        {"travonel", changement::remplace, "travonel"},
        {"travonel", changement::efface, "travonel"},
        {"travonel (deleted)", changement::aucun, "travonel (deleted)"},
    };
    char modele[] = "/tmp/travonel-module-XXXXXX";
    ASSERT_NE(mkdtemp(modele), nullptr);
    const fs::path dossier = modele;
    for (const cas &k : table) {
        const std::string programme = (dossier / k.nom_fichier).string();
        fs::copy_file(SIMULE_TRAVONEL, programme, fs::copy_options::overwrite_existing);
        issue_module r = lancer_change(programme, k.c);
        if (!r.arrete) {
            fs::remove_all(dossier);
            GTEST_SKIP() << "ptrace is refused here: the run cannot be held at its start";
        }
        EXPECT_EQ(r.statut, 1) << k.nom_fichier;
        EXPECT_EQ(premiere_ligne(r.sortie),
                  std::string("Exception EConvertError dans le module ") + k.module + " \xE0 HHHHHHHH.")
            << r.sortie;
        fs::remove(programme);
    }
    fs::remove_all(dossier);
}

}  // namespace
