#include "acquisition/entrees.h"

#include "acquisition/durees.h"
#include "acquisition/texte.h"

bool lire_entree(std::string_view mot, entree &e)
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
        e.genre = p.genre;
        e.voie = voie;
        e.mot = std::string(mot);
        e.unite.clear();
        if (p.genre == genre_entree::ead) e.unite.push_back('V');
        return true;
    }
    return false;
}

std::string lire_echelle(std::string_view texte, std::string &mot, double &a, double &b,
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
    auto incorrect = [](const char *quoi, std::string_view texte) {
        std::string m = quoi;
        m += " incorrect : « ";
        m += texte;
        m += " »";
        return m;
    };
    if (!lire_reel(morceaux[1], a)) return incorrect("coefficient A", morceaux[1]);
    if (!lire_reel(morceaux[2], b)) return incorrect("coefficient B", morceaux[2]);
    // The unit may hold colons of its own ("m:s" is odd, but the user's).
    if (!utf8_valide(reste)) return "l'unité n'est pas du texte UTF-8";
    unite = std::string(reste);
    return "";
}

std::string verifier_nom(std::string_view nom)
{
    if (nom.empty()) return "le nom est vide";
    if (nom.size() > 200) return "le nom est trop long (200 octets au plus)";
    if (!utf8_valide(nom)) return "le nom n'est pas du texte UTF-8";
    for (char c : nom) {
        auto o = static_cast<unsigned char>(c);
        if (o < 0x20 || o == 0x7F) return "le nom contient un caractère de contrôle";
        if (c == '"') return "le nom contient un guillemet";
        if (c == ',' || c == ';') return "le nom contient un séparateur de CSV (« , » ou « ; »)";
    }
    return "";
}
