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

// The two port instructions, each at an address of its own, so that a fault
// can be told to be theirs: only a fault of one of them is a refused access.
extern "C" {
__attribute__((visibility("hidden"))) std::uint8_t instruction_in(std::uint16_t port);
__attribute__((visibility("hidden"))) void instruction_out(std::uint16_t port, std::uint8_t valeur);
__attribute__((visibility("hidden"))) extern const char adresse_in[];
__attribute__((visibility("hidden"))) extern const char adresse_out[];
}

asm(R"(
        .pushsection .text
        .p2align 4
        .hidden instruction_in, adresse_in, instruction_out, adresse_out
        .type instruction_in, @function
instruction_in:
        movl %edi, %edx
adresse_in:
        inb %dx, %al
        ret
        .size instruction_in, .-instruction_in
        .p2align 4
        .type instruction_out, @function
instruction_out:
        movl %edi, %edx
        movl %esi, %eax
adresse_out:
        outb %al, %dx
        ret
        .size instruction_out, .-instruction_out
        .popsection
)");

namespace {

constexpr unsigned long nombre_ports = dernier_port - premier_port + 1;

sigjmp_buf reprise;
const void *adresse_faute = nullptr;
// Set just before a port instruction, cleared just after: the only time a
// fault may be turned into a failure.
volatile sig_atomic_t arme = 0;

// A kernel that granted ioperm may still fault the instruction (a hypervisor,
// a seccomp policy): that becomes "EPrivilege" like a refusal, never a death
// by signal. Any other fault, or a signal someone sent, is none of this
// layer's business: the process ends as it would have without the handler.
void sur_faute(int numero, siginfo_t *info, void *contexte)
{
    auto *uc = static_cast<ucontext_t *>(contexte);
    const void *ici = reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
    if (arme && info->si_code > 0 && (ici == adresse_in || ici == adresse_out)) {
        arme = 0;
        adresse_faute = ici;
        siglongjmp(reprise, 1);
    }
    struct sigaction defaut = {};
    defaut.sa_handler = SIG_DFL;
    sigemptyset(&defaut.sa_mask);
    sigaction(numero, &defaut, nullptr);
    raise(numero);  // not blocked: the handler runs with SA_NODEFER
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
    arme = 1;
    std::uint8_t v = instruction_in(port);
    arme = 0;
    return v;
}

void ecrire_port(std::uint16_t port, std::uint8_t valeur)
{
    if (!prets) preparer();
    if (sigsetjmp(reprise, 0) != 0) lever_a(genre_privilege, message_privilege, adresse_faute);
    arme = 1;
    instruction_out(port, valeur);
    arme = 0;
}

void pause_conversion()
{
    timespec t = {0, 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

const char *genre_carte() { return "reelle"; }

const char *modele_carte() { return nullptr; }
