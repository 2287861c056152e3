#include "acquisition/sortie.h"

#include <cerrno>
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
        // Never in the place of a closed standard stream: with fd 2 closed,
        // a message would land among the rows.
        if (fd < 3) {
            int ailleurs = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            int code = errno;
            close(fd);
            if (ailleurs < 0) return code;
            fd = ailleurs;
        }
        fd_sortie = fd;
    }
    struct stat s;
    if (fstat(fd_sortie, &s) != 0) return errno;  // fd 1 closed: EBADF
    fichier_ordinaire = S_ISREG(s.st_mode);
    tube = S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode);
    return 0;
}

bool lecteur_parti()
{
    if (!tube) return false;
    // Asking for no event: a pipe or socket whose other end is closed still
    // reports POLLERR or POLLHUP, without a byte written.
    pollfd p = {fd_sortie, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

int ecrire_ligne_entiere(std::string_view ligne, bool &coupee)
{
    coupee = false;
    std::size_t fait = 0;
    int code = 0;
    // One write for the row. Only a pipe whose reader is slow, or a signal,
    // can take a row in parts; the rest follows at once.
    while (fait < ligne.size()) {
        ssize_t n = write(fd_sortie, ligne.data() + fait, ligne.size() - fait);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking descriptor inherited from the caller: wait
                // for room rather than lose the row.
                pollfd p = {fd_sortie, POLLOUT, 0};
                if (poll(&p, 1, -1) >= 0) continue;
            }
            code = errno;
            break;
        }
        if (n == 0) {
            code = EIO;  // no progress and no reason given: never loop on it
            break;
        }
        fait += static_cast<std::size_t>(n);
    }
    // What the system took stays: the file may be shared with other writers
    // (opened with >>), and cutting it back could remove their bytes.
    coupee = code != 0 && fait > 0;
    return code;
}

std::string raison_en_francais(int code)
{
    switch (code) {
    case ENOSPC: return "plus de place sur le disque";
    case EDQUOT: return "quota de disque dépassé";
    case EPIPE: return "le lecteur de la sortie est parti (tube fermé)";
    case EFBIG: return "le fichier dépasse la taille permise";
    case EBADF: return "la sortie n'est pas ouverte";
    case EIO: return "erreur d'entrée-sortie";
    case EACCES:
    case EPERM: return "permission refusée";
    case ENOENT: return "dossier introuvable";
    case ENOTDIR: return "un élément du chemin n'est pas un dossier";
    case EISDIR: return "c'est un dossier";
    case EROFS: return "système de fichiers en lecture seule";
    case ENAMETOOLONG: return "nom trop long";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENXIO: return "aucun lecteur à l'autre bout";
    case EINTR: return "interrompu en attendant un lecteur";
    default: return "erreur système n° " + std::to_string(code);
    }
}

int fermer_sortie()
{
    if (fd_sortie == 1) return 0;  // standard output is the caller's to close
    int fd = fd_sortie;
    fd_sortie = 1;
    return close(fd) == 0 ? 0 : errno;
}
