/*
 * Parses JSON text into a valeur_json tree with a recursive-descent reader. lecteur walks a
 * string_view by index. Each parsing method returns false on failure once echouer has stored the
 * error, so a failure unwinds through every level and keeps the earliest message with its
 * position. Numbers are kept as written, and strings are decoded to UTF-8 and then checked. An
 * object is kept as parallel lists of names and values, in order. lire_json parses one value from
 * the start and then requires that only whitespace follows it.
 */
#include "acquisition/lecture_json.h"

#include "acquisition/texte.h"

namespace {

// Deeper than anything the recorder writes (three levels), shallow enough
// that a hostile file cannot exhaust the stack.
constexpr int profondeur_maximale = 32;
// Members of one object: the recorder's largest, its summary, has about
// twenty. A bound keeps the test for a member given twice cheap.
constexpr std::size_t membres_maximum = 256;

// The state of one parse: the text, the index of the next byte to read, and the first error met.
struct lecteur {
    std::string_view t;
    std::size_t i = 0;
    std::string erreur;

    bool fin() const { return i >= t.size(); }
    void blancs()
    {
        while (!fin() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    // Keeps only the first message, because callers unwind through several levels and each could
    // report again. It always returns false, so a caller can write `return echouer(...)`. The
    // position is 1-based and counts bytes, so an accented letter before it counts twice.
    bool echouer(const std::string &quoi)
    {
        if (erreur.empty()) erreur = quoi + " (caractère " + std::to_string(i + 1) + ")";
        return false;
    }
    bool mot(std::string_view m)
    {
        // substr stops at the end of the text, so a text cut short of the word compares unequal
        // instead of being read past its end.
        if (t.substr(i, m.size()) != m) return echouer("valeur JSON inconnue");
        i += m.size();
        return true;
    }
    static bool chiffre(char c) { return c >= '0' && c <= '9'; }

    // Follows JSON's grammar strictly: an optional minus, then either 0 alone or a digit run that
    // does not start with 0, then an optional fraction with at least one digit, then an optional
    // exponent. For 01 it stops after the 0, and the 1 then fails in whatever the caller expects
    // next.
    bool nombre(std::string &s)
    {
        std::size_t d = i;
        if (!fin() && t[i] == '-') ++i;
        if (fin() || !chiffre(t[i])) return echouer("nombre incorrect");
        if (t[i] == '0')
            ++i;
        else
            while (!fin() && chiffre(t[i])) ++i;
        if (!fin() && t[i] == '.') {
            ++i;
            if (fin() || !chiffre(t[i])) return echouer("nombre incorrect");
            while (!fin() && chiffre(t[i])) ++i;
        }
        if (!fin() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (!fin() && (t[i] == '+' || t[i] == '-')) ++i;
            if (fin() || !chiffre(t[i])) return echouer("nombre incorrect");
            while (!fin() && chiffre(t[i])) ++i;
        }
        // The number is kept as written, not converted, so its range and precision are left to
        // whoever reads the tree.
        s.assign(t.substr(d, i - d));
        return true;
    }

    bool hex4(unsigned &u)
    {
        // Checked before any digit is read, so the loop never indexes past the end of the text.
        if (t.size() - i < 4) return echouer("échappement \\u incomplet");
        u = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i++];
            u <<= 4;
            if (chiffre(c))
                u |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                u |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                u |= static_cast<unsigned>(c - 'A' + 10);
            else
                return echouer("échappement \\u incorrect");
        }
        return true;
    }

    // Encodes a code point as one to four UTF-8 bytes. The largest value it receives is 0x10FFFF,
    // the highest value a surrogate pair can give.
    static void utf8(std::string &s, unsigned u)
    {
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (u >> 18));
            s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }

