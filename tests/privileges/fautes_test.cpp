// The real port layer's fault handlers, in children that have them armed.
// This test program answers ioperm itself ("granted") without the kernel
// granting anything, so a port instruction faults exactly as a refused access
// does on a system that lets no program touch a port.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/echec.h"
#include "driver/ports.h"

extern "C" int ioperm(unsigned long, unsigned long, int) { return 0; }

namespace {

enum : int { privilege = 0, autre_echec = 10, pas_de_faute, survit };

// The first port access after ports "granted": the instruction faults.
int premier_acces(bool lire)
{
    ouvrir_ports();
    try {
        if (lire) lire_port(0x304);
        else ecrire_port(0x316, 0x00);
    } catch (const echec &e) {
        return std::strcmp(e.genre, genre_privilege) == 0 ? privilege : autre_echec;
    }
    return pas_de_faute;
}

// How a child ended: its exit status, or 128 + the signal that killed it.
int fin(pid_t pid)
{
    int statut = 0;
    if (waitpid(pid, &statut, 0) != pid) return -1;
    return WIFSIGNALED(statut) ? 128 + WTERMSIG(statut) : WEXITSTATUS(statut);
}

TEST(Fautes, APortInstructionThatFaultsIsTheRefusedAccess)
{
    for (bool lire : {true, false}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(premier_acces(lire));
        EXPECT_EQ(fin(pid), privilege) << (lire ? "lire_port" : "ecrire_port")
                                       << ": 10 another failure, 11 no fault, or the signal + 128";
    }
}

// Once a port access has been made, the handlers stay installed; a fault
// anywhere else, or a fault signal sent by someone, must end the process as
// it would have without them, not jump back into the long-returned port call.
TEST(Fautes, AnyOtherFaultEndsTheProcessWithItsDefaultAction)
{
    struct cas {
        const char *nom;
        void (*faute)();
        int signal;
    };
    const cas table[] = {
        {"write at address 0", [] { asm volatile("movb $1, 0" ::: "memory"); }, SIGSEGV},
        {"undefined instruction", [] { asm volatile("ud2"); }, SIGILL},
        {"kill -SEGV", [] { kill(getpid(), SIGSEGV); }, SIGSEGV},
        {"kill -BUS", [] { kill(getpid(), SIGBUS); }, SIGBUS},
    };
    for (const cas &c : table) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (premier_acces(true) != privilege) _exit(autre_echec);
            c.faute();
            _exit(survit);
        }
        EXPECT_EQ(fin(pid), 128 + c.signal) << c.nom << " (10: the port access did not fail as refused, "
                                            << "12: the process went on)";
    }
}

}  // namespace
