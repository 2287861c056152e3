/*
 * Parses one line's expression into nodes appended to a model's tree by recursive descent. The
 * levels run from comparisons to sums, products, signs, powers and primaries. Constant parts are
 * folded into single number nodes as soon as they are read, and the nodes they were built from are
 * dropped. Every node records its depth, and niveau counts open factors, so both trees and parsing
 * recursion stay within profondeur_maximale. Faults are thrown as faute_expression by
 * refuser_ligne. Unknown names get a suggestion of the closest known one, or the list of all
 * names. curseur scans the line, skipping blanks and treating '#' as the end.
 */
#include "simulation/expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "simulation/circuits_modele.h"
#include "simulation/evaluation.h"
#include "simulation/fonctions.h"
#include "simulation/modele.h"
#include "simulation/orthographe.h"

// Always throws; callers rely on it not returning.
void refuser_ligne(std::string message) { throw faute_expression{std::move(message)}; }

// Every message quotes found or expected text through this one helper, so the quote marks stay the
// same throughout.
std::string entre_guillemets(std::string_view texte) { return "\xC2\xAB " + std::string(texte) + " \xC2\xBB"; }

bool lettre_ascii(char caractere)
{
    return (caractere >= 'a' && caractere <= 'z') || (caractere >= 'A' && caractere <= 'Z') || caractere == '_';
}

bool chiffre_ascii(char caractere) { return caractere >= '0' && caractere <= '9'; }

// A leading digit or '.' is required, so signs, "inf" and "nan" are refused. The whole text must
// be consumed and the value finite.
bool nombre_exact(std::string_view texte, double &valeur)
{
    if (texte.empty() || !(chiffre_ascii(texte[0]) || texte[0] == '.')) return false;
    auto [fin, e] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur, std::chars_format::general);
    return e == std::errc() && fin == texte.data() + texte.size() && std::isfinite(valeur);
}

// On a conversion failure the result is empty rather than garbage.
std::string texte_nombre(double valeur)
{
    char t[32];
    auto [fin, e] = std::to_chars(t, t + sizeof t, valeur);
    return std::string(t, e == std::errc() ? fin : t);
}

void curseur::blancs()
{
    while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
}

// A '#' starts a comment, so the rest of the line counts as absent.
bool curseur::fin()
{
    blancs();
    return p >= l.size() || l[p] == '#';
}

char curseur::vu()
{
    blancs();
    return p < l.size() ? l[p] : '\0';
}

// The fin() check keeps a '#' from ever being taken as a character.
bool curseur::prendre(char caractere)
{
    if (vu() != caractere || fin()) return false;
    ++p;
    return true;
}

// fin() has already skipped blanks, so the word is compared at the first non-blank byte.
bool curseur::prendre(std::string_view mot)
{
    if (fin() || l.substr(p, mot.size()) != mot) return false;
    p += mot.size();
    return true;
}

// The first character is always taken, even an operator, so a message about a stray ")" shows it.
// The word stops at the next blank, '#' or operator.
std::string_view curseur::mot_ici()
{
    std::size_t d = p, f = p;
    while (f < l.size() && l[f] != ' ' && l[f] != '\t' && l[f] != '#' &&
           (f == d || (std::strchr("(),=+-*/^<>", l[f]) == nullptr)))
        ++f;
    return l.substr(d, f - d);
}

// Both branches throw; the second quotes the word found.
void curseur::inattendu(const std::string &attendu)
{
    if (fin()) refuser_ligne("attendu " + attendu + " avant la fin de ligne");
    refuser_ligne("attendu " + attendu + ", trouvé " + entre_guillemets(mot_ici()));
}

void curseur::exiger(char caractere)
{
    if (!prendre(caractere)) inattendu(entre_guillemets(std::string(1, caractere)));
}