    bool chaine(std::string &s)
    {
        // Only called with t[i] on a quote; valeur and the member loop check this before calling.
        ++i;  // the opening quote
        s.clear();
        for (;;) {
            if (fin()) return echouer("chaîne non terminée");
            char c = t[i++];
            if (c == '"') break;
            // Raw bytes below 0x20 must be escaped in JSON. Bytes of 0x80 and above are copied as
            // they are and left for the UTF-8 check at the end.
            if (static_cast<unsigned char>(c) < 0x20) return echouer("caractère de contrôle dans une chaîne");
            if (c != '\\') {
                s += c;
                continue;
            }
            if (fin()) return echouer("chaîne non terminée");
            switch (char e = t[i++]) {
            case '"': case '\\': case '/': s += e; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                unsigned u = 0;
                if (!hex4(u)) return false;
                // A low half with no high half before it is rejected.
                if (u >= 0xDC00 && u <= 0xDFFF) return echouer("demi-caractère UTF-16 isolé");
                if (u >= 0xD800 && u <= 0xDBFF) {
                    unsigned bas = 0;
                    if (t.substr(i, 2) != "\\u") return echouer("demi-caractère UTF-16 isolé");
                    i += 2;
                    if (!hex4(bas)) return false;
                    if (bas < 0xDC00 || bas > 0xDFFF) return echouer("demi-caractère UTF-16 isolé");
                    u = 0x10000 + ((u - 0xD800) << 10) + (bas - 0xDC00);
                }
                utf8(s, u);
                break;
            }
            default: return echouer("échappement inconnu dans une chaîne");
            }
        }
        // The whole decoded string is checked, which also covers the raw bytes copied straight
        // from the text.
        if (!utf8_valide(s)) return echouer("chaîne qui n'est pas de l'UTF-8");
        return true;
    }

    bool valeur(valeur_json &v, int profondeur)
    {
        // Each array or object level adds one to the depth. A value nested deeper than
        // profondeur_maximale fails here, before it can recurse any further.
        if (profondeur > profondeur_maximale) return echouer("imbrication trop profonde");
        blancs();
        if (fin()) return echouer("valeur attendue");
        // Dispatches on the first byte. Anything not listed, such as a stray letter, goes to
        // nombre and fails there as an incorrect number.
        switch (t[i]) {
        case 'n': v.g = valeur_json::genre::nul; return mot("null");
        case 't': v.g = valeur_json::genre::booleen; v.vrai = true; return mot("true");
        case 'f': v.g = valeur_json::genre::booleen; v.vrai = false; return mot("false");
        case '"': v.g = valeur_json::genre::chaine; return chaine(v.texte);
        case '[': {
            v.g = valeur_json::genre::tableau;
            ++i;
            blancs();
            if (!fin() && t[i] == ']') {
                ++i;
                return true;
            }
            for (;;) {
                // The element is added before it is parsed, so after a failure the tree ends with
                // a partly read element.
                v.elements.emplace_back();
                if (!valeur(v.elements.back(), profondeur + 1)) return false;
                blancs();
                if (fin()) return echouer("tableau non terminé");
                if (t[i] == ']') {
                    ++i;
                    return true;
                }
                if (t[i++] != ',') return echouer("« , » ou « ] » attendu");
            }
        }
        case '{': {
            v.g = valeur_json::genre::objet;
            ++i;
            blancs();
            if (!fin() && t[i] == '}') {
                ++i;
                return true;
            }
            for (;;) {
                blancs();
                if (fin() || t[i] != '"') return echouer("nom de membre attendu");
                // Checked before the name is read, so the member after the 256th fails. The bound
                // also limits the linear duplicate search done through membre.
                if (v.membres.size() >= membres_maximum) return echouer("objet de trop de membres");
                std::string nom;
                if (!chaine(nom)) return false;
                // A name given twice is refused; otherwise membre, which returns the first match,
                // would silently hide the second.
                if (v.membre(nom) != nullptr) return echouer("membre « " + texte_affichable(nom) + " » donné deux fois");
                blancs();
                if (fin() || t[i++] != ':') return echouer("« : » attendu");
                // noms and membres grow together, and only after the colon, so index i in each
                // list always belongs to the same member, which membre relies on.
                v.noms.push_back(std::move(nom));
                v.membres.emplace_back();
                if (!valeur(v.membres.back(), profondeur + 1)) return false;
                blancs();
                if (fin()) return echouer("objet non terminé");
                if (t[i] == '}') {
                    ++i;
                    return true;
                }
                if (t[i++] != ',') return echouer("« , » ou « } » attendu");
            }
        }
        default:
            v.g = valeur_json::genre::nombre;
            return nombre(v.texte);
        }
    }
};

}  // namespace

// A linear search in member order. On a value that is not an object both lists are empty, so it
// returns nullptr.
const valeur_json *valeur_json::membre(std::string_view nom) const
{
    for (std::size_t i = 0; i < noms.size(); ++i)
        if (noms[i] == nom) return &membres[i];
    return nullptr;
}

std::string lire_json(std::string_view texte, valeur_json &valeur)
{
    lecteur l{texte, 0, {}};
    // Cleared first so that nothing from an earlier tree is left behind. After a failure it holds
    // whatever was read before the error.
    valeur = valeur_json{};
    if (!l.valeur(valeur, 0)) return l.erreur;
    l.blancs();
    // One JSON text per call: a line holding two objects fails here on the second one.
    if (!l.fin()) {
        l.echouer("texte après la valeur JSON");
        return l.erreur;
    }
    return "";
}
