/*
 * Turns the command line's calibration requests and the sensor codes read from the card into how
 * each ead column is converted and named, then describes that choice in JSON.
 * lire_option_etalonnage loads each ENTREE=FICHIER as the options are read. verifier_etalonnages
 * must run once the list of inputs is complete. appliquer_capteurs then reads each connector's
 * code port and chooses, in that order, a named calibration, a default calibration or the table's
 * conversion. It fills the entry's polynomial, unit, quantity and name, which ajouter_capteur_json
 * later reports; all of this passes through the options object.
 */
#include "acquisition/capteurs_colonnes.h"

#include <map>
#include <memory>

#include "acquisition/capteurs_table.h"
#include "acquisition/etalonnage.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/texte.h"
#include "driver/plan_ports.h"
#include "driver/ports.h"

namespace {

// ead0/ead1 are connector A's channels, ead2/ead3 connector B's; the others
// have no sensor connector.
bool sur_un_connecteur(const entree &e) { return e.voie >= 0 && e.voie <= 3; }

// Only meaningful for channels 0 to 3: channels 0 and 1 give "A", anything else "B".
std::string nom_connecteur(const entree &e) { return e.voie < 2 ? "A" : "B"; }

// A "-" in the table or in a calibration means no unit and becomes an empty unit string.
std::string unite_de(const std::string &u) { return u == "-" ? "" : u; }

// Writes the numbers as a JSON array with no blanks, always with '.' as the decimal separator
// whatever the locale.
void ajouter_nombres(std::string &s, const std::vector<double> &v)
{
    s += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) s += ',';
        ajouter_reel(s, v[i], '.');
    }
    s += ']';
}

}  // namespace

// The file is loaded here, so a malformed one is refused while options are still being read. On
// success the request is appended and --capteurs is switched on.
bool lire_option_etalonnage(std::string_view v, options &reglages, std::string &erreur)
{
    const std::string entete = "étalonnage « " + texte_affichable(v) + " » : ";
    std::size_t egal = v.find('=');
    // Both "ead0" with no '=' and "ead0=" with nothing after it are refused.
    if (egal == std::string_view::npos || egal + 1 == v.size()) {
        erreur = entete + "un étalonnage s'écrit ENTREE=FICHIER (ead0=thermometre.txt)";
        return false;
    }
    etalonnage_demande d;
    d.mot = std::string(v.substr(0, egal));
    entree essai;
    // Duplicates are not looked for here; verifier_etalonnages refuses them once every option is
    // known.
    if (!lire_entree(d.mot, essai) || essai.genre != genre_entree::ead || !sur_un_connecteur(essai)) {
        erreur = entete + "l'entrée d'un capteur est ead0 ou ead1 (connecteur A), ead2 ou ead3 (connecteur B)";
        return false;
    }
    auto e = std::make_shared<etalonnage>();
    std::string message;
    // On failure the loader's own message is used instead of the header built above.
    if (!charger_etalonnage(std::string(v.substr(egal + 1)), *e, message)) {
        erreur = "étalonnage refusé : " + message;
        return false;
    }
    d.fichier = std::move(e);
    reglages.etalonnages.push_back(std::move(d));
    // A calibration is applied to the sensor the card recognises.
    reglages.capteurs = true;
    return true;
}

// Stops at the first problem. Each request is compared with the earlier ones only, so a triple is
// reported at its second occurrence.
bool verifier_etalonnages(options &reglages, std::string &erreur)
{
    for (std::size_t i = 0; i < reglages.etalonnages.size(); ++i) {
        const std::string &mot = reglages.etalonnages[i].mot;
        for (std::size_t j = 0; j < i; ++j)
            if (reglages.etalonnages[j].mot == mot) {
                erreur = "deux étalonnages pour " + mot;
                return false;
            }
        bool mesuree = false;
        // Matching is by the input's word, so the request must spell the input as the input list
        // does.
        for (const entree &e : reglages.entrees) mesuree = mesuree || e.mot == mot;
        if (!mesuree) {
            erreur = "étalonnage pour " + mot + ", qui n'est pas parmi les entrées à mesurer";
            return false;
        }
    }
    if (reglages.chrono && !reglages.etalonnages.empty()) {
        erreur = "--chrono ne mesure que des entrées logiques : pas d'étalonnage";
        return false;
    }
    return true;
}

