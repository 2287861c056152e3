// The output error that a cut or refused line leaves for the output test:
// the system's own error number, found by one more attempt at the rest.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/echec.h"
#include "front/sortie.h"

namespace {

// One line written through fd 1 pointed at `fd`, with a file-size limit of
// `limite` bytes (none when 0); returns the message the output test raises,
// or "" when it raises nothing.
std::string message_apres_ligne(int fd, rlim_t limite)
{
    std::fflush(stdout);
    int garde = dup(1);
    dup2(fd, 1);
    rlimit avant;
    getrlimit(RLIMIT_FSIZE, &avant);
    auto signal_avant = std::signal(SIGXFSZ, SIG_IGN);
    if (limite > 0) {
        rlimit l = {limite, avant.rlim_max};
        setrlimit(RLIMIT_FSIZE, &l);
    }
    reinitialiser_sortie();
    ecrire_texte("0.512000000000000011");
    fin_ligne();
    setrlimit(RLIMIT_FSIZE, &avant);
    std::signal(SIGXFSZ, signal_avant);
    dup2(garde, 1);
    close(garde);
    try {
        test_sortie();
    } catch (const echec &e) {
        return e.message;
    }
    return "";
}

TEST(Sortie, ErreurNommeeParLeSysteme)
{
    // Three bytes short of a file-size limit: those three bytes go, the rest
    // is refused with EFBIG.
    char modele[] = "/tmp/travonel_sortie_XXXXXX";
    int fd = mkstemp(modele);
    ASSERT_GE(fd, 0);
    unlink(modele);
    std::string avant(4093, 'x');
    ASSERT_EQ(write(fd, avant.data(), avant.size()), static_cast<ssize_t>(avant.size()));
    EXPECT_EQ(message_apres_ligne(fd, 4096), "Erreur E/S 27");
    char fin[8] = {};
    EXPECT_EQ(pread(fd, fin, sizeof fin, 4090), 6);
    EXPECT_STREQ(fin, "xxx0.5");
    close(fd);

    // A full device refuses the whole line: ENOSPC.
    fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(message_apres_ligne(fd, 0), "Erreur E/S 28");
    close(fd);
}

}  // namespace
