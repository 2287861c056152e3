#include "front/sortie.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/echec.h"

namespace {

char tampon[128];
std::size_t rempli = 0;
int erreur = 0;  // pending output error code

enum class etat_fd { inconnu, utilisable, inutilisable };
etat_fd etat = etat_fd::inconnu;

// Standard output is "opened" at its first write: a closed fd 1 is unusable.
bool utilisable()
{
    if (etat == etat_fd::inconnu) {
        struct stat s;
        etat = fstat(1, &s) == 0 ? etat_fd::utilisable : etat_fd::inutilisable;
    }
    return etat == etat_fd::utilisable;
}

// One write(), retried only when a signal came before any byte went out.
ssize_t ecrire_une_fois(const char *octets, std::size_t longueur)
{
    ssize_t n;
    do n = write(1, octets, longueur);
    while (n < 0 && errno == EINTR);
    return n;
}

// Hands the bytes to the system in one write(), so that a line appended to a
// file shared with other writers (O_APPEND) or sent into a pipe stays whole.
// Nothing is ever taken back: whatever the system accepted belongs to the
// file, and other writers' bytes may already follow it.
void transmettre(const char *octets, std::size_t longueur)
{
    if (longueur == 0) return;
    ssize_t n = ecrire_une_fois(octets, longueur);
    if (n == static_cast<ssize_t>(longueur)) return;
    if (n < 0) {
        erreur = errno;
        return;
    }
    // Fewer bytes than asked (or none, with no error named): part of the line
    // may be missing, so the run must not end with status 0. The system names
    // the cause only when asked for the rest: one more write of the remaining
    // bytes gives ENOSPC on a full disk, EFBIG at the file-size limit. If it
    // goes through instead, the line is complete but another writer may have
    // come between its two parts: still an error, with the program's own code.
    erreur = code_ecriture_courte;
    auto fait = static_cast<std::size_t>(n);
    ssize_t m = ecrire_une_fois(octets + fait, longueur - fait);
    if (m < 0) erreur = errno;
}

}  // namespace

void ecrire_octets(const char *octets, std::size_t longueur)
{
    if (!utilisable()) {
        if (longueur > 0) erreur = code_ecriture_impossible;
        return;
    }
    while (longueur > 0) {
        if (rempli == sizeof tampon) {
            transmettre(tampon, rempli);
            rempli = 0;  // what could not be written is lost, never written twice
        }
        std::size_t pris = sizeof tampon - rempli;
        if (pris > longueur) pris = longueur;
        std::memcpy(tampon + rempli, octets, pris);
        rempli += pris;
        octets += pris;
        longueur -= pris;
    }
}

void ecrire_texte(const char *texte) { ecrire_octets(texte, std::strlen(texte)); }

void ecrire_d_un_bloc(const char *octets, std::size_t longueur)
{
    if (!utilisable()) {
        if (longueur > 0) erreur = code_ecriture_impossible;
        return;
    }
    vider_sortie();  // anything already held goes first, as it came first
    transmettre(octets, longueur);
}

void vider_sortie()
{
    // Every write has already looked at fd 1, so an unknown state means that
    // nothing was written and there is nothing to hand over.
    if (etat == etat_fd::inutilisable) {
        erreur = code_vidage_impossible;
        return;
    }
    transmettre(tampon, rempli);
    rempli = 0;
}

void fin_ligne()
{
    ecrire_octets("\r\n", 2);
    vider_sortie();
}

__attribute__((noinline)) void test_sortie()
{
    if (erreur != 0) {
        int code = erreur;
        erreur = 0;
        lever_sortie(code);
    }
}

int erreur_sortie_en_attente() { return erreur; }
void oublier_erreur_sortie() { erreur = 0; }

void reinitialiser_sortie()
{
    rempli = 0;
    erreur = 0;
    etat = etat_fd::inconnu;
}
