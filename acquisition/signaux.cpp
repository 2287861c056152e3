#include "acquisition/signaux.h"

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t arret = 0;
volatile std::sig_atomic_t presse = 0;

void sur_signal(int)
{
    // A second signal hastens the end, never skips it: the end actions
    // still come (a heater is never left on because a user insisted).
    if (arret != 0) {
        presse = 1;
        return;
    }
    arret = 1;
    // The grace left to a reader that no longer reads: a write still
    // blocked when it is over is abandoned.
    alarm(delai_de_grace_s);
}

void sur_alarme(int)
{
    if (arret == 0) return;
    presse = 1;
    // Again each second: a write that blocks later (the summary on a full
    // pipe) is cut short too, whatever instant it began.
    alarm(1);
}

}  // namespace

void installer_signaux()
{
    struct sigaction a = {};
    a.sa_handler = sur_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no SA_RESTART: a sleep until the next scan, or a blocked write, ends at once
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
    sigaction(SIGHUP, &a, nullptr);  // the terminal closed: end as cleanly
    a.sa_handler = sur_alarme;
    sigaction(SIGALRM, &a, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool arret_demande() { return arret != 0; }

bool arret_presse() { return presse != 0; }
