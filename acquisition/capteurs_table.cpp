/*
 * Finds, reads, parses and queries the sensor table. lire_petit_fichier supplies the text, and
 * lire_table_capteurs splits it into lines of seven '|'-separated fields and builds capteur_table
 * rows. chercher_capteur looks up a row by code, and valeur_polynome applies a row's conversion to
 * a voltage. The small text helpers sans_blancs, mots and nombre_point do the field-level parsing.
 */
#include "acquisition/capteurs_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acquisition/durees.h"
#include "acquisition/texte.h"
#include "base/raison_systeme.h"


// Trims spaces and tabs at both ends, and a '\r' only at the end, so lines ending in CRLF read
// like LF ones.
std::string_view sans_blancs(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return t;
}

// Runs of blanks count as one separator; an empty or all-blank text gives an empty vector.
std::vector<std::string_view> mots(std::string_view t)
{
    std::vector<std::string_view> v;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        std::size_t d = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
        if (i > d) v.push_back(t.substr(d, i - d));
    }
    return v;
}

bool nombre_point(std::string_view t, double &v)
{
    // The files are shared between machines and locales: a comma would be a
    // French decimal on one bench and a separator on another.
    if (t.find(',') != std::string_view::npos) return false;
    // Also refuses any value that is not finite, for instance an infinity lire_reel might accept.
    return lire_reel(t, v) && std::isfinite(v);
}

// Horner's scheme from the highest coefficient. For example, {1,2,3} at 2 gives 3, then 3×2+2=8,
// then 8×2+1=17, which is 1+2·2+3·4.
double valeur_polynome(const std::vector<double> &coefficients, double volts)
{
    long double s = 0;
    for (std::size_t k = coefficients.size(); k-- > 0;) s = s * volts + coefficients[k];
    return static_cast<double>(s);
}

namespace {

// "inconnue" leaves the conversion empty. "affine A B" is stored reversed as {B, A}, so index 0 is
// always the constant term. "polynome C0 …" keeps its 2 to 6 coefficients in order.
bool lire_conversion(std::string_view t, std::vector<double> &c, std::string &raison)
{
    std::vector<std::string_view> m = mots(t);
    c.clear();
    if (m.size() == 1 && m[0] == "inconnue") return true;
    std::size_t attendus = 0;
    if (!m.empty() && m[0] == "affine") {
        attendus = 2;
    } else if (!m.empty() && (m[0] == "polynome" || m[0] == "polynôme")) {
        attendus = m.size() - 1;
        if (attendus < 2 || attendus > 6) {
            raison = "un polynôme prend de 2 à 6 coefficients C0 C1 C2…";
            return false;
        }
    } else {
        raison = "conversion « " + texte_affichable(t) + " » : affine A B, polynome C0 C1 C2… ou inconnue";
        return false;
    }
    // A polynomial's count always matches here by construction; this only catches an affine with
    // other than two numbers.
    if (m.size() != attendus + 1) {
        raison = "affine prend deux nombres A B (grandeur = A × U + B)";
        return false;
    }
    std::vector<double> lus;
    for (std::size_t i = 1; i < m.size(); ++i) {
        double v;
        if (!nombre_point(m[i], v)) {
            raison = "nombre incorrect « " + texte_affichable(m[i]) + " » (les décimales suivent un point)";
            return false;
        }
        lus.push_back(v);
    }
    // For example, "affine 2 0.5" becomes {0.5, 2}, that is 0.5 + 2 U.
    if (m[0] == "affine")
        c = {lus[1], lus[0]};
    else
        c = lus;
    return true;
}

}  // namespace

