#include "acquisition/json.h"

#include <array>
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

void ligne_json(std::string &s, const instant_ligne &t, const double *valeurs,
                const std::vector<entree> &entrees)
{
    s += "{\"temps\":";
    ajouter_microsecondes(s, t.temps_us, '.');
    if (t.borne) {
        s += ",\"avant\":";
        ajouter_microsecondes(s, t.avant_us, '.');
    }
    s += ",\"valeurs\":[";
    for (std::size_t i = 0; i < entrees.size(); ++i) {
        if (i > 0) s += ',';
        if (std::isfinite(valeurs[i]))
            ajouter_valeur(s, entrees[i], valeurs[i], '.');
        else
            s += "null";
    }
    s += ']';
    if (t.douteuse) s += ",\"douteuse\":true";
    s += "}\n";
}

std::string objet_veille(std::int64_t ecoule_ns, const entree &e, double valeur)
{
    std::string s = "{\"veille\":{\"ecoule\":";
    ajouter_fixe(s, ecoule_ns, 1'000'000'000, 3, '.');
    s += ",\"entree\":";
    ajouter_chaine_json(s, e.mot);
    s += ",\"valeur\":";
    if (std::isfinite(valeur))
        ajouter_valeur(s, e, valeur, '.');
    else
        s += "null";
    s += "}}\n";
    return s;
}

namespace {

void secondes_ou_null(std::string &s, bool present, std::int64_t ns)
{
    if (present)
        ajouter_secondes(s, ns);
    else
        s += "null";
}

}  // namespace

std::string objet_bilan(const options &o, const deroulement &d, const fin_serie &f)
{
    const bool chrono = o.chrono;
    const compte_rendu_chrono &ch = d.chrono;
    std::string s = "{\"bilan\":{\"fin\":";
    ajouter_chaine_json(s, f.fin);
    s += ",\"genre\":";
    if (f.genre != nullptr)
        ajouter_chaine_json(s, f.genre);
    else
        s += "null";
    s += ",\"message\":";
    chaine_ou_null(s, f.message);
    s += ",\"mesures\":";
    ajouter_entier(s, static_cast<std::int64_t>(chrono ? ch.fronts : d.c.mesures));
    s += ",\"en_retard\":";
    ajouter_entier(s, static_cast<std::int64_t>(d.c.en_retard));
    s += ",\"sautees\":";
    ajouter_entier(s, static_cast<std::int64_t>(d.c.sautees));
    s += ",\"douteuses\":";
    ajouter_entier(s, static_cast<std::int64_t>(d.c.douteuses));
    s += ",\"limite_douteuse\":";
    secondes_ou_null(s, !chrono, d.c.limite_douteuse_ns);
    s += ",\"retard_maximal\":";
    ajouter_secondes(s, d.c.retard_maximal_ns);
    s += ",\"duree\":";
    ajouter_secondes(s, chrono ? ch.duree_ns : d.c.duree_ns);
    s += ",\"avant\":";
    ajouter_entier(s, static_cast<std::int64_t>(d.avant));
    s += ",\"fronts\":";
    if (chrono)
        ajouter_entier(s, static_cast<std::int64_t>(ch.fronts));
    else
        s += "null";
    // Over a watch too short to time, a rate means nothing.
    const bool mesurable = chrono && ch.duree_veille_ns >= 1'000'000 && ch.passages > 1;
    s += ",\"passages_par_seconde\":";
    if (mesurable)
        ajouter_entier(s, static_cast<std::int64_t>(
                              static_cast<long double>(ch.passages - 1) * 1e9L / ch.duree_veille_ns + 0.5L));
    else
        s += "null";
    s += ",\"ecart_maximal\":";
    secondes_ou_null(s, chrono && ch.passages > 1, ch.ecart_maximal_ns);
    s += ",\"resolution\":";
    // Below the microsecond on a fast bus: not rounded to nothing.
    if (mesurable)
        ajouter_reel(s, static_cast<double>(resolution_obtenue_ns(ch)) / 1e9, '.');
    else
        s += "null";
    s += ",\"resolution_demandee\":";
    secondes_ou_null(s, chrono && o.resolution_ns > 0, o.resolution_ns);
    s += ",\"incertitude_maximale\":";
    secondes_ou_null(s, chrono && ch.incertitude_maximale_ns >= 0, ch.incertitude_maximale_ns);
    s += ",\"attente_front\":";
    secondes_ou_null(s, chrono && ch.attente_front_ns > 0, ch.attente_front_ns);
    // Where the watch looked away long enough for a cut to escape: the
    // longest stretches, in order of time, and how many there were.
    s += ",\"angles_morts\":";
    if (chrono) {
        s += "{\"seuil\":";
        ajouter_secondes(s, ch.aveugle.seuil_ns);
        s += ",\"nombre\":";
        ajouter_entier(s, static_cast<std::int64_t>(ch.aveugle.nombre));
        s += ",\"cumul\":";
        ajouter_secondes(s, ch.aveugle.cumul_ns);
        s += ",\"plus_longs\":[";
        std::array<angle_mort, angles_morts::capacite> liste;
        const std::size_t n = angles_morts_dans_l_ordre(ch.aveugle, liste);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) s += ',';
            // Widened outwards to the microsecond, as an edge's bounds.
            bornes_front b = bornes_en_us(liste[i].debut_ns, liste[i].debut_ns + liste[i].duree_ns);
            s += "{\"debut\":";
            ajouter_secondes(s, b.avant_us * 1000);
            s += ",\"duree\":";
            ajouter_secondes(s, (b.temps_us - b.avant_us) * 1000);
            s += '}';
        }
        s += "]}";
    } else {
        s += "null";
    }
    s += ",\"priorite\":{\"politique\":";
    s += f.temps_reel ? "\"fifo\"" : "\"ordinaire\"";
    s += ",\"niveau\":";
    ajouter_entier(s, f.niveau);
    s += "},\"memoire_verrouillee\":";
    s += d.memoire_verrouillee ? "true" : "false";
    s += ",\"declencheur\":";
    if (o.declenche.actif) {
        s += "{\"declenche\":";
        s += d.temps_zero ? "true" : "false";
        s += ",\"attente\":";
        ajouter_secondes(s, d.attente_ns);
        s += '}';
    } else {
        s += "null";
    }
    s += ",\"actions_fin\":[";
    bool premiere = true;
    for (const action_faite &a : d.fin) {
        if (a.a == nullptr) continue;
        if (!premiere) s += ',';
        premiere = false;
        s += "{\"sortie\":";
        ajouter_chaine_json(s, a.a->sortie);
        s += ",\"valeur\":";
        ajouter_valeur_action(s, *a.a, '.');
        s += ",\"temps\":";
        secondes_ou_null(s, a.date, a.temps_ns);
        s += '}';
    }
    s += "],\"lignes_perdues\":";
    ajouter_entier(s, static_cast<std::int64_t>(f.lignes_perdues));
    // Written as null (CSV: an empty field): a conversion or a scale overflowed.
    s += ",\"valeurs_non_finies\":";
    ajouter_entier(s, static_cast<std::int64_t>(d.c.non_finies));
    s += "}}\n";
    return s;
}
