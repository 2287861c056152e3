#include "acquisition/signaux.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t arret = 0;

void sur_signal(int numero)
{
    // A second Ctrl-C ends the program at once, as a user who insists
    // expects (a reader that no longer reads would hold the last row).
    if (arret != 0) {
        std::signal(numero, SIG_DFL);
        std::raise(numero);
    }
    arret = 1;
}

}  // namespace

void installer_signaux()
{
    struct sigaction a = {};
    a.sa_handler = sur_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no SA_RESTART: a sleep until the next scan ends at once
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
    sigaction(SIGHUP, &a, nullptr);  // the terminal closed: end as cleanly
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool arret_demande() { return arret != 0; }
