#include "simulation/fichier_texte.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int lire_descripteur(int fd, std::string &texte)
{
    texte.clear();
    char tampon[8192];
    for (;;) {
        ssize_t n = read(fd, tampon, sizeof tampon);
        if (n > 0) {
            texte.append(tampon, static_cast<std::size_t>(n));
            if (texte.size() > taille_maximale) return EFBIG;
            continue;
        }
        if (n == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int lire_fichier_texte(const char *chemin, std::string &texte)
{
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int erreur = lire_descripteur(fd, texte);
    close(fd);
    return erreur;
}
