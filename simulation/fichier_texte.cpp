/*
 * Reads a whole regular file into a string for the model and its series. lire_fichier_texte opens
 * and vets the file, lire_descripteur reads it, and raison_lecture turns either's code into the
 * words fichiers_du_systeme::lire reports.
 */
#include "simulation/fichier_texte.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/raison_systeme.h"
#include "simulation/fournisseur_fichiers.h"

int lire_descripteur(int fd, std::string &texte)
{
    texte.clear();
    // Known sizes are taken in one allocation: a large series never holds
    // twice its size while it is read.
    struct stat s;
    if (fstat(fd, &s) == 0 && s.st_size > 0 && static_cast<std::size_t>(s.st_size) <= taille_maximale)
        texte.reserve(static_cast<std::size_t>(s.st_size));
    char tampon[8192];
    for (;;) {
        ssize_t n = read(fd, tampon, sizeof tampon);
        if (n > 0) {
            // Checked before the append, so texte never passes taille_maximale; on EFBIG it keeps
            // what was read until then.
            if (texte.size() + static_cast<std::size_t>(n) > taille_maximale) return EFBIG;
            texte.append(tampon, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return 0;
        // A read cut short by a signal is retried; any other failure returns its errno.
        if (errno != EINTR) return errno;
    }
}

int lire_fichier_texte(const char *chemin, std::string &texte)
{
    // Without blocking: opening a FIFO for reading would wait for a writer.
    int fd = open(chemin, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat s;
    int erreur = fstat(fd, &s) != 0 ? errno : S_ISDIR(s.st_mode) ? EISDIR : !S_ISREG(s.st_mode) ? pas_ordinaire : 0;
    if (erreur == 0) {
        int drapeaux = fcntl(fd, F_GETFL);
        // Back to blocking reads once the file is known to be regular.
        if (drapeaux >= 0) fcntl(fd, F_SETFL, drapeaux & ~O_NONBLOCK);
        erreur = lire_descripteur(fd, texte);
    }
    close(fd);
    return erreur;
}

std::string raison_lecture(int code)
{
    if (code == pas_ordinaire) return "pas un fichier ordinaire (un tube nommé ou un périphérique ?)";
    return raison_systeme(code);
}

bool fichiers_du_systeme::lire(const std::string &chemin, std::string &texte, std::string &raison)
{
    int code = lire_fichier_texte(chemin.c_str(), texte);
    if (code == 0) return true;
    raison = raison_lecture(code);
    return false;
}
