// The JSON reader of --relire against hostile bytes: a text is refused with
// a reason, or read into values whose strings are UTF-8 and whose numbers
// are JSON numbers a double can be read from. Never a crash, never a stack
// exhausted by nesting.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "acquisition/lecture_json.h"
#include "acquisition/texte.h"

namespace {

[[noreturn]] void faute(const char *quoi)
{
    std::fprintf(stderr, "%s\n", quoi);
    std::abort();
}

void verifier(const valeur_json &v, int profondeur)
{
    if (profondeur > 40) faute("nesting deeper than the reader allows");
    switch (v.g) {
    case valeur_json::genre::chaine:
        if (!utf8_valide(v.texte)) faute("a string that is not UTF-8");
        break;
    case valeur_json::genre::nombre: {
        double x;
        auto [p, e] = std::from_chars(v.texte.data(), v.texte.data() + v.texte.size(), x);
        if (p != v.texte.data() + v.texte.size() && e == std::errc{}) faute("a number with text after it");
        if (v.texte.empty() || v.texte.find_first_not_of("-+.0123456789eE") != std::string::npos)
            faute("a number that is not a JSON number");
        break;
    }
    case valeur_json::genre::tableau:
        for (const valeur_json &e : v.elements) verifier(e, profondeur + 1);
        break;
    case valeur_json::genre::objet:
        if (v.noms.size() != v.membres.size()) faute("members without their names");
        for (std::size_t i = 0; i < v.noms.size(); ++i) {
            if (!utf8_valide(v.noms[i])) faute("a member name that is not UTF-8");
            verifier(v.membres[i], profondeur + 1);
        }
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *donnees, std::size_t taille)
{
    std::string_view texte(reinterpret_cast<const char *>(donnees), taille);
    valeur_json v;
    std::string erreur = lire_json(texte, v);
    if (erreur.empty())
        verifier(v, 0);
    else if (erreur.find("caract\xC3\xA8re ") == std::string::npos)
        faute("a refusal that does not say where");
    return 0;
}