// The table being unreadable or refused is only advice. It leaves the table empty, so sensors
// without a calibration keep reading in volts; only a calibration for the wrong sensor stops the
// run.
std::string appliquer_capteurs(options &reglages, std::vector<std::string> &avis)
{
    if (!reglages.capteurs) return {};
    std::vector<capteur_table> table;
    {
        std::string chemin = chemin_table_capteurs(), texte, raison;
        int ligne = 0;
        if (!lire_petit_fichier(chemin, texte, raison))
            avis.push_back("table des capteurs illisible (" + texte_affichable(chemin) + " : " + raison +
                           ") : les capteurs sans étalonnage se lisent en volts");
        else if (!lire_table_capteurs(texte, table, ligne, raison))
            avis.push_back("table des capteurs refusée (" + texte_affichable(chemin) + ":" + std::to_string(ligne) +
                           ": " + raison + ") : les capteurs sans étalonnage se lisent en volts");
    }
    // Caches the default calibration per code, including a failed one stored as null.
    // etalonnage_par_defaut is therefore asked once per code and its advice is not repeated for
    // the second channel of a connector.
    std::map<int, std::shared_ptr<const etalonnage>> par_defaut;
    for (entree &e : reglages.entrees) {
        if (e.genre != genre_entree::ead || !sur_un_connecteur(e)) continue;
        // Channels 0 and 1 read connector A's code port, and channels 2 and 3 read connector B's.
        e.code_capteur = lire_port(e.voie < 2 ? port_connecteur_a : port_connecteur_b);
        const capteur_table *ligne = chercher_capteur(table, e.code_capteur);
        // A "?" quantity in the table counts as unknown and is stored as empty.
        e.grandeur = ligne != nullptr && ligne->grandeur != "?" ? ligne->grandeur : "";
        std::shared_ptr<const etalonnage> choisi;
        for (const etalonnage_demande &d : reglages.etalonnages)
            if (d.mot == e.mot) choisi = d.fichier;
        // The calibration file records the code of the sensor it was made for. Another code on the
        // connector stops the run, and the message names the table's sensor when the code is in
        // the table.
        if (choisi && choisi->code != e.code_capteur)
            return "l'étalonnage " + texte_affichable(choisi->chemin) + " est celui d'un capteur de code " +
                   std::to_string(choisi->code) + ", le connecteur " + nom_connecteur(e) + " (" + e.mot +
                   ") porte le code " + std::to_string(e.code_capteur) + (ligne ? " (" + ligne->nom + ")" : "");
        // The code and quantity are still recorded and the mismatch check above still applies;
        // only the conversion and the naming are skipped.
        if (e.echelle) continue;  // -e says what the user wants written
        if (!choisi) {
            auto trouve = par_defaut.find(e.code_capteur);
            if (trouve == par_defaut.end()) {
                auto x = std::make_shared<etalonnage>();
                if (!etalonnage_par_defaut(e.code_capteur, *x, avis)) x.reset();
                trouve = par_defaut.emplace(e.code_capteur, std::move(x)).first;
            }
            choisi = trouve->second;
        }
        std::string symbole;
        if (choisi) {
            e.etalonnage_choisi = choisi;
            e.polynome = choisi->coefficients;
            e.unite = unite_de(choisi->unite);
            e.grandeur = choisi->grandeur;
            symbole = choisi->symbole;
        } else if (ligne != nullptr && !ligne->conversion.empty()) {
            e.polynome = ligne->conversion;
            e.unite = unite_de(ligne->unite);
            symbole = ligne->symbole;
        } else {
            continue;  // in volts, named by the sensor as before
        }
        // Unless the user named the column, it takes the symbol when verifier_nom finds nothing
        // wrong with it, else the input's word.
        if (!e.nomme) e.nom = verifier_nom(symbole).empty() ? symbole : e.mot;
    }
    // Two columns of the same quantity (two thermometers, or both channels of
    // one connector) keep apart by their input.
    std::vector<bool> doubles(reglages.entrees.size(), false);
    // Marks both members of each clash, so neither keeps the bare name.
    for (std::size_t i = 0; i < reglages.entrees.size(); ++i)
        for (std::size_t j = 0; j < reglages.entrees.size(); ++j)
            if (i != j && reglages.entrees[i].nom == reglages.entrees[j].nom) doubles[i] = true;
    for (std::size_t i = 0; i < reglages.entrees.size(); ++i) {
        entree &e = reglages.entrees[i];
        // For example, two unnamed thermometers with symbol "T" on ead0 and ead2 become "T_ead0"
        // and "T_ead2"; a user-named or unconverted column is never suffixed.
        if (doubles[i] && !e.nomme && !e.polynome.empty()) e.nom += "_" + e.mot;
    }
    // The trigger's threshold is in its column's unit.
    if (reglages.declenche.actif)
        for (const entree &e : reglages.entrees)
            if (e.mot == reglages.declenche.e.mot) reglages.declenche.e = e;
    return {};
}

// Appends nothing when no code was read (negative code). Otherwise it adds fields starting with a
// comma, so it continues an object already opened. A missing quantity, conversion or calibration
// is written as null.
void ajouter_capteur_json(std::string &cible, const entree &entree_lue)
{
    if (entree_lue.code_capteur < 0) return;
    cible += ",\"code\":";
    ajouter_entier(cible, entree_lue.code_capteur);
    cible += ",\"grandeur\":";
    if (entree_lue.grandeur.empty())
        cible += "null";
    else
        ajouter_chaine_json(cible, entree_lue.grandeur);
    cible += ",\"conversion\":";
    if (entree_lue.polynome.empty())
        cible += "null";
    else
        ajouter_nombres(cible, entree_lue.polynome);
    cible += ",\"etalonnage\":";
    if (!entree_lue.etalonnage_choisi) {
        cible += "null";
        return;
    }
    const etalonnage &c = *entree_lue.etalonnage_choisi;
    cible += "{\"chemin\":";
    ajouter_chaine_json(cible, c.chemin);
    cible += ",\"sha256\":";
    ajouter_chaine_json(cible, c.empreinte);
    cible += ",\"etiquette\":";
    ajouter_chaine_json(cible, c.etiquette);
    cible += ",\"symbole\":";
    ajouter_chaine_json(cible, c.symbole);
    cible += ",\"unite\":";
    ajouter_chaine_json(cible, c.unite);
    cible += ",\"modele\":";
    // Degree 1 is written "affine", any other degree as for instance "polynome 3".
    ajouter_chaine_json(cible, c.degre == 1 ? "affine" : "polynome " + std::to_string(c.degre));
    cible += ",\"coefficients\":";
    ajouter_nombres(cible, c.coefficients);
    cible += ",\"points\":[";
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        if (i > 0) cible += ',';
        // Each calibration point is a four-number array: reading, reference, gap, residual.
        ajouter_nombres(cible, {c.points[i].lecture, c.points[i].reference, c.points[i].ecart, c.points[i].residu});
    }
    cible += "],\"date\":";
    ajouter_chaine_json(cible, c.date);
    cible += ",\"auteur\":";
    ajouter_chaine_json(cible, c.auteur);
    cible += '}';
}