// ligne counts every line read, blank and comment lines included, so on failure it is the
// offending line. Any error discards the whole table.
bool lire_table_capteurs(std::string_view texte, std::vector<capteur_table> &table, int &ligne,
                         std::string &raison)
{
    table.clear();
    ligne = 0;
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    // One flag per possible code, 0 to 255, to refuse a code seen twice.
    bool vus[256] = {};
    while (!texte.empty()) {
        ++ligne;
        std::size_t fin = texte.find('\n');
        std::string_view l = texte.substr(0, fin);
        // A last line without a newline is still read, and a final newline does not produce an
        // extra empty line.
        texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
        if (!utf8_valide(l)) {
            raison = "la ligne n'est pas en UTF-8";
            break;
        }
        l = sans_blancs(l);
        if (l.empty() || l[0] == '#') continue;
        std::vector<std::string_view> champs;
        // Splits at every '|', keeping empty fields: "a||b" gives three fields.
        for (std::size_t d = 0;;) {
            std::size_t b = l.find('|', d);
            champs.push_back(sans_blancs(l.substr(d, b == std::string_view::npos ? l.npos : b - d)));
            if (b == std::string_view::npos) break;
            d = b + 1;
        }
        if (champs.size() != 7) {
            raison = "7 champs séparés par « | » attendus (code, nom, grandeur, symbole, unité, gamme, "
                     "conversion), " + std::to_string(champs.size()) + " trouvés";
            break;
        }
        capteur_table c;
        double code;
        // The digit check refuses forms the number reader would take, such as "+5", "5.0" or
        // "1e2".
        if (!nombre_point(champs[0], code) || code < 0 || code > 255 || code != std::floor(code) ||
            champs[0].find_first_not_of("0123456789") != std::string_view::npos) {
            raison = "code incorrect « " + texte_affichable(champs[0]) + " » (un entier de 0 à 255)";
            break;
        }
        c.code = static_cast<int>(code);
        if (vus[c.code]) {
            raison = "le code " + std::to_string(c.code) + " est déjà dans la table";
            break;
        }
        vus[c.code] = true;
        bool vide = false;
        for (int i = 1; i <= 4; ++i) vide = vide || champs[static_cast<std::size_t>(i)].empty();
        if (vide) {
            raison = "nom, grandeur, symbole et unité ne sont jamais vides (« ? » : inconnu, « - » : sans unité)";
            break;
        }
        c.nom = champs[1];
        c.grandeur = champs[2];
        c.symbole = champs[3];
        c.unite = champs[4];
        std::vector<std::string_view> gamme = mots(champs[5]);
        if (gamme.size() != 2 || !nombre_point(gamme[0], c.gamme_min) || !nombre_point(gamme[1], c.gamme_max) ||
            !(c.gamme_min < c.gamme_max)) {
            raison = "gamme incorrecte « " + texte_affichable(champs[5]) + " » (deux nombres : minimum maximum, en volts)";
            break;
        }
        if (!lire_conversion(champs[6], c.conversion, raison)) break;
        // A conversion must produce a known quantity in a known unit, so "?" is refused in either
        // field.
        if (!c.conversion.empty() && (c.grandeur == "?" || c.unite == "?")) {
            raison = "une conversion mène à une grandeur et une unité connues";
            break;
        }
        table.push_back(std::move(c));
    }
    // Each failure above sets the reason before leaving the loop, and that is what is tested here.
    if (!raison.empty()) {
        table.clear();
        return false;
    }
    return true;
}

// A set, non-empty variable wins without any check that the file exists.
std::string chemin_table_capteurs()
{
    const char *v = std::getenv("TRAVONEL_CAPTEURS");
    if (v != nullptr && *v != '\0') return v;
    // Beside the program in a build tree; share/travonel/ of the prefix it
    // is installed in otherwise (bin/, or lib/travonel/carte_simulee/).
    char programme[4096];
    // readlink does not add a terminator, so its returned length builds the string.
    ssize_t n = readlink("/proc/self/exe", programme, sizeof programme - 1);
    std::string installe = "/usr/share/travonel/capteurs.txt";
    if (n <= 0) return installe;
    std::string dossier(programme, static_cast<std::size_t>(n));
    // Keeps the directory with its trailing '/', so the relative paths below append directly.
    dossier.resize(dossier.rfind('/') + 1);
    // The first readable candidate wins; if none is readable, the installed path is returned even
    // if it does not exist.
    for (const char *relatif : {"capteurs.txt", "../share/travonel/capteurs.txt", "../../../share/travonel/capteurs.txt"}) {
        std::string chemin = dossier + relatif;
        if (access(chemin.c_str(), R_OK) == 0) return chemin;
    }
    return installe;
}

const capteur_table *chercher_capteur(const std::vector<capteur_table> &table, int code)
{
    // A linear search that returns the first match; an accepted table never repeats a code.
    for (const capteur_table &c : table)
        if (c.code == code) return &c;
    return nullptr;
}

bool lire_petit_fichier(const std::string &chemin, std::string &texte, std::string &raison)
{
    constexpr std::size_t maximum = 1u << 20;
    texte.clear();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat check then refuses
    // anything that is not a regular file.
    int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        raison = raison_systeme(errno);
        return false;
    }
    struct stat s {};
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        raison = "ce n'est pas un fichier ordinaire";
        close(fd);
        return false;
    }
    char tampon[65536];
    for (;;) {
        ssize_t n = read(fd, tampon, sizeof tampon);
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            raison = raison_systeme(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        texte.append(tampon, static_cast<std::size_t>(n));
        // The size is checked after each append, so a file of exactly 1 MiB is accepted. A larger
        // one is refused after at most one more buffer of 64 KiB.
        if (texte.size() > maximum) {
            raison = "fichier trop grand (plus de 1 Mio)";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}
