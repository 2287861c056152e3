#include "acquisition/json.h"

#include <cmath>

#include "acquisition/csv.h"
#include "acquisition/nombres.h"

void ajouter_chaine_json(std::string &s, std::string_view texte)
{
    static const char hex[] = "0123456789abcdef";
    s += '"';
    for (char c : texte) {
        auto o = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\t') {
            s += "\\t";
        } else if (o < 0x20 || o == 0x7F) {
            s += "\\u00";
            s += hex[o >> 4];
            s += hex[o & 0xF];
        } else {
            s += c;
        }
    }
    s += '"';
}

std::string entete_json(const std::vector<entree> &entrees, std::int64_t periode_ns)
{
    std::string s = "{\"colonnes\":[";
    for (std::size_t i = 0; i < entrees.size(); ++i) {
        const entree &e = entrees[i];
        if (i > 0) s += ',';
        s += "{\"entree\":";
        ajouter_chaine_json(s, e.mot);
        s += ",\"nom\":";
        ajouter_chaine_json(s, e.nom.empty() ? e.mot : e.nom);
        s += ",\"unite\":";
        ajouter_chaine_json(s, e.unite);
        s += '}';
    }
    s += "],\"periode\":";
    ajouter_reel(s, static_cast<double>(periode_ns) / 1e9, '.');
    s += "}\n";
    return s;
}

void ligne_json(std::string &s, std::int64_t temps_us, const double *valeurs,
                const std::vector<entree> &entrees)
{
    s += "{\"temps\":";
    ajouter_microsecondes(s, temps_us, '.');
    s += ",\"valeurs\":[";
    for (std::size_t i = 0; i < entrees.size(); ++i) {
        if (i > 0) s += ',';
        if (std::isfinite(valeurs[i]))
            ajouter_valeur(s, entrees[i], valeurs[i], '.');
        else
            s += "null";
    }
    s += "]}\n";
}
