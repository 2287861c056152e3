#include "acquisition/json.h"

#include <cmath>

#include "acquisition/capteurs_colonnes.h"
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

namespace {

void chaine_ou_null(std::string &s, std::string_view texte)
{
    if (texte.empty())
        s += "null";
    else
        ajouter_chaine_json(s, texte);
}

void ajouter_secondes(std::string &s, std::int64_t ns)
{
    // To the microsecond, as the rows' times.
    ajouter_fixe(s, ns, 1'000'000'000, 6, '.');
}

void ajouter_actions(std::string &s, const std::vector<action> &actions, const std::vector<std::int64_t> *temps)
{
    s += '[';
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i > 0) s += ',';
        s += "{\"sortie\":";
        ajouter_chaine_json(s, actions[i].sortie);
        s += ",\"valeur\":";
        ajouter_valeur_action(s, actions[i], '.');
        if (temps != nullptr && i < temps->size()) {
            s += ",\"temps\":";
            ajouter_secondes(s, (*temps)[i]);
        }
        s += '}';
    }
    s += ']';
}

}  // namespace

std::string entete_json(const options &o, const contexte_serie &c)
{
    std::string s = "{\"colonnes\":[";
    for (std::size_t i = 0; i < o.entrees.size(); ++i) {
        const entree &e = o.entrees[i];
        if (i > 0) s += ',';
        s += "{\"entree\":";
        ajouter_chaine_json(s, e.mot);
        s += ",\"nom\":";
        ajouter_chaine_json(s, e.nom.empty() ? e.mot : e.nom);
        s += ",\"unite\":";
        ajouter_chaine_json(s, e.unite);
        s += ",\"connecteur\":";
        chaine_ou_null(s, e.connecteur);
        s += ",\"capteur\":";
        chaine_ou_null(s, e.capteur);
        ajouter_capteur_json(s, e);
        s += '}';
    }
    s += "],\"periode\":";
    if (o.chrono)
        s += "null";
    else
        ajouter_reel(s, static_cast<double>(o.periode_ns) / 1e9, '.');
    s += ",\"date\":";
    ajouter_chaine_json(s, c.date);
    s += ",\"declencheur\":";
    if (o.declenche.actif) {
        s += "{\"entree\":";
        ajouter_chaine_json(s, o.declenche.e.mot);
        s += ",\"sens\":";
        s += o.declenche.montant ? "\"montant\"" : "\"descendant\"";
        s += ",\"seuil\":";
        ajouter_reel(s, o.declenche.seuil, '.');
        s += ",\"avant\":";
        ajouter_entier(s, static_cast<std::int64_t>(o.avant));
        s += '}';
    } else {
        s += "null";
    }
    s += ",\"actions\":";
    ajouter_actions(s, o.actions, &c.temps_actions_ns);
    s += ",\"fin\":";
    ajouter_actions(s, o.fin, nullptr);
    s += ",\"chrono\":";
    if (o.chrono) {
        s += '[';
        for (std::size_t i = 0; i < o.entrees.size(); ++i) {
            if (i > 0) s += ',';
            ajouter_chaine_json(s, o.entrees[i].mot);
        }
        s += ']';
    } else {
        s += "null";
    }
    s += ",\"carte\":";
    ajouter_chaine_json(s, c.carte);
    s += ",\"modele\":";
    if (c.modele != nullptr)
        ajouter_chaine_json(s, c.modele);
    else
        s += "null";
    s += ",\"version\":\"" TRAVONEL_VERSION "\"}\n";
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
