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

std::string nom_connecteur(const entree &e) { return e.voie < 2 ? "A" : "B"; }

std::string unite_de(const std::string &u) { return u == "-" ? "" : u; }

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

bool lire_option_etalonnage(std::string_view v, options &o, std::string &erreur)
{
    const std::string entete = "étalonnage « " + texte_affichable(v) + " » : ";
    std::size_t egal = v.find('=');
    if (egal == std::string_view::npos || egal + 1 == v.size()) {
        erreur = entete + "un étalonnage s'écrit ENTREE=FICHIER (ead0=thermometre.txt)";
        return false;
    }
    etalonnage_demande d;
    d.mot = std::string(v.substr(0, egal));
    entree essai;
    if (!lire_entree(d.mot, essai) || essai.genre != genre_entree::ead || !sur_un_connecteur(essai)) {
        erreur = entete + "l'entrée d'un capteur est ead0 ou ead1 (connecteur A), ead2 ou ead3 (connecteur B)";
        return false;
    }
    auto e = std::make_shared<etalonnage>();
    std::string message;
    if (!charger_etalonnage(std::string(v.substr(egal + 1)), *e, message)) {
        erreur = "étalonnage refusé : " + message;
        return false;
    }
    d.fichier = std::move(e);
    o.etalonnages.push_back(std::move(d));
    // A calibration is applied to the sensor the card recognises.
    o.capteurs = true;
    return true;
}

bool verifier_etalonnages(options &o, std::string &erreur)
{
    for (std::size_t i = 0; i < o.etalonnages.size(); ++i) {
        const std::string &mot = o.etalonnages[i].mot;
        for (std::size_t j = 0; j < i; ++j)
            if (o.etalonnages[j].mot == mot) {
                erreur = "deux étalonnages pour " + mot;
                return false;
            }
        bool mesuree = false;
        for (const entree &e : o.entrees) mesuree = mesuree || e.mot == mot;
        if (!mesuree) {
            erreur = "étalonnage pour " + mot + ", qui n'est pas parmi les entrées à mesurer";
            return false;
        }
    }
    if (o.chrono && !o.etalonnages.empty()) {
        erreur = "--chrono ne mesure que des entrées logiques : pas d'étalonnage";
        return false;
    }
    return true;
}

std::string appliquer_capteurs(options &o, std::vector<std::string> &avis)
{
    if (!o.capteurs) return {};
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
    std::map<int, std::shared_ptr<const etalonnage>> par_defaut;
    for (entree &e : o.entrees) {
        if (e.genre != genre_entree::ead || !sur_un_connecteur(e)) continue;
        e.code_capteur = lire_port(e.voie < 2 ? port_connecteur_a : port_connecteur_b);
        const capteur_table *ligne = chercher_capteur(table, e.code_capteur);
        e.grandeur = ligne != nullptr && ligne->grandeur != "?" ? ligne->grandeur : "";
        std::shared_ptr<const etalonnage> choisi;
        for (const etalonnage_demande &d : o.etalonnages)
            if (d.mot == e.mot) choisi = d.fichier;
        if (choisi && choisi->code != e.code_capteur)
            return "l'étalonnage " + texte_affichable(choisi->chemin) + " est celui d'un capteur de code " +
                   std::to_string(choisi->code) + ", le connecteur " + nom_connecteur(e) + " (" + e.mot +
                   ") porte le code " + std::to_string(e.code_capteur) + (ligne ? " (" + ligne->nom + ")" : "");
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
        if (!e.nomme) e.nom = verifier_nom(symbole).empty() ? symbole : e.mot;
    }
    // Two columns of the same quantity (two thermometers, or both channels of
    // one connector) keep apart by their input.
    std::vector<bool> doubles(o.entrees.size(), false);
    for (std::size_t i = 0; i < o.entrees.size(); ++i)
        for (std::size_t j = 0; j < o.entrees.size(); ++j)
            if (i != j && o.entrees[i].nom == o.entrees[j].nom) doubles[i] = true;
    for (std::size_t i = 0; i < o.entrees.size(); ++i) {
        entree &e = o.entrees[i];
        if (doubles[i] && !e.nomme && !e.polynome.empty()) e.nom += "_" + e.mot;
    }
    // The trigger's threshold is in its column's unit.
    if (o.declenche.actif)
        for (const entree &e : o.entrees)
            if (e.mot == o.declenche.e.mot) o.declenche.e = e;
    return {};
}

void ajouter_capteur_json(std::string &s, const entree &e)
{
    if (e.code_capteur < 0) return;
    s += ",\"code\":";
    ajouter_entier(s, e.code_capteur);
    s += ",\"grandeur\":";
    if (e.grandeur.empty())
        s += "null";
    else
        ajouter_chaine_json(s, e.grandeur);
    s += ",\"conversion\":";
    if (e.polynome.empty())
        s += "null";
    else
        ajouter_nombres(s, e.polynome);
    s += ",\"etalonnage\":";
    if (!e.etalonnage_choisi) {
        s += "null";
        return;
    }
    const etalonnage &c = *e.etalonnage_choisi;
    s += "{\"chemin\":";
    ajouter_chaine_json(s, c.chemin);
    s += ",\"sha256\":";
    ajouter_chaine_json(s, c.empreinte);
    s += ",\"etiquette\":";
    ajouter_chaine_json(s, c.etiquette);
    s += ",\"symbole\":";
    ajouter_chaine_json(s, c.symbole);
    s += ",\"unite\":";
    ajouter_chaine_json(s, c.unite);
    s += ",\"modele\":";
    ajouter_chaine_json(s, c.degre == 1 ? "affine" : "polynome " + std::to_string(c.degre));
    s += ",\"coefficients\":";
    ajouter_nombres(s, c.coefficients);
    s += ",\"points\":[";
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        if (i > 0) s += ',';
        ajouter_nombres(s, {c.points[i].lecture, c.points[i].reference, c.points[i].ecart, c.points[i].residu});
    }
    s += "],\"date\":";
    ajouter_chaine_json(s, c.date);
    s += ",\"auteur\":";
    ajouter_chaine_json(s, c.auteur);
    s += '}';
}
