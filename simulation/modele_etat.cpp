#include "simulation/modele_etat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd_etat = -1;

// Built at first use: a run in the fixed-answer mode does no work for it.
std::string &chemin_()
{
    static std::string c;
    return c;
}

// One fixed-size record, readable by a curious teacher.
constexpr char gabarit[] = "sortie 0x00\nlignes 0x00\n";
constexpr std::size_t taille_enregistrement = sizeof gabarit - 1;
constexpr std::size_t place_sortie = 9, place_lignes = 21;

int chiffre_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool lire_octet(const char *p, std::uint8_t &v)
{
    int h = chiffre_hex(p[0]), b = chiffre_hex(p[1]);
    if (h < 0 || b < 0) return false;
    v = static_cast<std::uint8_t>(h * 16 + b);
    return true;
}

void ecrire_octet(char *p, std::uint8_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    p[0] = hex[v >> 4];
    p[1] = hex[v & 0xF];
}

void verrouiller(int operation)
{
    while (flock(fd_etat, operation) != 0 && errno == EINTR) {
    }
}

// The record as it is on disk; a missing, short or foreign record reads as
// outputs at 0, as a card just switched on.
etat_modele lire_enregistrement()
{
    etat_modele e;
    char r[taille_enregistrement];
    ssize_t n;
    while ((n = pread(fd_etat, r, sizeof r, 0)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof r)) return e;
    etat_modele lu;
    if (std::memcmp(r, gabarit, place_sortie) != 0 || !lire_octet(r + place_sortie, lu.sortie) ||
        std::memcmp(r + place_sortie + 2, gabarit + place_sortie + 2, place_lignes - place_sortie - 2) != 0 ||
        !lire_octet(r + place_lignes, lu.lignes))
        return e;
    return lu;
}

void ecrire_enregistrement(const etat_modele &e)
{
    char r[taille_enregistrement];
    std::memcpy(r, gabarit, sizeof r);
    ecrire_octet(r + place_sortie, e.sortie);
    ecrire_octet(r + place_lignes, e.lignes);
    // A short or failed write leaves a record that reads as zeros; nothing
    // better can be done for a latch that the disk refuses.
    while (pwrite(fd_etat, r, sizeof r, 0) < 0 && errno == EINTR) {
    }
}

int ouvrir(const std::string &c)
{
    int fd;
    while ((fd = open(c.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)) < 0 && errno == EINTR) {
    }
    // Never take the place of a closed standard stream: a run with fd 1
    // closed must not write its result into the state.
    if (fd >= 0 && fd < 3) {
        int ailleurs = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int erreur = errno;
        close(fd);
        fd = ailleurs;
        errno = erreur;
    }
    return fd;
}

// A name in a shared folder that stands for one model: its base name and a
// hash of its full path.
std::string nom_partage(const std::string &modele)
{
    char *absolu = realpath(modele.c_str(), nullptr);
    std::string plein = absolu != nullptr ? absolu : modele;
    std::free(absolu);
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : plein) h = (h ^ c) * 0x100000001b3u;
    char hex[17];
    for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 0xF];
    hex[16] = '\0';
    std::size_t barre = plein.rfind('/');
    std::string base = barre == std::string::npos ? plein : plein.substr(barre + 1);
    return "travonel-" + base + "-" + hex + ".etat";
}

// A folder of our own under /tmp when the session has no runtime folder.
bool dossier_prive(std::string &d)
{
    d = "/tmp/travonel-" + std::to_string(getuid());
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat s;
    return lstat(d.c_str(), &s) == 0 && S_ISDIR(s.st_mode) && s.st_uid == getuid() &&
           (s.st_mode & 077) == 0;
}

}  // namespace

bool ouvrir_etat(const std::string &chemin_modele, std::string &erreur)
{
    fermer_etat();
    // dossier/modele.txt -> dossier/.modele.txt.etat
    std::size_t base = chemin_modele.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    std::string &chemin = chemin_();
    chemin = chemin_modele;
    chemin.insert(base, 1, '.');
    chemin.append(".etat");
    fd_etat = ouvrir(chemin);
    if (fd_etat < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A model installed for everyone, or in a folder the user may only read.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string d;
        if (runtime != nullptr && runtime[0] == '/') d = runtime;
        else if (!dossier_prive(d)) d.clear();
        if (!d.empty()) {
            chemin = d + "/" + nom_partage(chemin_modele);
            fd_etat = ouvrir(chemin);
        }
    }
    if (fd_etat < 0) {
        erreur = chemin + " : " + std::strerror(errno);
        return false;
    }
    return true;
}

const std::string &chemin_etat() { return chemin_(); }

etat_modele lire_etat()
{
    verrouiller(LOCK_SH);
    etat_modele e = lire_enregistrement();
    verrouiller(LOCK_UN);
    return e;
}

namespace {

// One latched field changed under the lock: read, change, write back, so
// that a concurrent run's change to the other field is kept.
void changer_etat(std::uint8_t etat_modele::*champ, std::uint8_t valeur)
{
    verrouiller(LOCK_EX);
    etat_modele e = lire_enregistrement();
    e.*champ = valeur;
    ecrire_enregistrement(e);
    verrouiller(LOCK_UN);
}

}  // namespace

void ecrire_sortie_etat(std::uint8_t octet) { changer_etat(&etat_modele::sortie, octet); }

void ecrire_lignes_etat(std::uint8_t bits) { changer_etat(&etat_modele::lignes, bits); }

void fermer_etat()
{
    if (fd_etat >= 0) close(fd_etat);
    fd_etat = -1;
}
