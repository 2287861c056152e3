#include "acquisition/sortie.h"

#include "acquisition/file_lignes.h"
#include "acquisition/signaux.h"
#include "base/descripteurs.h"
#include "base/raison_systeme.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd_sortie = 1;
bool fichier_ordinaire = false;
bool tube = false;  // a pipe, a FIFO or a socket
bool ouverte = false;
std::uint64_t perdues = 0;

// How a row is written without waiting for the reader.
enum class mode_ecriture {
    attente,      // a file (no reader to wait for), or no other way: each write waits as it must
    tube,         // a pipe or FIFO without /proc: written only when poll says there is room, PIPE_BUF bytes at most
    prise,        // a socket: send without waiting
    non_bloquant  // a pipe, a terminal or a device: a description of its own that never waits
};
mode_ecriture mode = mode_ecriture::attente;
int fd_non_bloquant = -1;  // for non_bloquant; never shares its flags with the caller's
file_lignes file;
int erreur_file = 0;        // a failed write: every later one says it
bool erreur_coupee = false;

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
    if (S_ISSOCK(s.st_mode)) {
        mode = mode_ecriture::prise;
    } else if (S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode)) {
        // Setting O_NONBLOCK on the descriptor itself would change it for
        // the shell and every process sharing the pipe or the terminal:
        // open it again, for this program alone. Without /proc, a pipe is
        // written only when poll says it has room, a terminal waits as
        // before.
        const std::string chemin = "/proc/self/fd/" + std::to_string(fd_sortie);
        int fd = open(chemin.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) fd = hors_flux_standard(fd);
        if (fd >= 0) {
            fd_non_bloquant = fd;
            mode = mode_ecriture::non_bloquant;
        } else if (S_ISFIFO(s.st_mode)) {
            mode = mode_ecriture::tube;
        }
    }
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

namespace {

// Writes what the output takes of these bytes now. Returns how many went
// (0: no room), or -1 and errno on a failure.
ssize_t essayer(const char *octets, std::size_t n)
{
    for (;;) {
        ssize_t k;
        if (mode == mode_ecriture::tube) {
            // A write of at most PIPE_BUF bytes into a pipe with a free
            // page goes whole without waiting (it leaves unused the room at
            // the end of the last page); POLLERR (no reader) lets the write
            // say EPIPE.
            pollfd p = {fd_sortie, POLLOUT, 0};
            int pret = poll(&p, 1, 0);
            if (pret < 0 && errno == EINTR) continue;
            if (pret <= 0) return 0;
            k = write(fd_sortie, octets, std::min<std::size_t>(n, PIPE_BUF));
        } else if (mode == mode_ecriture::prise) {
            k = send(fd_sortie, octets, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            k = write(fd_non_bloquant, octets, n);
        }
        if (k >= 0) return k;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// A write failed: every later one says the same, and the rows queued are lost.
int echec_file(int code, bool &coupee)
{
    bool entamee;
    perdues += file.abandonner(entamee);
    erreur_file = code;
    erreur_coupee = entamee;
    coupee = entamee;
    return code;
}

// Queues a row, or writes it when nothing waits before it. A passing
// reading is never queued behind rows.
int deposer(std::string_view ligne, bool &coupee, bool passagere)
{
    if (mode == mode_ecriture::attente) return ecrire_ligne_entiere(ligne, coupee);
    if (int code = pousser_sortie(coupee); code != 0) return code;
    if (!file.vide()) {
        if (passagere) return 0;
        if (!file.ajouter(ligne)) ++perdues;
        return 0;
    }
    ssize_t k = essayer(ligne.data(), ligne.size());
    if (k < 0) return echec_file(errno, coupee);
    if (k == 0 && passagere) return 0;
    // What the output did not take yet; the rest of a row begun is always kept.
    if (!file.ajouter(ligne, static_cast<std::size_t>(k))) ++perdues;
    return 0;
}

}  // namespace

void borner_file_sortie(std::size_t octets) { file.borner(octets); }

int deposer_ligne(std::string_view ligne, bool &coupee) { return deposer(ligne, coupee, false); }

int deposer_passagere(std::string_view ligne, bool &coupee) { return deposer(ligne, coupee, true); }

int pousser_sortie(bool &coupee)
{
    coupee = false;
    if (erreur_file != 0) {
        coupee = erreur_coupee;
        return erreur_file;
    }
    char lot[PIPE_BUF];
    while (!file.vide()) {
        std::size_t n = file.lot(lot, sizeof lot);
        ssize_t k = essayer(lot, n);
        if (k < 0) return echec_file(errno, coupee);
        file.retirer(static_cast<std::size_t>(k));
        if (static_cast<std::size_t>(k) < n) return 0;
    }
    return 0;
}

int vider_sortie(bool &coupee)
{
    for (;;) {
        if (int code = pousser_sortie(coupee); code != 0) return code;
        if (file.vide()) return 0;
        if (arret_presse()) return echec_file(ECANCELED, coupee);
        // Until the reader makes room; a signal cuts the wait short.
        pollfd p = {mode == mode_ecriture::non_bloquant ? fd_non_bloquant : fd_sortie, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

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
    if (fd_non_bloquant >= 0) close(fd_non_bloquant);
    fd_non_bloquant = -1;
    mode = mode_ecriture::attente;
    if (fd_sortie == 1) return 0;  // standard output is the caller's to close
    int fd = fd_sortie;
    fd_sortie = 1;
    ouverte = false;
    return close(fd) == 0 ? 0 : errno;
}
