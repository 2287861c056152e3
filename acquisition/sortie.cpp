#include "acquisition/sortie.h"

#include "acquisition/signaux.h"
#include "base/descripteurs.h"
#include "base/raison_systeme.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd_sortie = 1;
bool fichier_ordinaire = false;
bool tube = false;  // a pipe, a FIFO or a socket
bool ouverte = false;
std::uint64_t perdues = 0;

}  // namespace

namespace {

// Opens for writing. A FIFO with no reader yet is waited for, as the shell's
// ">" waits, but in steps: a signal asking for the end is seen within one,
// and a FIFO is never blocked in open.
int ouvrir(const std::string &fichier, bool (*abandon)())
{
    struct stat s;
    if (stat(fichier.c_str(), &s) != 0 || !S_ISFIFO(s.st_mode))
        return open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (;;) {
        int fd = open(fichier.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Rows are then written as to any pipe: waiting for room.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) return -1;
        if (abandon()) {
            errno = EINTR;
            return -1;
        }
        timespec t = {0, 50'000'000};
        nanosleep(&t, nullptr);
    }
}

}  // namespace

int ouvrir_sortie(const std::string &fichier, bool (*abandon)())
{
    if (fichier != "-") {
        int fd = ouvrir(fichier, abandon);
        if (fd < 0) return errno;
        // With fd 2 closed, a message would land among the rows.
        fd = hors_flux_standard(fd);
        if (fd < 0) return errno;
        fd_sortie = fd;
    }
    struct stat s;
    if (fstat(fd_sortie, &s) != 0) return errno;  // fd 1 closed: EBADF
    fichier_ordinaire = S_ISREG(s.st_mode);
    tube = S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode);
    ouverte = true;
    return 0;
}

bool sortie_ouverte() { return ouverte; }

bool lecteur_parti()
{
    if (!tube) return false;
    // Asking for no event: a pipe or socket whose other end is closed still
    // reports POLLERR or POLLHUP, without a byte written.
    pollfd p = {fd_sortie, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

int ecrire_ou_abandonner(int fd, std::string_view octets, std::size_t &fait)
{
    fait = 0;
    // Once the grace is over, what cannot go at once never goes.
    if (arret_presse()) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 0) return ECANCELED;
    }
    while (fait < octets.size()) {
        ssize_t n = write(fd, octets.data() + fait, octets.size() - fait);
        if (n > 0) {
            fait += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return EIO;  // no progress and no reason given: never loop on it
        if (errno != EINTR && errno != EAGAIN) return errno;
        if (arret_presse()) return ECANCELED;
        if (errno == EAGAIN) {
            // A non-blocking descriptor inherited from the caller: wait for
            // room as a blocking one would (a signal cuts the wait).
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, -1);
        }
    }
    return 0;
}

int ecrire_ligne_entiere(std::string_view ligne, bool &coupee)
{
    // One write for the row. Only a pipe whose reader is slow, or a signal,
    // can take a row in parts; the rest follows at once. What the system
    // took stays: the file may be shared with other writers (opened with >>),
    // and cutting it back could remove their bytes.
    std::size_t fait;
    int code = ecrire_ou_abandonner(fd_sortie, ligne, fait);
    coupee = code != 0 && fait > 0;
    if (code == ECANCELED) ++perdues;
    return code;
}

std::uint64_t lignes_perdues() { return perdues; }

std::string raison_en_francais(int code)
{
    // What an output adds to the system's reasons.
    switch (code) {
    case EPIPE: return "le lecteur de la sortie est parti (tube fermé)";
    case EBADF: return "la sortie n'est pas ouverte";
    case EPERM: return "permission refusée";
    case ENOENT: return "dossier introuvable";
    case ENXIO: return "aucun lecteur à l'autre bout";
    case EINTR: return "interrompu en attendant un lecteur";
    case ECANCELED: return "le lecteur de la sortie ne lit plus, écriture abandonnée après la demande d'arrêt";
    default: return raison_systeme(code);
    }
}

int fermer_sortie()
{
    if (fd_sortie == 1) return 0;  // standard output is the caller's to close
    int fd = fd_sortie;
    fd_sortie = 1;
    ouverte = false;
    return close(fd) == 0 ? 0 : errno;
}
