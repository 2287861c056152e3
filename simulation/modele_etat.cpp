#include "simulation/modele_etat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "simulation/affichable.h"
#include "base/descripteurs.h"
#include "base/raison_systeme.h"

namespace {

int fd_etat = -1;
bool retenu = false;             // the exclusive lock is kept for a read-change-write
bool historique_voulu = false;   // the model's circuits need the history
bool echec_signale = false;      // a failed write is told once a run
char tampon[taille_maximale_etat];
constexpr std::size_t taille_courant = 24;  // the first two lines: the outputs now

// Built at first use: a run in the fixed-answer mode does no work for it.
std::string &chemin_()
{
    static std::string c;
    return c;
}

void dire(const std::string &texte)
{
    // The paths come from the user: shown, never acted on by the terminal.
    std::string ligne = "carte simulée : " + affichable(texte) + "\n";
    (void)!write(2, ligne.data(), ligne.size());
}

void verrouiller(int operation)
{
    while (flock(fd_etat, operation) != 0 && errno == EINTR) {
    }
}

// The record as it is on disk (its first `taille` bytes at most).
std::string_view lire_fichier(std::size_t taille)
{
    ssize_t n;
    while ((n = pread(fd_etat, tampon, taille, 0)) < 0 && errno == EINTR) {
    }
    return {tampon, n > 0 ? static_cast<std::size_t>(n) : 0};
}

void ecrire_fichier(const historique_etat &h)
{
    std::size_t taille = ecrire_enregistrement_etat(h, tampon), fait = 0;
    int code = 0;
    while (fait < taille) {
        ssize_t n = pwrite(fd_etat, tampon + fait, taille - fait, static_cast<off_t>(fait));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            break;
        }
        fait += static_cast<std::size_t>(n);
    }
    if (code == 0 && ftruncate(fd_etat, static_cast<off_t>(taille)) != 0) code = errno;
    // A record the disk refused reads back as outputs at 0 at worst; the
    // student must hear that what the card latched is lost.
    if (code != 0 && !echec_signale) {
        echec_signale = true;
        dire("les sorties n'ont pas pu être gardées dans « " + chemin_() + " » : " + raison_systeme(code));
    }
}

std::int64_t maintenant_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Why what is at a path cannot hold the state; nullptr when it can.
const char *defaut(const struct stat &s)
{
    if (S_ISLNK(s.st_mode)) return "c'est un lien symbolique";
    if (!S_ISREG(s.st_mode)) return "ce n'est pas un fichier ordinaire";
    if (s.st_uid != geteuid()) return "il appartient à un autre utilisateur";
    if (s.st_nlink != 1) return "il a plusieurs liens";
    return nullptr;
}

// Opens the state file at c, creating it if needed, without blocking on a
// FIFO and without following a link; -1 and the reason when it may not
// serve. cree_refuse: nothing is there and the folder takes no new file,
// the usual case of a model installed for everyone.
int ouvrir(const std::string &c, std::string &raison, bool &cree_refuse)
{
    cree_refuse = false;
    int fd;
    while ((fd = open(c.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)) < 0 &&
           errno == EINTR) {
    }
    struct stat s;
    if (fd < 0) {
        int code = errno;
        if (lstat(c.c_str(), &s) != 0) {
            raison = raison_systeme(code);
            cree_refuse = code == EACCES || code == EROFS || code == EPERM;
        } else if (const char *d = defaut(s)) {
            raison = d;
        } else {
            raison = "il existe mais ne peut pas être écrit (" + raison_systeme(code) + ")";
        }
        return -1;
    }
    // A run with fd 1 closed must not write its result into the state.
    fd = hors_flux_standard(fd);
    if (fd < 0) {
        raison = raison_systeme(errno);
        return -1;
    }
    const char *d = fstat(fd, &s) != 0 ? "état du fichier illisible" : defaut(s);
    if (d != nullptr) {
        close(fd);
        raison = d;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

// The folder that takes the state when the model's cannot: the session's
// runtime folder, or one of our own in the temporary folder. It must be the
// caller's, and no one else may write in it. False with the reason, which
// names the folder.
bool dossier_de_repli(std::string &d, std::string &raison)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    bool prive = runtime == nullptr || runtime[0] != '/';
    if (prive) {
        const char *tmp = std::getenv("TMPDIR");
        d = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        d += "/travonel-" + std::to_string(geteuid());
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
            raison = d + " : " + raison_systeme(errno);
            return false;
        }
    } else {
        d = runtime;
    }
    struct stat s;
    const char *pourquoi = nullptr;
    if (lstat(d.c_str(), &s) != 0) {
        raison = d + " : " + raison_systeme(errno);
        return false;
    }
    if (!S_ISDIR(s.st_mode)) pourquoi = "ce n'est pas un dossier";
    else if (s.st_uid != geteuid()) pourquoi = "il appartient à un autre utilisateur";
    else if ((s.st_mode & (prive ? 077 : 022)) != 0) pourquoi = "d'autres utilisateurs y ont accès";
    if (pourquoi != nullptr) {
        raison = d + " : " + pourquoi;
        return false;
    }
    return true;
}

