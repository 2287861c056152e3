#include "acquisition/entrees.h"

#include "acquisition/durees.h"
#include "acquisition/texte.h"

bool lire_entree(std::string_view mot, entree &entree_lue)
{
    struct prefixe {
        std::string_view texte;
        genre_entree genre;
        int voies;
    };
    // ead before ea: the longer word first.
    static constexpr prefixe prefixes[] = {
        {"ead", genre_entree::ead, 8}, {"ea", genre_entree::ea, 8}, {"eb", genre_entree::eb, 16}};
    for (const prefixe &p : prefixes) {
        if (!mot.starts_with(p.texte)) continue;
        std::string_view chiffres = mot.substr(p.texte.size());
        // One or two digits, no leading zero: "ead01" is not an input.
        if (chiffres.empty() || chiffres.size() > 2 || (chiffres.size() == 2 && chiffres[0] == '0'))
            return false;
        int voie = 0;
        for (char c : chiffres) {
            if (c < '0' || c > '9') return false;
            voie = voie * 10 + (c - '0');
        }
        if (voie >= p.voies) return false;
        entree_lue.genre = p.genre;
        entree_lue.voie = voie;
        entree_lue.mot = std::string(mot);
        entree_lue.unite.clear();
        if (p.genre == genre_entree::ead) entree_lue.unite.push_back('V');
        return true;
    }
    return false;
}

std::string lire_echelle(std::string_view texte, std::string &mot, double &pente, double &origine,
                         std::string &unite, bool &avec_unite)
{
    std::string_view morceaux[3];
    std::string_view reste = texte;
    for (std::string_view &m : morceaux) {
        std::size_t deux_points = reste.find(':');
        if (deux_points == std::string_view::npos) {
            if (&m != &morceaux[2]) return "une échelle s'écrit ENTREE:A:B[:UNITE]";
            m = reste;
            reste = {};
            avec_unite = false;
            break;
        }
        m = reste.substr(0, deux_points);
        reste = reste.substr(deux_points + 1);
        avec_unite = true;
    }
    mot = std::string(morceaux[0]);
    // Appended piece by piece: GCC 12 warns wrongly about a literal + string.
    // The user's bytes escaped, as in every other message.
    auto incorrect = [](const char *quoi, std::string_view texte) {
        std::string m = quoi;
        m += " incorrect : « ";
        m += texte_affichable(texte);
        m += " »";
        return m;
    };
    if (!lire_reel(morceaux[1], pente)) return incorrect("coefficient A", morceaux[1]);
    if (!lire_reel(morceaux[2], origine)) return incorrect("coefficient B", morceaux[2]);
    // The unit may hold colons of its own ("m:s" is odd, but the user's).
    if (std::string probleme = verifier_unite(reste); !probleme.empty()) return probleme;
    unite = std::string(reste);
    return "";
}

namespace {

// What a spreadsheet opening the CSV (or a table exported from it) would
// take for a formula: a cell that begins with = + - or @. Tabs and carriage
// returns, the other tricks, are control characters, refused anyway.
bool lu_comme_formule(std::string_view texte)
{
    return !texte.empty() && (texte[0] == '=' || texte[0] == '+' || texte[0] == '-' || texte[0] == '@');
}

// The checks names and units share: they go into the CSV header unquoted
// and into the JSON; `quoi` is "le nom" or "l'unité".
std::string verifier_texte_de_colonne(std::string_view texte, const char *quoi)
{
    std::string q = quoi;
    if (!utf8_valide(texte)) return q + " n'est pas du texte UTF-8";
    for (char c : texte) {
        auto o = static_cast<unsigned char>(c);
        if (o < 0x20 || o == 0x7F) return q + " contient un caractère de contrôle";
        if (c == '"') return q + " contient un guillemet";
        if (c == ',' || c == ';') return q + " contient un séparateur de CSV (« , » ou « ; »)";
    }
    if (lu_comme_formule(texte))
        return q + " commence par « " + texte[0] + " » : un tableur le lirait comme une formule "
                   "(« = », « + », « - » ou « @ » en tête sont refusés)";
    return "";
}

// Characters, not bytes: "°C" is two.
std::size_t caracteres(std::string_view texte)
{
    std::size_t n = 0;
    for (char c : texte)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string verifier_unite(std::string_view unite)
{
    if (caracteres(unite) > unite_maximale) return "l'unité est trop longue (16 caractères au plus)";
    return verifier_texte_de_colonne(unite, "l'unité");
}

std::string verifier_nom(std::string_view nom)
{
    if (nom.empty()) return "le nom est vide";
    if (nom.size() > 200) return "le nom est trop long (200 octets au plus)";
    return verifier_texte_de_colonne(nom, "le nom");
}
