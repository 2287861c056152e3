/*
 * Gathers what a timing run needs from its digital inputs. It decides which port groups must be
 * read, turns the XOR of two scans into the list of columns that changed, and bounds each edge's
 * time to whole microseconds. It then formats one CSV or JSON row per edge, the progress line, the
 * closing summary and the early-stop sentence from a compte_rendu_chrono.
 */
#include "acquisition/fronts.h"

#include "acquisition/csv.h"
#include "acquisition/nombres.h"

ports_surveilles ports_a_lire(const std::vector<entree> &entrees)
{
    ports_surveilles p;
    for (const entree &e : entrees) {
        // Analog inputs need no port; one digital input is enough to read its whole group of
        // eight.
        if (e.genre != genre_entree::eb) continue;
        if (e.voie < 8)
            p.entrees_0_7 = true;
        else
            p.entrees_8_15 = true;
    }
    return p;
}

void trouver_fronts(const std::vector<entree> &entrees, std::uint16_t avant, std::uint16_t apres,
                    std::vector<std::size_t> &colonnes)
{
    // The bits set in change are the lines whose state differs between the two scans; colonnes is
    // appended to, not cleared, in the order of entrees.
    const unsigned change = static_cast<unsigned>(avant ^ apres);
    if (change == 0) return;
    for (std::size_t i = 0; i < entrees.size(); ++i)
        if (entrees[i].genre == genre_entree::eb && ((change >> entrees[i].voie) & 1u) != 0) colonnes.push_back(i);
}

std::string entete_chrono_csv(char separateur)
{
    std::string s = "temps (s)";
    s += separateur;
    s += "entree";
    s += separateur;
    s += "etat";
    s += separateur;
    s += "incertitude (s)\n";
    return s;
}

namespace {

// Floor and ceiling of a division by 1000, either sign.
std::int64_t us_bas(std::int64_t ns) { return ns >= 0 ? ns / 1000 : -((-ns + 999) / 1000); }
// For example, us_bas(-1500) = -2, us_haut(-1500) = -1 and us_haut(1500) = 2.
std::int64_t us_haut(std::int64_t ns) { return -us_bas(-ns); }

}  // namespace

bornes_front bornes_en_us(std::int64_t avant_ns, std::int64_t temps_ns)
{
    // The edge lies between the previous scan and this one; rounding temps up and avant down
    // widens that window to whole microseconds, so avant 1 200 ns and temps 3 700 ns give 1 and 4
    // µs.
    return {us_haut(temps_ns), us_bas(avant_ns)};
}

void ligne_chrono_csv(std::string &ligne, bornes_front bornes, const entree &entree_lue, int etat, char separateur,
                      char virgule)
{
    ajouter_microsecondes(ligne, bornes.temps_us, virgule);
    ligne += separateur;
    ajouter_champ_csv(ligne, entree_lue.mot, separateur);
    ligne += separateur;
    ligne += etat != 0 ? '1' : '0';
    ligne += separateur;
    // The uncertainty column is the window's width, 3 µs in that example.
    ajouter_microsecondes(ligne, bornes.temps_us - bornes.avant_us, virgule);
    ligne += '\n';
}

void ligne_chrono_json(std::string &ligne, bornes_front bornes, const entree &entree_lue, int etat)
{
    ligne += "{\"temps\":";
    ajouter_microsecondes(ligne, bornes.temps_us, '.');
    ligne += ",\"avant\":";
    // JSON carries both bounds, always with a decimal point.
    ajouter_microsecondes(ligne, bornes.avant_us, '.');
    ligne += ",\"entree\":\"";
    ligne += entree_lue.mot;  // eb0..eb15: nothing to escape
    ligne += "\",\"etat\":";
    ligne += etat != 0 ? '1' : '0';
    ligne += "}\n";
}

std::int64_t resolution_obtenue_ns(const compte_rendu_chrono &compte)
{
    if (compte.passages < 2) return 0;
    // The mean interval between passages: 1 001 passages over 1 s give 1 ms.
    return compte.duree_veille_ns / static_cast<std::int64_t>(compte.passages - 1);
}

std::string ligne_progression_chrono(std::uint64_t fronts, bool en_attente, std::int64_t ecoule_ns)
{
    // Begins with a carriage return and ends by clearing the rest of the terminal line, so each
    // call overwrites the previous one in place.
    std::string s = "\r";
    if (en_attente) {
        s += "en attente du déclenchement";
    } else {
        ajouter_entier(s, static_cast<std::int64_t>(fronts));
        // Singular for 0 and for 1.
        s += fronts > 1 ? " fronts" : " front";
    }
    s += ", ";
    ajouter_fixe(s, ecoule_ns, 1'000'000'000, 1, ',');
    s += " s\033[K";
    return s;
}

std::string ligne_bilan_chrono(const compte_rendu_chrono &compte)
{
    // French text: a decimal comma whatever the locale.
    std::string s = "travonel_acquisition : ";
    ajouter_entier(s, static_cast<std::int64_t>(compte.fronts));
    s += compte.fronts > 1 ? " fronts en " : " front en ";
    ajouter_fixe(s, compte.duree_ns, 1'000'000'000, 3, ',');
    s += " s ; ";
    // Over a watch too short to time, the rate means nothing: say the count.
    if (compte.duree_veille_ns >= 1'000'000) {
        // There are passages - 1 intervals over the watch, rounded to the nearest whole number per
        // second.
        long double par_seconde = static_cast<long double>(compte.passages - 1) * 1e9L / compte.duree_veille_ns;
        ajouter_entier(s, static_cast<std::int64_t>(par_seconde + 0.5L));
        s += " passages par seconde";
    } else {
        ajouter_entier(s, static_cast<std::int64_t>(compte.passages));
        s += compte.passages > 1 ? " passages" : " passage";
    }
    s += ", écart maximal entre deux passages ";
    ajouter_fixe(s, compte.ecart_maximal_ns, 1'000'000, 3, ',');
    s += " ms";
    // A negative incertitude_maximale_ns leaves this clause out.
    if (compte.incertitude_maximale_ns >= 0) {
        s += " ; incertitude maximale d'un front ";
        ajouter_fixe(s, compte.incertitude_maximale_ns, 1'000'000, 3, ',');
        s += " ms";
    }
    // Shown only with a requested resolution and at least two passages, so resolution_obtenue_ns
    // never gives its 0 here.
    if (compte.resolution_demandee_ns > 0 && compte.passages > 1) {
        s += " ; résolution demandée ";
        ajouter_fixe(s, compte.resolution_demandee_ns, 1'000'000, 3, ',');
        s += " ms, obtenue ";
        ajouter_fixe(s, resolution_obtenue_ns(compte), 1'000'000, 3, ',');
        s += " ms";
    }
    if (compte.interrompue) s += " ; interrompue";
    s += '\n';
    return s;
}

std::string phrase_inachevee(const compte_rendu_chrono &compte, std::uint64_t demandes)
{
    // The stop message used when no edge came within attente_front_ns of the previous one, with
    // the count reached out of the count asked for.
    std::string s = "aucun front en ";
    ajouter_fixe(s, compte.attente_front_ns, 1'000'000'000, 3, ',');
    s += " s après le dernier : arrêt après ";
    ajouter_entier(s, static_cast<std::int64_t>(compte.fronts));
    s += compte.fronts > 1 ? " fronts sur " : " front sur ";
    ajouter_entier(s, static_cast<std::int64_t>(demandes));
    return s;
}