// Bytes from 0x80 up are kept in the word, so a name written with accented letters reads whole and
// can be matched or suggested.
std::string_view curseur::identifiant()
{
    std::size_t d = p;
    while (p < l.size() && (lettre_ascii(l[p]) || chiffre_ascii(l[p]) || static_cast<unsigned char>(l[p]) >= 0x80)) ++p;
    return l.substr(d, p - d);
}

namespace {

// The names a model may call, both spellings, for the suggestions.
std::vector<std::string> noms_connus()
{
    std::vector<std::string> noms;
    for (const auto &f : table_fonctions()) {
        noms.emplace_back(f.nom);
        if (f.accentue != nullptr) noms.emplace_back(f.accentue);
    }
    return noms;
}

std::string liste_des_noms()
{
    std::string liste;
    for (const auto &f : table_fonctions()) liste += (liste.empty() ? "" : ", ") + usage_fonction(f);
    return liste;
}

// What to say after an unknown name: the closest known one, or the list.
std::string aide_nom(std::string_view nom)
{
    // When plus_proche finds nothing close it returns empty, and the full usage list is given
    // instead.
    std::string proche = plus_proche(nom, noms_connus());
    if (!proche.empty()) return " : vouliez-vous dire " + entre_guillemets(proche) + " ?";
    return " ; les noms connus : " + liste_des_noms();
}

// Holds the parse state of one line. Node indices below premier_noeud belong to earlier lines and
// are never dropped or re-depthed here.
struct lecteur {
    curseur &c;
    arbre_modele arbre;
    std::vector<reference_fichier> &fichiers;
    std::vector<int> profondeurs;  // depth of each node read on this line
    std::size_t premier_noeud;     // the first node of this line
    int niveau = 0;                // parentheses and signs open at p
    bool decimale_lue = false;     // a decimal comma, which a count of arguments may owe to

    // Paired with the --niveau in facteur; refuser_ligne throws, so no decrement is needed on
    // failure.
    void descendre()
    {
        if (++niveau > profondeur_maximale) refuser_ligne("expression trop longue ou trop imbriquée");
    }

    // An earlier line's node that is not a named quantity counts as depth 0.
    int profondeur(int i) const
    {
        if (i < 0) return 0;
        if (static_cast<std::size_t>(i) < premier_noeud) {
            // A named quantity of an earlier line: evaluation recurses into it.
            if (arbre.valeurs != nullptr)
                for (const valeur_nommee &v : *arbre.valeurs)
                    if (v.racine == i) return v.profondeur;
            return 0;
        }
        return profondeurs[static_cast<std::size_t>(i) - premier_noeud];
    }

    // Call arguments are not in gauche or droite, so appel passes their depth as
    // profondeur_enfants. The node's depth is one more than its deepest child.
    int ajouter(noeud_modele n, int profondeur_enfants = 0)
    {
        int p = std::max({profondeur_enfants, profondeur(n.gauche), profondeur(n.droite)}) + 1;
        if (p > profondeur_maximale) refuser_ligne("expression trop longue ou trop imbriquée");
        arbre.noeuds.push_back(n);
        profondeurs.push_back(p);
        return static_cast<int>(arbre.noeuds.size() - 1);
    }
    const noeud_modele &noeud(int i) const { return arbre.noeuds[static_cast<std::size_t>(i)]; }
    bool constant(int i) const { return noeud(i).genre == genre_noeud::nombre; }

    // Drops the nodes from `debut` on (a part folded into a number).
    void oublier(std::size_t debut, std::size_t debut_arguments)
    {
        // debut must not be below premier_noeud, or profondeurs would be resized wrongly.
        arbre.noeuds.resize(debut);
        profondeurs.resize(debut - premier_noeud);
        arbre.arguments.resize(debut_arguments);
    }

    int nombre_plie(double v)
    {
        // Folding can overflow where reading did not: 1e300 * 1e300 is refused here.
        if (!std::isfinite(v)) refuser_ligne("nombre hors limites");
        return ajouter({genre_noeud::nombre, v});
    }

