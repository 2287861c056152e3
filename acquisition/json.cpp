/*
 * Builds the JSON Lines output of a run: the header object written at time zero, one object per
 * row, the readings shown while a trigger is awaited, and the closing summary. The writers build
 * their text by appending to a std::string by hand, always with '.' as the decimal mark. Strings
 * go through ajouter_chaine_json, and times go through ajouter_fixe, mostly at six decimals in
 * seconds. The summary takes its counts from the chrono report when the options ask for a watch,
 * and from the periodic counters otherwise. It writes null for each field that has no meaning in
 * the current mode.
 */
#include "acquisition/json.h"

#include <array>
#include <cmath>

#include "acquisition/capteurs_colonnes.h"
#include "acquisition/csv.h"
#include "acquisition/nombres.h"

void ajouter_chaine_json(std::string &cible, std::string_view texte)
{
    static const char hex[] = "0123456789abcdef";
    cible += '"';
    for (char c : texte) {
        // Taken as unsigned so that bytes of 0x80 and above, the UTF-8 of non-ASCII text, fall
        // through to the last branch and are copied unchanged.
        auto o = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            cible += '\\';
            cible += c;
        } else if (c == '\n') {
            cible += "\\n";
        } else if (c == '\t') {
            cible += "\\t";
        } else if (o < 0x20 || o == 0x7F) {
            cible += "\\u00";
            cible += hex[o >> 4];
            cible += hex[o & 0xF];
        } else {
            cible += c;
        }
    }
    cible += '"';
}

