/*
 * Keeps the program's own descriptors off the standard stream numbers, and writes buffers out
 * whole despite signals and non-blocking descriptors.
 */
#include "base/descripteurs.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int hors_flux_standard(int fd)
{
    if (fd < 0 || fd >= 3) return fd;
    int ailleurs = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The errno from fcntl is saved across close, which may overwrite it, so the caller sees why
    // the move failed.
    int erreur = errno;
    close(fd);
    errno = erreur;
    return ailleurs;
}

int ecrire_tout(int fd, const char *octets, std::size_t longueur, std::size_t &ecrit)
{
    ecrit = 0;
    while (ecrit < longueur) {
        ssize_t n = write(fd, octets + ecrit, longueur - ecrit);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, -1) >= 0) continue;
            }
            return errno;
        }
        if (n == 0) return EIO;  // no progress and no reason given: never loop on it
        ecrit += static_cast<std::size_t>(n);
    }
    return 0;
}