    // A binary node, folded to a number when both sides are numbers so that
    // the constants of a signal may be written as `2 * 0.5`.
    int binaire(genre_noeud g, int a, int b)
    {
        // Only a literal zero divisor is refused; a variable one evaluates to inf or NaN at run
        // time.
        if (g == genre_noeud::divise && constant(b) && noeud(b).a == 0) refuser_ligne("division par zéro");
        // Beyond this, a power only overflows or underflows: a slip.
        if (g == genre_noeud::puissance && constant(b) && std::fabs(noeud(b).a) > exposant_maximal)
            refuser_ligne("exposant trop grand (au plus " + texte_nombre(exposant_maximal) + " en valeur absolue)");
        // Both operands are number nodes read on this line, so the nodes from the lower index on
        // belong to them and are dropped before the result is appended.
        if (constant(a) && constant(b)) {
            double x = noeud(a).a, y = noeud(b).a;
            double r = operation_binaire(g, x, y);
            // NaN from two finite numbers means no real value, as in (-8) ^ 0.5.
            if (g == genre_noeud::puissance && std::isnan(r))
                refuser_ligne("puissance sans valeur : " + texte_nombre(x) + " ^ " + texte_nombre(y));
            oublier(static_cast<std::size_t>(std::min(a, b)), arbre.arguments.size());
            return nombre_plie(r);
        }
        return ajouter({g, 0, a, b});
    }

    // The comparisons give 0 or 1 and come last: `t > 1 + 2` is `t > (1 + 2)`.
    int comparaison()
    {
        // Only one comparison per level. Inside parentheses primaire starts a new comparaison, so
        // (a < b) < c is read.
        int a = expression();
        genre_noeud g;
        if (!operateur_de_comparaison(g)) return a;
        a = binaire(g, a, expression());
        genre_noeud encore;
        if (operateur_de_comparaison(encore))
            refuser_ligne("une comparaison ne s'enchaîne pas : écrivez (a < b) * (b < c)");
        return a;
    }
    bool operateur_de_comparaison(genre_noeud &g)
    {
        // The two-character operators are tried first so that "<=" is not read as "<" followed by
        // a stray "=".
        if (c.prendre("<=")) g = genre_noeud::inferieur_ou_egal;
        else if (c.prendre(">=")) g = genre_noeud::superieur_ou_egal;
        else if (c.prendre("<")) g = genre_noeud::inferieur;
        else if (c.prendre(">")) g = genre_noeud::superieur;
        else return false;
        return true;
    }

    // The operators as printed equations write them are taken too, so that
    // an equation pasted back reads: − for -, × and · for *, ** for ^.
    bool moins() { return c.prendre('-') || c.prendre("\xE2\x88\x92"); }
    bool fois()
    {
        if (c.prendre("\xC3\x97") || c.prendre("\xC2\xB7")) return true;
        // "**" is left for puissance_ici, or 2**3 would read as a product followed by an
        // unexpected "*".
        return c.vu() == '*' && c.l.substr(c.p, 2) != "**" && c.prendre('*');
    }
    bool puissance_ici() { return c.prendre('^') || c.prendre("**"); }