namespace {

// An empty text stands for an absent value, so it is written as null rather than as an empty JSON
// string.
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

// Writes each action as {sortie, valeur}, plus its time when `temps` holds an entry at that index.
// A null `temps`, or a list shorter than the actions, leaves the time out.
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

std::string entete_json(const options &reglages, const contexte_serie &contexte)
{
    // Columns follow the order of the inputs given. A column with no name is named by its input
    // word.
    std::string s = "{\"colonnes\":[";
    for (std::size_t i = 0; i < reglages.entrees.size(); ++i) {
        const entree &e = reglages.entrees[i];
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
    // A watch has no period, so it is written as null rather than as a number of seconds.
    if (reglages.chrono)
        s += "null";
    else
        ajouter_reel(s, static_cast<double>(reglages.periode_ns) / 1e9, '.');
    s += ",\"date\":";
    ajouter_chaine_json(s, contexte.date);
    s += ",\"declencheur\":";
    // The trigger object also carries the count of rows kept from before it (--avant).
    if (reglages.declenche.actif) {
        s += "{\"entree\":";
        ajouter_chaine_json(s, reglages.declenche.e.mot);
        s += ",\"sens\":";
        s += reglages.declenche.montant ? "\"montant\"" : "\"descendant\"";
        s += ",\"seuil\":";
        ajouter_reel(s, reglages.declenche.seuil, '.');
        s += ",\"avant\":";
        ajouter_entier(s, static_cast<std::int64_t>(reglages.avant));
        s += '}';
    } else {
        s += "null";
    }
    s += ",\"actions\":";
    // Only the start actions carry times in the header. The end actions are written here without
    // times; their times appear in the summary's actions_fin.
    ajouter_actions(s, reglages.actions, &contexte.temps_actions_ns);
    s += ",\"fin\":";
    ajouter_actions(s, reglages.fin, nullptr);
    s += ",\"chrono\":";
    // The inputs being watched, listed by word in column order.
    if (reglages.chrono) {
        s += '[';
        for (std::size_t i = 0; i < reglages.entrees.size(); ++i) {
            if (i > 0) s += ',';
            ajouter_chaine_json(s, reglages.entrees[i].mot);
        }
        s += ']';
    } else {
        s += "null";
    }
    s += ",\"carte\":";
    ajouter_chaine_json(s, contexte.carte);
    s += ",\"modele\":";
    if (contexte.modele != nullptr)
        ajouter_chaine_json(s, contexte.modele);
    else
        s += "null";
    // TRAVONEL_VERSION is joined as a string literal at compile time, so it must contain no
    // character that needs a JSON escape.
    s += ",\"version\":\"" TRAVONEL_VERSION "\"}\n";
    return s;
}

void ligne_json(std::string &ligne, const instant_ligne &instant, const double *valeurs,
                const std::vector<entree> &entrees)
{
    ligne += "{\"temps\":";
    // A row's times are already in microseconds, unlike the nanoseconds of the summary, so they go
    // through ajouter_microsecondes.
    ajouter_microsecondes(ligne, instant.temps_us, '.');
    if (instant.borne) {
        ligne += ",\"avant\":";
        ajouter_microsecondes(ligne, instant.avant_us, '.');
    }
    ligne += ",\"valeurs\":[";
    for (std::size_t i = 0; i < entrees.size(); ++i) {
        if (i > 0) ligne += ',';
        if (std::isfinite(valeurs[i]))
            ajouter_valeur(ligne, entrees[i], valeurs[i], '.');
        else
            ligne += "null";
    }
    ligne += ']';
    if (instant.douteuse) ligne += ",\"douteuse\":true";
    ligne += "}\n";
}

std::string objet_veille(std::int64_t ecoule_ns, const entree &entree_lue, double valeur)
{
    std::string s = "{\"veille\":{\"ecoule\":";
    // The elapsed wait is written to the millisecond: 1234567890 ns gives (1234567890 + 500000) /
    // 1000000 = 1235 thousandths, written as 1.235.
    ajouter_fixe(s, ecoule_ns, 1'000'000'000, 3, '.');
    s += ",\"entree\":";
    ajouter_chaine_json(s, entree_lue.mot);
    s += ",\"valeur\":";
    if (std::isfinite(valeur))
        ajouter_valeur(s, entree_lue, valeur, '.');
    else
        s += "null";
    s += "}}\n";
    return s;
}

namespace {

// Writes a time in seconds when `present` is true, and null otherwise. The summary uses it for the
// fields that belong to only one mode.
void secondes_ou_null(std::string &s, bool present, std::int64_t ns)
{
    if (present)
        ajouter_secondes(s, ns);
    else
        s += "null";
}

}  // namespace

std::string objet_bilan(const options &reglages, const deroulement &avancement, const fin_serie &fin)
{
    // In a watch, the counts come from avancement.chrono. The periodic counters in avancement.c
    // are still written as they stand for the fields the two modes share.
    const bool chrono = reglages.chrono;
    const compte_rendu_chrono &ch = avancement.chrono;
    std::string s = "{\"bilan\":{\"fin\":";
    ajouter_chaine_json(s, fin.fin);
    s += ",\"genre\":";
    if (fin.genre != nullptr)
        ajouter_chaine_json(s, fin.genre);
    else
        s += "null";
    s += ",\"message\":";
    chaine_ou_null(s, fin.message);
    s += ",\"mesures\":";
    // In a watch, mesures repeats the number of edges, so a reader that only looks at mesures
    // still gets a count.
    ajouter_entier(s, static_cast<std::int64_t>(chrono ? ch.fronts : avancement.c.mesures));
    s += ",\"en_retard\":";
    ajouter_entier(s, static_cast<std::int64_t>(avancement.c.en_retard));
    s += ",\"sautees\":";
    ajouter_entier(s, static_cast<std::int64_t>(avancement.c.sautees));
    s += ",\"douteuses\":";
    ajouter_entier(s, static_cast<std::int64_t>(avancement.c.douteuses));
    s += ",\"limite_douteuse\":";
    secondes_ou_null(s, !chrono, avancement.c.limite_douteuse_ns);
    s += ",\"retard_maximal\":";
    ajouter_secondes(s, avancement.c.retard_maximal_ns);
    s += ",\"duree\":";
    ajouter_secondes(s, chrono ? ch.duree_ns : avancement.c.duree_ns);
    s += ",\"avant\":";
    ajouter_entier(s, static_cast<std::int64_t>(avancement.avant));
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
    // With a single pass there is no gap between two passes, so the field is null.
    secondes_ou_null(s, chrono && ch.passages > 1, ch.ecart_maximal_ns);
    s += ",\"resolution\":";
    // Below the microsecond on a fast bus: not rounded to nothing.
    if (mesurable)
        ajouter_reel(s, static_cast<double>(resolution_obtenue_ns(ch)) / 1e9, '.');
    else
        s += "null";
    s += ",\"resolution_demandee\":";
    secondes_ou_null(s, chrono && reglages.resolution_ns > 0, reglages.resolution_ns);
    s += ",\"incertitude_maximale\":";
    // A value of -1 means no edge was written, so the field is null.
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
        // Fills `liste` with at most angles_morts::capacite stretches, in time order, and returns
        // how many it filled. `nombre` is written separately from this list.
        const std::size_t n = angles_morts_dans_l_ordre(ch.aveugle, liste);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) s += ',';
            // Widened outwards to the microsecond, as an edge's bounds.
            bornes_front b = bornes_en_us(liste[i].debut_ns, liste[i].debut_ns + liste[i].duree_ns);
            s += "{\"debut\":";
            // Both bounds are turned back from microseconds into nanoseconds, so ajouter_secondes
            // prints them at six decimals with nothing left to round.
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
    s += fin.temps_reel ? "\"fifo\"" : "\"ordinaire\"";
    s += ",\"niveau\":";
    ajouter_entier(s, fin.niveau);
    s += "},\"memoire_verrouillee\":";
    s += avancement.memoire_verrouillee ? "true" : "false";
    s += ",\"declencheur\":";
    if (reglages.declenche.actif) {
        s += "{\"declenche\":";
        // True once a time zero was set. In that case `attente` is the time spent waiting for it.
        s += avancement.temps_zero ? "true" : "false";
        s += ",\"attente\":";
        ajouter_secondes(s, avancement.attente_ns);
        s += '}';
    } else {
        s += "null";
    }
    s += ",\"actions_fin\":[";
    bool premiere = true;
    for (const action_faite &a : avancement.fin) {
        // Entries with no action are left out, so this list can be shorter than avancement.fin.
        // `premiere` keeps the commas right after a skipped entry.
        if (a.a == nullptr) continue;
        if (!premiere) s += ',';
        premiere = false;
        s += "{\"sortie\":";
        ajouter_chaine_json(s, a.a->sortie);
        s += ",\"valeur\":";
        ajouter_valeur_action(s, *a.a, '.');
        s += ",\"temps\":";
        // The time is null for an action that has no date.
        secondes_ou_null(s, a.date, a.temps_ns);
        s += '}';
    }
    s += "],\"lignes_perdues\":";
    ajouter_entier(s, static_cast<std::int64_t>(fin.lignes_perdues));
    // Written as null (CSV: an empty field): a conversion or a scale overflowed.
    s += ",\"valeurs_non_finies\":";
    ajouter_entier(s, static_cast<std::int64_t>(avancement.c.non_finies));
    s += "}}\n";
    return s;
}
