/*
 * Turns the text of a model into a modele, one assignment per line: an analog input, a logic
 * input, a sensor code, or a named quantity that later lines may use. lire_modele reads the lines
 * in order and collects the fichier() references with their line numbers. Only after every line is
 * accepted does it check that each quantity is read, then load the series through a
 * fournisseur_fichiers. On any fault the modele is reset to empty and faute gives the line and the
 * reason.
 */
#include "simulation/modele.h"

#include <cmath>
#include <map>
#include <utility>

#include "driver/plan_ports.h"
#include "simulation/fonctions.h"

namespace {

// A whole number written alone, for an input's number or a sensor code.
bool entier_texte(std::string_view s, long &v)
{
    // At most nine digits, so the value fits even a 32-bit long; leading zeros pass, so "07" reads
    // as 7, while an empty text fails.
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (!chiffre_ascii(c)) return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// What the converter reads of a constant input: said when the model loads,
// since the run will saturate it without a word.
void verifier_constante(modele &m, int racine, std::string_view nom, int ligne)
{
    const noeud_modele &n = m.noeuds[static_cast<std::size_t>(racine)];
    if (n.genre != genre_noeud::nombre) return;
    double brut = n.a * pas_par_volt;
    // The range holds every brut that rounds to a code from 0 to 1023: 1023.4 passes, while 1023.5
    // draws the warning that the input reads 1.023 V.
    if (brut >= -0.5 && brut < 1023.5) return;
    m.avertissements.push_back(
        {ligne, std::string(nom) + " vaut " + texte_nombre(n.a) +
                    " V, hors de ce que le convertisseur lit (0 à 1.023 V) : il lira " +
                    (brut < 0 ? "0 V" : "1.023 V")});
}

// Each file read once, each of its columns made a series once, however many
// fichier() name them.
bool charger_series(const std::vector<reference_fichier> &fichiers, const std::vector<int> &lignes,
                    const std::string &dossier, fournisseur_fichiers &fournisseur, modele &m, faute_modele &faute,
                    std::size_t lignes_permises)
{
    std::map<std::string, std::vector<std::size_t>> par_chemin;
    for (std::size_t k = 0; k < fichiers.size(); ++k) {
        const std::string &nom = fichiers[k].nom;
        // A name starting with / is kept as written, any other is joined to dossier, so references
        // that resolve to the same path share one read.
        std::string chemin = nom[0] == '/' || dossier.empty() ? nom : dossier + "/" + nom;
        par_chemin[chemin].push_back(k);
    }
    // The map visits paths in sorted order; a failing file is reported at the line of its first
    // reference.
    for (const auto &[chemin, references] : par_chemin) {
        const reference_fichier &premiere = fichiers[references[0]];
        std::string texte, raison;
        if (!fournisseur.lire(chemin, texte, raison)) {
            faute = {lignes[references[0]], premiere.nom + " : " + raison};
            return false;
        }
        // References within one file merge on the column number and column name together: two
        // fichier("a.csv", 2) make one series.
        std::map<std::pair<int, std::string>, int> deja;
        for (std::size_t k : references) {
            const reference_fichier &r = fichiers[k];
            auto cle = std::make_pair(r.colonne, r.nom_colonne);
            auto trouve = deja.find(cle);
            int indice;
            if (trouve != deja.end()) {
                indice = trouve->second;
            } else {
                serie_modele s;
                std::string pourquoi;
                // lire_serie gets only the rows still allowed, so lignes_permises is one budget
                // shared by every series of the model, not a limit per file.
                if (!lire_serie(texte, r.colonne, r.nom_colonne, s, pourquoi, lignes_permises)) {
                    faute = {lignes[k], r.nom + ":" + pourquoi};
                    return false;
                }
                lignes_permises -= s.temps.size();
                m.series.push_back(std::move(s));
                indice = static_cast<int>(m.series.size() - 1);
                deja.emplace(cle, indice);
            }
            m.noeuds[static_cast<std::size_t>(r.noeud)].serie = indice;
        }
    }
    return true;
}

}  // namespace

namespace {

// A name for a quantity of the model: a lowercase ASCII letter first, and
// nothing that reads as an input (ea1, Ead1, eb3, capteur_c stay unknown
// inputs) or a signal of the language.
bool nom_de_valeur(std::string_view nom)
{
    // Example: theta and v_2 pass, while ea1, ebx, capteur_c, sinus (a row of the table) and any
    // name with a capital first letter fail.
    if (nom.empty() || nom[0] < 'a' || nom[0] > 'z') return false;
    for (char c : nom)
        if (!lettre_ascii(c) && !chiffre_ascii(c) && c != '_') return false;
    if (nom.starts_with("ea") || nom.starts_with("eb") || nom.starts_with("capteur")) return false;
    return chercher_fonction(nom) < 0;
}

}  // namespace

bool lire_modele(std::string_view texte, const std::string &dossier, fournisseur_fichiers &fichiers, modele &modele_lu,
                 faute_modele &faute, std::size_t lignes_permises)
{
    modele_lu = modele{};
    int ligne_ead[8] = {}, ligne_eb[8] = {}, ligne_a = 0, ligne_b = 0;
    int numero = 0;
    std::vector<reference_fichier> references;
    std::vector<int> lignes_references;
    std::vector<valeur_nommee> valeurs;
    // A byte order mark left by a text editor.
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    // The test on numero lets an empty text count as one empty line; a final newline leaves texte
    // empty and adds no line after it.
    while (!texte.empty() || numero == 0) {
        ++numero;
        std::size_t fin = texte.find('\n');
        std::string_view l = texte.substr(0, fin);
        texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
        // A carriage return before the newline is dropped, so CRLF endings read the same.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        curseur r{l, 0};
        try {
            if (r.fin()) continue;
            if (!lettre_ascii(r.vu())) r.inattendu("un nom d'entrée");
            std::string_view nom = r.identifiant();
            if (!r.prendre('=')) r.inattendu(entre_guillemets("=") + " après " + std::string(nom));
            int *racine = nullptr, *deja = nullptr;
            std::uint8_t *code = nullptr;
            long n;
            // Example: ead3 gives n = 3 and ead[3]; ead12 is refused; "ead" alone fails
            // entier_texte and reaches nom_de_valeur, which refuses it, so it ends as an unknown
            // input.
            if (nom.starts_with("ead") && entier_texte(nom.substr(3), n)) {
                if (n > 7) refuser_ligne("pas d'entrée " + entre_guillemets(nom) + " : les entrées analogiques vont de ead0 à ead7");
                racine = &modele_lu.ead[n];
                deja = &ligne_ead[n];
            } else if (nom.starts_with("eb") && entier_texte(nom.substr(2), n)) {
                if (n >= 8 && n <= 15)
                    refuser_ligne("les entrées logiques eb8 à eb15 sont les bits du code de capteur_a : "
                            "écrire capteur_a = CODE");
                if (n > 15) refuser_ligne("pas d'entrée " + entre_guillemets(nom) + " : les entrées logiques vont de eb0 à eb15");
                racine = &modele_lu.eb[n];
                deja = &ligne_eb[n];
            } else if (nom == "capteur_a") {
                code = &modele_lu.capteur_a;
                deja = &ligne_a;
            } else if (nom == "capteur_b") {
                code = &modele_lu.capteur_b;
                deja = &ligne_b;
            } else if (nom_de_valeur(nom)) {
                for (const valeur_nommee &v : valeurs)
                    if (v.nom == nom) refuser_ligne(std::string(nom) + " est déjà donnée ligne " + std::to_string(v.ligne));
                valeur_nommee v{std::string(nom), -1, 0, numero, false};
                // Only the quantities of earlier lines are passed in, so an expression can use no
                // later one; the depth of its expression goes to v.profondeur.
                v.racine = lire_expression(r, {modele_lu.noeuds, modele_lu.arguments, &valeurs}, references, &v.profondeur);
                if (!r.fin()) r.inattendu("la fin de ligne");
                // The references this line added get its number, keeping lignes_references as long
                // as references.
                lignes_references.resize(references.size(), numero);
                valeurs.push_back(std::move(v));
                continue;
            } else {
                refuser_ligne("entrée inconnue " + entre_guillemets(nom) + " (ead0 à ead7, eb0 à eb7, capteur_a, capteur_b)");
            }
            // deja holds the line that gave this input; lines count from 1, so 0 means not yet
            // given.
            if (*deja != 0) refuser_ligne(std::string(nom) + " est déjà donnée ligne " + std::to_string(*deja));
            std::size_t avant = modele_lu.noeuds.size(), avant_arguments = modele_lu.arguments.size();
            std::size_t avant_references = references.size();
            int racine_lue = lire_expression(r, {modele_lu.noeuds, modele_lu.arguments, &valeurs}, references);
            if (!r.fin()) r.inattendu("la fin de ligne");
            lignes_references.resize(references.size(), numero);
            if (code != nullptr) {
                const noeud_modele &valeur = modele_lu.noeuds[static_cast<std::size_t>(racine_lue)];
                double v = valeur.genre == genre_noeud::nombre ? valeur.a : -1;
                // Only a single number node passes: capteur_a = 12 stores 12, while 300, 2.5 or a
                // remaining operation (read as -1) is refused.
                if (!(v >= 0 && v <= 255 && v == std::floor(v)))
                    refuser_ligne(std::string(nom) + " prend un code de capteur, un entier de 0 à 255");
                *code = static_cast<std::uint8_t>(v);
                // The code now sits in capteur_a or capteur_b, so the nodes, arguments and
                // references of this line are cut back to their sizes before it.
                modele_lu.noeuds.resize(avant);
                modele_lu.arguments.resize(avant_arguments);
                references.resize(avant_references);
                lignes_references.resize(avant_references);
            } else {
                *racine = racine_lue;
                if (nom.starts_with("ead")) verifier_constante(modele_lu, racine_lue, nom, numero);
            }
            *deja = numero;
        } catch (const faute_expression &f) {
            faute.ligne = numero;
            faute.message = f.message;
            modele_lu = modele{};
            return false;
        }
    }
    // A quantity no input reads is most likely a misspelt input.
    for (const valeur_nommee &v : valeurs)
        if (!v.utilisee) {
            faute = {v.ligne, entre_guillemets(v.nom) + " n'est lue par aucune entrée : une entrée s'écrit ead0 à ead7, "
                              "eb0 à eb7, capteur_a ou capteur_b"};
            modele_lu = modele{};
            return false;
        }
    // Series load only once the whole text is accepted, so a model with a fault on any line reads
    // no file.
    if (!charger_series(references, lignes_references, dossier, fichiers, modele_lu, faute, lignes_permises)) {
        modele_lu = modele{};
        return false;
    }
    return true;
}

bool lire_modele(std::string_view texte, const std::string &dossier, modele &modele_lu, faute_modele &faute)
{
    fichiers_du_systeme systeme;
    return lire_modele(texte, dossier, systeme, modele_lu, faute);
}

bool lit_les_sorties(const modele &modele_lu)
{
    // A sensor line's nodes were removed, so only the expressions kept in the model can make this
    // true.
    for (const auto &n : modele_lu.noeuds)
        if (n.genre == genre_noeud::appel && table_fonctions()[static_cast<std::size_t>(n.fonction)].cablee)
            return true;
    return false;
}
