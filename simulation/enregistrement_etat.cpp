/*
 * Converts a model's output state between memory and its text record, and keeps the in-memory
 * history of writes between a read and the next save. The header is two fixed-width lines with the
 * current output bytes. After it come, optionally, a comment, a "repos" line and one timestamped
 * line per kept write. The readers accept only the exact shapes the writers produce: upper-case
 * hex, fixed widths and nine-digit fractions. The writers advance a raw char pointer and put no
 * terminator, so the whole record must fit the caller's buffer. ajouter_ecriture keeps times from
 * going back and the count bounded, folding dropped writes into repos.
 */
#include "simulation/enregistrement_etat.h"

#include <cstring>

namespace {

constexpr std::string_view debut_sortie = "sortie 0x", debut_lignes = "\nlignes 0x";
// 9 bytes of "sortie 0x", 2 digits, 10 bytes of "\nlignes 0x", 2 digits and the final newline: 9 +
// 2 + 10 + 2 + 1 = 24.
constexpr std::size_t taille_courant = 24;  // "sortie 0x00\nlignes 0x00\n"
constexpr std::string_view commentaire =
    "# Écritures des sorties : secondes depuis 1970 (horloge du système), sortie, lignes.\n"
    "# « repos » : les sorties tenues avant la plus ancienne écriture gardée.\n";

// Lower-case hex reads as -1, so only what ecrire_octet wrote is accepted.
int chiffre_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0xHH" at the start of t, upper-case digits, as this file writes them.
bool lire_octet(std::string_view t, std::uint8_t &v)
{
    // Only the first four characters are checked here; lire_paire and the header checks bound what
    // follows.
    if (t.size() < 4 || t[0] != '0' || t[1] != 'x') return false;
    int h = chiffre_hex(t[2]), b = chiffre_hex(t[3]);
    if (h < 0 || b < 0) return false;
    v = static_cast<std::uint8_t>(h * 16 + b);
    return true;
}

// "0xSS 0xLL": the two outputs at the end of a line.
bool lire_paire(std::string_view t, etat_modele &e)
{
    // Nine characters exactly, so "0x0C 0x02" gives sortie 12 and lignes 2, and any trailing text
    // fails.
    return t.size() == 9 && t[4] == ' ' && lire_octet(t, e.sortie) && lire_octet(t.substr(5), e.lignes);
}

// "SECONDES.NNNNNNNNN": up to ten digits of seconds, then exactly nine.
bool lire_temps(std::string_view t, std::int64_t &ns)
{
    std::size_t point = t.find('.');
    // point == 0 rejects empty seconds, and size == point + 10 demands nine fraction digits:
    // "12.000000005" has its point at 2 and length 12.
    if (point == 0 || point == std::string_view::npos || point > 10 || t.size() != point + 10) return false;
    std::int64_t s = 0, f = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (k == point) continue;
        if (t[k] < '0' || t[k] > '9') return false;
        (k < point ? s : f) = (k < point ? s : f) * 10 + (t[k] - '0');
    }
    // The largest accepted value is 8999999999 s, or 8.999999999e18 ns plus at most 999999999 ns,
    // still under 2^63 - 1 (about 9.223e18).
    if (s >= 9000000000) return false;  // beyond what 64 bits of nanoseconds hold
    ns = s * 1000000000 + f;
    return true;
}

// Always four characters, upper-case, in the form lire_octet reads back.
char *ecrire_octet(char *p, std::uint8_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    *p++ = '0';
    *p++ = 'x';
    *p++ = hex[v >> 4];
    *p++ = hex[v & 0xF];
    return p;
}

char *ecrire_texte(char *p, std::string_view t)
{
    std::memcpy(p, t.data(), t.size());
    return p + t.size();
}

char *ecrire_paire(char *p, etat_modele e)
{
    p = ecrire_octet(p, e.sortie);
    *p++ = ' ';
    return ecrire_octet(p, e.lignes);
}

// A negative time is written as 0, since the reader takes no sign. The seconds' digits are
// collected lowest first and copied reversed. The fraction fills nine fixed places from the right,
// so 5 ns writes "0.000000005".
char *ecrire_temps(char *p, std::int64_t ns)
{
    if (ns < 0) ns = 0;
    char chiffres[24];
    int n = 0;
    std::int64_t s = ns / 1000000000, f = ns % 1000000000;
    do chiffres[n++] = static_cast<char>('0' + s % 10);
    while ((s /= 10) > 0);
    while (n > 0) *p++ = chiffres[--n];
    *p++ = '.';
    for (int k = 8; k >= 0; --k, f /= 10) p[k] = static_cast<char>('0' + f % 10);
    return p + 9;
}

}  // namespace