    // Left to right: 1 - 2 - 3 folds to -4.
    int expression()
    {
        int a = terme();
        for (;;) {
            if (c.prendre('+')) a = binaire(genre_noeud::plus, a, terme());
            else if (moins()) a = binaire(genre_noeud::moins, a, terme());
            else return a;
        }
    }
    // Left to right: 8 / 4 / 2 folds to 1.
    int terme()
    {
        int a = facteur();
        for (;;) {
            if (fois()) a = binaire(genre_noeud::fois, a, facteur());
            else if (c.prendre('/')) a = binaire(genre_noeud::divise, a, facteur());
            else return a;
        }
    }
    int facteur()
    {
        // Each parenthesis passes through here again, so deep nesting hits the bound before the
        // stack can run out.
        descendre();
        int a = signe();
        --niveau;
        return a;
    }
    // A sign binds less than the power, as in mathematics: -t^2 is -(t^2).
    int signe()
    {
        // A unary plus adds no node.
        if (c.prendre('+')) return facteur();
        if (moins()) {
            int a = facteur();
            if (constant(a)) {
                // A negative literal stays a single node; the number is negated in place.
                arbre.noeuds[static_cast<std::size_t>(a)].a = -noeud(a).a;
                return a;
            }
            return ajouter({genre_noeud::oppose, 0, a});
        }
        return puissance();
    }
    // Right to left: 2^3^2 is 2^9; the exponent may carry a sign.
    int puissance()
    {
        // The exponent is read as a whole factor with its own sign, so 2 ^ -1 is 0.5.
        int a = primaire();
        if (!puissance_ici()) return a;
        return binaire(genre_noeud::puissance, a, facteur());
    }
    int primaire()
    {
        char x = c.vu();
        // vu() has skipped blanks; an empty remainder or a comment means an operand is missing.
        if (c.fin()) c.inattendu("une expression");
        if (chiffre_ascii(x) || x == '.') return nombre();
        if (x == '(') {
            ++c.p;
            int a = comparaison();
            c.exiger(')');
            return a;
        }
        if (x == '"') refuser_ligne("un nom de fichier n'a sa place que dans fichier(...)");
        bool accent = static_cast<unsigned char>(x) >= 0x80;
        if (!lettre_ascii(x) && !accent) c.inattendu("une expression");
        std::size_t debut = c.p;
        std::string_view nom = c.identifiant();
        // A negative result means the name is no function.
        int f = chercher_fonction(nom);
        if (f >= 0) return appel(f);
        // The measured series' own operations, which the lab page knows.
        for (const char *serie : {"derivee", "dérivée", "integrale", "intégrale"})
            if (nom == serie)
                refuser_ligne(entre_guillemets(nom) + " demande une série mesurée : elle n'a pas de sens dans un modèle");
        // Named quantities come from earlier lines; utilisee records that this one was read.
        if (arbre.valeurs != nullptr)
            for (valeur_nommee &v : *arbre.valeurs)
                if (v.nom == nom) {
                    v.utilisee = true;
                    // A number is copied: folding and signs change numbers in place.
                    if (constant(v.racine)) return nombre_plie(noeud(v.racine).a);
                    return v.racine;
                }
        // A word that starts with no ASCII letter is no name of this
        // language: said as what was found.
        if (accent) {
            // The cursor is put back at the word so the message shows what was found, with the
            // help appended before rethrowing.
            c.p = debut;
            try {
                c.inattendu("une expression");
            } catch (faute_expression &e) {
                e.message += aide_nom(nom);
                throw;
            }
        }
        refuser_ligne("signal inconnu " + entre_guillemets(nom) + aide_nom(nom));
    }

    // A comma between two digits is a decimal comma (0,5); any other
    // separates arguments (sinus(2, 50)).
    static bool virgule_decimale(std::string_view l, std::size_t p)
    {
        // "2,50" reads as the number 2.5, which is why decimale_lue adds a hint to argument-count
        // messages.
        return l[p] == ',' && p > 0 && chiffre_ascii(l[p - 1]) && p + 1 < l.size() && chiffre_ascii(l[p + 1]);
    }