// One latched field changed under the lock: read, change, write back, so
// that a concurrent run's change to the other field is kept. The write's
// time is taken under the lock too, so the history is in the order the
// writes reached the card.
void changer_etat(std::uint8_t etat_modele::*champ, std::uint8_t valeur)
{
    if (!retenu) verrouiller(LOCK_EX);
    historique_etat h = lire_enregistrement_etat(lire_fichier(sizeof tampon));
    etat_modele e = h.courant();
    e.*champ = valeur;
    if (h.garde || historique_voulu) {
        h.garde = true;
        ajouter_ecriture(h, maintenant_ns(), e);
    } else {
        h.repos = e;
        h.ecritures.clear();
    }
    ecrire_fichier(h);
    verrouiller(LOCK_UN);
    retenu = false;
}

}  // namespace

bool ouvrir_etat(const std::string &chemin_modele, bool historique, std::string &erreur)
{
    fermer_etat();
    historique_voulu = historique;
    echec_signale = false;
    // dossier/modele.txt -> dossier/.modele.txt.etat
    std::size_t base = chemin_modele.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    std::string &chemin = chemin_();
    chemin = chemin_modele;
    chemin.insert(base, 1, '.');
    chemin.append(".etat");
    std::string pourquoi;
    bool cree_refuse;
    fd_etat = ouvrir(chemin, pourquoi, cree_refuse);
    if (fd_etat >= 0) return true;
    const std::string voulu = chemin;
    std::string d, raison;
    if (!dossier_de_repli(d, raison)) {
        erreur = voulu + " : " + pourquoi + " ; " + raison;
        return false;
    }
    chemin = d + "/" + nom_partage(chemin_modele);
    bool ignore;
    fd_etat = ouvrir(chemin, raison, ignore);
    if (fd_etat < 0) {
        erreur = voulu + " : " + pourquoi + " ; " + chemin + " : " + raison;
        return false;
    }
    // A model installed for everyone is the usual case and goes unsaid;
    // anything else found beside the model is the user's to know about.
    if (!cree_refuse)
        dire("l'état des sorties ne peut pas être gardé dans « " + voulu + " » (" + pourquoi +
             ") : il l'est dans « " + chemin + " »");
    return true;
}

const std::string &chemin_etat() { return chemin_(); }

etat_modele lire_etat()
{
    if (retenu) return lire_enregistrement_etat(lire_fichier(taille_courant)).courant();
    verrouiller(LOCK_SH);
    etat_modele e = lire_enregistrement_etat(lire_fichier(taille_courant)).courant();
    verrouiller(LOCK_UN);
    return e;
}

const historique_etat &lire_historique(bool &change)
{
    static historique_etat h;
    static std::string precedent;
    static bool lu = false;
    if (!retenu) verrouiller(LOCK_SH);
    std::string_view texte = lire_fichier(sizeof tampon);
    change = !lu || texte != precedent;
    if (change) {
        h = lire_enregistrement_etat(texte);
        precedent = texte;
        lu = true;
    }
    if (!retenu) verrouiller(LOCK_UN);
    return h;
}

etat_modele retenir_etat()
{
    if (!retenu) verrouiller(LOCK_EX);
    retenu = true;
    return lire_enregistrement_etat(lire_fichier(taille_courant)).courant();
}

void relacher_etat()
{
    if (retenu) verrouiller(LOCK_UN);
    retenu = false;
}

void ecrire_sortie_etat(std::uint8_t octet) { changer_etat(&etat_modele::sortie, octet); }

void ecrire_lignes_etat(std::uint8_t bits) { changer_etat(&etat_modele::lignes, bits); }

void fermer_etat()
{
    if (fd_etat >= 0) close(fd_etat);
    fd_etat = -1;
    retenu = false;
}