// The header is checked at fixed offsets: the first byte's digits at 7, "\nlignes 0x" at 11, its
// digits at 19, the newline at 23. Any mismatch returns outputs at 0 with no history.
historique_etat lire_enregistrement_etat(std::string_view texte)
{
    historique_etat h;
    etat_modele courant;
    if (texte.size() < taille_courant || !texte.starts_with(debut_sortie) ||
        !lire_octet(texte.substr(debut_sortie.size() - 2), courant.sortie) ||
        texte.substr(11, debut_lignes.size()) != debut_lignes ||
        !lire_octet(texte.substr(11 + debut_lignes.size() - 2), courant.lignes) || texte[taille_courant - 1] != '\n')
        return h;
    // h is the fallback: the header's outputs with an empty history.
    h.repos = courant;
    std::string_view reste = texte.substr(taille_courant);
    bool repos_lu = false;
    historique_etat lu;
    while (!reste.empty()) {
        std::size_t fin = reste.find('\n');
        // A last line without its newline is ignored, not parsed.
        if (fin == std::string_view::npos) break;  // a line cut short
        std::string_view ligne = reste.substr(0, fin);
        reste.remove_prefix(fin + 1);
        if (ligne.starts_with('#')) continue;
        ecriture_datee e;
        // The first non-comment line must be "repos". Anything else stops the reading with
        // repos_lu false, and the history is then not kept.
        if (!repos_lu) {
            if (!ligne.starts_with("repos ") || !lire_paire(ligne.substr(6), lu.repos)) break;
            repos_lu = true;
        } else if (std::size_t espace = ligne.find(' ');
                   espace == std::string_view::npos || !lire_temps(ligne.substr(0, espace), e.ns) ||
                   !lire_paire(ligne.substr(espace + 1), e.etat) ||
                   (!lu.ecritures.empty() && e.ns < lu.ecritures.back().ns) ||
                   lu.ecritures.size() == ecritures_gardees) {
            break;
        } else {
            lu.ecritures.push_back(e);
        }
    }
    // With no writes, lu.courant() is lu.repos, so a bare "repos" line that matches the header is
    // also kept.
    if (repos_lu && lu.courant() == courant) {
        lu.garde = true;
        return lu;
    }
    // A dropped history leaves garde set when a repos line was read. The next save then starts a
    // fresh history whose repos is the current outputs.
    h.garde = repos_lu;
    return h;
}

// The clamp keeps ecritures sorted, which the reader's time-order check depends on.
void ajouter_ecriture(historique_etat &historique, std::int64_t ns, etat_modele etat)
{
    if (!historique.ecritures.empty() && ns < historique.ecritures.back().ns) ns = historique.ecritures.back().ns;
    // At the bound, repos takes the newest of the writes being erased, and 255 writes remain. With
    // 256 writes, repos becomes ecritures[0].etat and the push brings the count back to 256.
    if (historique.ecritures.size() >= ecritures_gardees) {
        historique.repos = historique.ecritures[historique.ecritures.size() - ecritures_gardees].etat;
        historique.ecritures.erase(historique.ecritures.begin(), historique.ecritures.end() - (ecritures_gardees - 1));
    }
    historique.ecritures.push_back({ns, etat});
}

// The two header lines always come from courant(), so a reader that stops after them still sees
// the latest outputs.
std::size_t ecrire_enregistrement_etat(const historique_etat &historique, char *tampon)
{
    etat_modele c = historique.courant();
    char *p = ecrire_texte(tampon, "sortie ");
    p = ecrire_octet(p, c.sortie);
    p = ecrire_texte(p, "\nlignes ");
    p = ecrire_octet(p, c.lignes);
    *p++ = '\n';
    // Without garde the record is just the 24-byte header.
    if (!historique.garde) return static_cast<std::size_t>(p - tampon);
    p = ecrire_texte(p, commentaire);
    p = ecrire_texte(p, "repos ");
    p = ecrire_paire(p, historique.repos);
    *p++ = '\n';
    for (const ecriture_datee &e : historique.ecritures) {
        p = ecrire_temps(p, e.ns);
        *p++ = ' ';
        p = ecrire_paire(p, e.etat);
        *p++ = '\n';
    }
    return static_cast<std::size_t>(p - tampon);
}