    int nombre()
    {
        std::size_t d = c.p;
        const std::string_view l = c.l;
        std::size_t &p = c.p;
        while (p < l.size() && (chiffre_ascii(l[p]) || l[p] == '.' || virgule_decimale(l, p))) ++p;
        // An "e" counts as an exponent only when a digit follows. Otherwise the trailing loop
        // swallows it, so "1e" is refused as a malformed number.
        if (p < l.size() && (l[p] == 'e' || l[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < l.size() && (l[q] == '+' || l[q] == '-')) ++q;
            if (q < l.size() && chiffre_ascii(l[q])) {
                p = q;
                while (p < l.size() && chiffre_ascii(l[p])) ++p;
            }
        }
        // A number runs into no letter: `2x` or `1.2.3` is not a number.
        while (p < l.size() && (lettre_ascii(l[p]) || chiffre_ascii(l[p]) || l[p] == '.' || virgule_decimale(l, p))) ++p;
        std::string_view texte = l.substr(d, p - d);
        std::string point(texte);
        if (point.find(',') != std::string::npos) decimale_lue = true;
        std::replace(point.begin(), point.end(), ',', '.');
        double v;
        if (!nombre_exact(point, v)) {
            double tres_grand;
            // A well-formed but huge literal such as 1e999 gets the out-of-range message instead
            // of the malformed one.
            auto [f, e] = std::from_chars(point.data(), point.data() + point.size(), tres_grand);
            if (e == std::errc::result_out_of_range && f == point.data() + point.size())
                refuser_ligne("nombre hors limites " + entre_guillemets(texte));
            refuser_ligne("nombre incorrect " + entre_guillemets(texte));
        }
        return ajouter({genre_noeud::nombre, v});
    }

    int appel(int indice)
    {
        const fonction_modele &f = table_fonctions()[static_cast<std::size_t>(indice)];
        std::string usage = usage_fonction(f);
        if (f.parametres == nullptr) {
            if (c.vu() == '(') refuser_ligne(entre_guillemets(f.nom) + " s'écrit sans parenthèses");
            noeud_modele n{genre_noeud::appel};
            n.fonction = indice;
            // A pure function without parameters, such as a constant, is folded to its value at
            // once.
            if (f.pure) return nombre_plie(f.calculer({nullptr, nullptr, nullptr, nullptr}));
            return ajouter(n);
        }
        if (!c.prendre('(')) refuser_ligne(entre_guillemets(f.nom) + " s'écrit " + usage);
        if (indice == fonction_fichier()) return fichier(f, usage);
        std::size_t avant = arbre.noeuds.size();
        int args[arguments_maximum];
        int profondeur_args = 0;
        for (int k = 0; k < f.nombre; ++k) {
            // A missing comma before an expected argument, or a comma after the last one, both
            // give the argument-count message.
            if (k > 0 && !c.prendre(',')) refuser_ligne(nombre_d_arguments(f, usage));
            args[k] = comparaison();
            profondeur_args = std::max(profondeur_args, profondeur(args[k]));
        }
        if (c.vu() == ',') refuser_ligne(nombre_d_arguments(f, usage));
        c.exiger(')');
        bool tous_constants = true;
        double valeurs[arguments_maximum] = {};
        for (int k = 0; k < f.nombre; ++k) {
            bool connu = constant(args[k]);
            tous_constants = tous_constants && connu;
            // Unknown arguments are NaN, so verifier can tell them apart from the constants it
            // checks.
            valeurs[k] = connu ? noeud(args[k]).a : std::nan("");
            if (connu || (f.constantes.bits & (1u << k)) == 0) continue;
            if (f.constantes.bits == toutes_constantes.bits)
                refuser_ligne("les arguments de " + entre_guillemets(f.nom) + " sont des constantes (" + f.parametres + ")");
            refuser_ligne(parametre(f, k) + " est une constante dans " + usage);
        }
        // A circuit's input expression is checked now, while its nodes are still this line's.
        if (f.entree_des_sorties) circuit(f, args[0]);
        if (tous_constants || f.constantes.bits != aucune_constante.bits) {
            std::string faute = f.verifier(valeurs, usage);
            if (!faute.empty()) refuser_ligne(faute);
            if (f.pure && tous_constants) {
                double r = f.calculer({valeurs, nullptr, nullptr, nullptr});
                // The arguments' nodes, appended from avant on, give way to the folded result.
                oublier(avant, arbre.arguments.size());
                return nombre_plie(r);
            }
        }
        noeud_modele n{genre_noeud::appel};
        n.fonction = indice;
        // The arguments are stored consecutively, and evaluer reads them as arguments[premier +
        // k].
        n.premier = static_cast<int>(arbre.arguments.size());
        for (int k = 0; k < f.nombre; ++k) arbre.arguments.push_back(args[k]);
        return ajouter(n, profondeur_args);
    }

    std::string nombre_d_arguments(const fonction_modele &f, const std::string &usage) const
    {
        std::string m = entre_guillemets(f.nom) + " prend " + std::to_string(f.nombre) + " argument" +
                        (f.nombre > 1 ? "s" : "") + " : " + usage;
        if (decimale_lue) m += " (une virgule entre deux chiffres est décimale : 0,5 ; séparez les arguments par une virgule suivie d'une espace)";
        return m;
    }

    // A circuit's input is set by writes to the outputs only.
    void circuit(const fonction_modele &f, int entree)
    {
        // An empty string means the input depends on outputs and constants only.
        std::string dehors = entree_hors_sorties(arbre.noeuds, arbre.arguments, entree);
        if (!dehors.empty())
            refuser_ligne("l'entrée de " + entre_guillemets(f.nom) +
                          " ne dépend que des sorties (sortie, ligne(n), constantes et calculs) : " + dehors +
                          " n'y a pas sa place");
    }

    // The name of argument k, as the row lists them.
    static std::string parametre(const fonction_modele &f, int k)
    {
        // With parameters "entree, tau", k = 1 skips "entree, " and gives "tau".
        std::string_view noms = f.parametres;
        for (; k > 0; --k) noms.remove_prefix(std::min(noms.size(), noms.find(", ") + 2));
        return std::string(noms.substr(0, noms.find(", ")));
    }

    int fichier(const fonction_modele &f, const std::string &usage)
    {
        reference_fichier r;
        // The first argument is always a quoted name. The second is a quoted column name or a
        // constant column number, whose nodes are dropped once read.
        r.nom = chaine(usage);
        if (!c.prendre(',')) refuser_ligne(entre_guillemets(f.nom) + " prend 2 arguments : " + usage);
        if (c.vu() == '"') {
            r.nom_colonne = chaine(usage);
        } else {
            std::size_t avant = arbre.noeuds.size();
            int a = comparaison();
            if (!constant(a))
                refuser_ligne("les arguments de " + entre_guillemets(f.nom) + " sont des constantes (" + f.parametres + ")");
            double k = noeud(a).a;
            oublier(avant, arbre.arguments.size());
            // A column number must be a whole number from 1 to 1e6; 2.5 or 0 are refused.
            if (!(k >= 1 && k <= 1e6 && k == std::floor(k)))
                refuser_ligne("colonne est un numéro à partir de 1 ou un nom entre guillemets dans " + usage);
            r.colonne = static_cast<int>(k);
        }
        c.exiger(')');
        r.noeud = ajouter({genre_noeud::fichier});
        fichiers.push_back(std::move(r));
        return fichiers.back().noeud;
    }

    std::string chaine(const std::string &usage)
    {
        if (c.vu() != '"') refuser_ligne("nom de fichier entre guillemets attendu : " + usage);
        // There are no escapes; the name runs to the next quote.
        std::size_t d = ++c.p;
        while (c.p < c.l.size() && c.l[c.p] != '"') ++c.p;
        if (c.p >= c.l.size()) refuser_ligne("guillemet fermant manquant");
        std::string s(c.l.substr(d, c.p - d));
        ++c.p;
        if (s.empty()) refuser_ligne("nom vide dans " + usage);
        // The system would read the name up to the NUL: another file.
        if (s.find('\0') != std::string::npos) refuser_ligne("octet nul dans le nom de fichier " + entre_guillemets(s));
        return s;
    }
};

}  // namespace

int lire_expression(curseur &position, arbre_modele arbre, std::vector<reference_fichier> &fichiers, int *profondeur)
{
    // premier_noeud is the tree's size on entry, so only nodes added from here on count as this
    // line's.
    lecteur r{position, arbre, fichiers, {}, arbre.noeuds.size()};
    int racine = r.comparaison();
    if (profondeur != nullptr) *profondeur = r.profondeur(racine);
    return racine;
}
