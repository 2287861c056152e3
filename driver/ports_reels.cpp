// The real card: x86 in/out on the ports granted by ioperm.

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <ctime>
#include <sys/io.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include "driver/plan_ports.h"
#include "driver/ports.h"
#include "driver/privileges.h"
#include "base/echec.h"

namespace {

constexpr unsigned long nombre_ports = dernier_port - premier_port + 1;

sigjmp_buf reprise;
const void *adresse_faute = nullptr;

// A kernel that granted ioperm may still fault the instruction (a hypervisor,
// a seccomp policy): that becomes "EPrivilege" like a refusal, never a death
// by signal.
void sur_faute(int, siginfo_t *, void *contexte)
{
    auto *uc = static_cast<ucontext_t *>(contexte);
    adresse_faute = reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
    siglongjmp(reprise, 1);
}

enum class acces { non_demande, accorde, refuse };
acces ports = acces::non_demande;
bool prets = false;

// At the first access: the refusal becomes the failure, or the fault handlers
// are set up.
__attribute__((noinline)) void preparer()
{
    if (ports == acces::non_demande) ouvrir_ports();
    if (ports != acces::accorde) lever(genre_privilege, message_privilege);
    struct sigaction a = {};
    a.sa_sigaction = sur_faute;
    a.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&a.sa_mask);
    sigaction(SIGSEGV, &a, nullptr);
    sigaction(SIGBUS, &a, nullptr);
    sigaction(SIGILL, &a, nullptr);
    prets = true;
}

}  // namespace

void ouvrir_ports()
{
    // The least timer slack: a 1 ms pause then costs 1 ms, not 1.05.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    bool accorde = ioperm(premier_port, nombre_ports, 1) == 0;
    // No capability is kept past this point, granted or not. Should the drop
    // fail, the ports are given back: a run never goes on privileged.
    if (!abandonner_privileges() && accorde) {
        ioperm(premier_port, nombre_ports, 0);
        accorde = false;
    }
    ports = accorde ? acces::accorde : acces::refuse;
}

std::uint8_t lire_port(std::uint16_t port)
{
    if (!prets) preparer();
    if (sigsetjmp(reprise, 0) != 0) lever_a(genre_privilege, message_privilege, adresse_faute);
    std::uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void ecrire_port(std::uint16_t port, std::uint8_t valeur)
{
    if (!prets) preparer();
    if (sigsetjmp(reprise, 0) != 0) lever_a(genre_privilege, message_privilege, adresse_faute);
    asm volatile("outb %0, %1" : : "a"(valeur), "Nd"(port));
}

void pause_conversion()
{
    timespec t = {0, 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
