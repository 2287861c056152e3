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

void refuser(std::string message) { throw faute_expression{std::move(message)}; }

std::string cite(std::string_view s) { return "\xC2\xAB " + std::string(s) + " \xC2\xBB"; }

bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool chiffre(char c) { return c >= '0' && c <= '9'; }

bool nombre_exact(std::string_view s, double &v)
{
    if (s.empty() || !(chiffre(s[0]) || s[0] == '.')) return false;
    auto [fin, e] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    return e == std::errc() && fin == s.data() + s.size() && std::isfinite(v);
}

std::string texte_nombre(double v)
{
    char t[32];
    auto [fin, e] = std::to_chars(t, t + sizeof t, v);
    return std::string(t, e == std::errc() ? fin : t);
}

void curseur::blancs()
{
    while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
}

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

bool curseur::prendre(char c)
{
    if (vu() != c || fin()) return false;
    ++p;
    return true;
}

std::string_view curseur::mot_ici()
{
    std::size_t d = p, f = p;
    while (f < l.size() && l[f] != ' ' && l[f] != '\t' && l[f] != '#' &&
           (f == d || (std::strchr("(),=+-*/^<>", l[f]) == nullptr)))
        ++f;
    return l.substr(d, f - d);
}

void curseur::inattendu(const std::string &attendu)
{
    if (fin()) refuser("attendu " + attendu + " avant la fin de ligne");
    refuser("attendu " + attendu + ", trouvé " + cite(mot_ici()));
}

void curseur::exiger(char c)
{
    if (!prendre(c)) inattendu(cite(std::string(1, c)));
}

std::string_view curseur::identifiant()
{
    std::size_t d = p;
    while (p < l.size() && (lettre(l[p]) || chiffre(l[p]) || static_cast<unsigned char>(l[p]) >= 0x80)) ++p;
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
    std::string proche = plus_proche(nom, noms_connus());
    if (!proche.empty()) return " : vouliez-vous dire " + cite(proche) + " ?";
    return " ; les noms connus : " + liste_des_noms();
}

struct lecteur {
    curseur &c;
    arbre_modele arbre;
    std::vector<reference_fichier> &fichiers;
    std::vector<int> profondeurs;  // depth of each node read on this line
    std::size_t premier_noeud;     // the first node of this line
    int niveau = 0;                // parentheses and signs open at p

    void descendre()
    {
        if (++niveau > profondeur_maximale) refuser("expression trop longue ou trop imbriquée");
    }

    int profondeur(int i) const
    {
        if (i < 0 || static_cast<std::size_t>(i) < premier_noeud) return 0;
        return profondeurs[static_cast<std::size_t>(i) - premier_noeud];
    }

    int ajouter(noeud_modele n, int profondeur_enfants = 0)
    {
        int p = std::max({profondeur_enfants, profondeur(n.gauche), profondeur(n.droite)}) + 1;
        if (p > profondeur_maximale) refuser("expression trop longue ou trop imbriquée");
        arbre.noeuds.push_back(n);
        profondeurs.push_back(p);
        return static_cast<int>(arbre.noeuds.size() - 1);
    }
    const noeud_modele &noeud(int i) const { return arbre.noeuds[static_cast<std::size_t>(i)]; }
    bool constant(int i) const { return noeud(i).genre == genre_noeud::nombre; }

    // Drops the nodes from `debut` on (a part folded into a number).
    void oublier(std::size_t debut, std::size_t debut_arguments)
    {
        arbre.noeuds.resize(debut);
        profondeurs.resize(debut - premier_noeud);
        arbre.arguments.resize(debut_arguments);
    }

    int nombre_plie(double v)
    {
        if (!std::isfinite(v)) refuser("nombre hors limites");
        return ajouter({genre_noeud::nombre, v});
    }

    // A binary node, folded to a number when both sides are numbers so that
    // the constants of a signal may be written as `2 * 0.5`.
    int binaire(genre_noeud g, int a, int b)
    {
        if (g == genre_noeud::divise && constant(b) && noeud(b).a == 0) refuser("division par zéro");
        if (constant(a) && constant(b)) {
            double x = noeud(a).a, y = noeud(b).a;
            double r = operation(g, x, y);
            if (g == genre_noeud::puissance && std::isnan(r))
                refuser("puissance sans valeur : " + texte_nombre(x) + " ^ " + texte_nombre(y));
            oublier(static_cast<std::size_t>(std::min(a, b)), arbre.arguments.size());
            return nombre_plie(r);
        }
        return ajouter({g, 0, a, b});
    }

    // The comparisons give 0 or 1 and come last: `t > 1 + 2` is `t > (1 + 2)`.
    int comparaison()
    {
        int a = expression();
        genre_noeud g;
        if (!operateur_de_comparaison(g)) return a;
        a = binaire(g, a, expression());
        genre_noeud encore;
        if (operateur_de_comparaison(encore))
            refuser("une comparaison ne s'enchaîne pas : écrivez (a < b) * (b < c)");
        return a;
    }
    bool operateur_de_comparaison(genre_noeud &g)
    {
        if (vu_comparaison("<=")) g = genre_noeud::inferieur_ou_egal;
        else if (vu_comparaison(">=")) g = genre_noeud::superieur_ou_egal;
        else if (vu_comparaison("<")) g = genre_noeud::inferieur;
        else if (vu_comparaison(">")) g = genre_noeud::superieur;
        else return false;
        return true;
    }
    bool vu_comparaison(std::string_view op)
    {
        if (c.fin() || c.l.substr(c.p, op.size()) != op) return false;
        c.p += op.size();
        return true;
    }

    int expression()
    {
        int a = terme();
        for (;;) {
            if (c.prendre('+')) a = binaire(genre_noeud::plus, a, terme());
            else if (c.prendre('-')) a = binaire(genre_noeud::moins, a, terme());
            else return a;
        }
    }
    int terme()
    {
        int a = facteur();
        for (;;) {
            if (c.prendre('*')) a = binaire(genre_noeud::fois, a, facteur());
            else if (c.prendre('/')) a = binaire(genre_noeud::divise, a, facteur());
            else return a;
        }
    }
    int facteur()
    {
        descendre();
        int a = signe();
        --niveau;
        return a;
    }
    // A sign binds less than the power, as in mathematics: -t^2 is -(t^2).
    int signe()
    {
        if (c.prendre('+')) return facteur();
        if (c.prendre('-')) {
            int a = facteur();
            if (constant(a)) {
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
        int a = primaire();
        if (!c.prendre('^')) return a;
        return binaire(genre_noeud::puissance, a, facteur());
    }
    int primaire()
    {
        char x = c.vu();
        if (c.fin()) c.inattendu("une expression");
        if (chiffre(x) || x == '.') return nombre();
        if (x == '(') {
            ++c.p;
            int a = comparaison();
            c.exiger(')');
            return a;
        }
        if (x == '"') refuser("un nom de fichier n'a sa place que dans fichier(...)");
        bool accent = static_cast<unsigned char>(x) >= 0x80;
        if (!lettre(x) && !accent) c.inattendu("une expression");
        std::size_t debut = c.p;
        std::string_view nom = c.identifiant();
        int f = chercher_fonction(nom);
        if (f >= 0) return appel(f);
        // A word that starts with no ASCII letter is no name of this
        // language: said as what was found.
        if (accent) {
            c.p = debut;
            try {
                c.inattendu("une expression");
            } catch (faute_expression &e) {
                e.message += aide_nom(nom);
                throw;
            }
        }
        refuser("signal inconnu " + cite(nom) + aide_nom(nom));
    }

    int nombre()
    {
        std::size_t d = c.p;
        const std::string_view l = c.l;
        std::size_t &p = c.p;
        while (p < l.size() && (chiffre(l[p]) || l[p] == '.')) ++p;
        if (p < l.size() && (l[p] == 'e' || l[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < l.size() && (l[q] == '+' || l[q] == '-')) ++q;
            if (q < l.size() && chiffre(l[q])) {
                p = q;
                while (p < l.size() && chiffre(l[p])) ++p;
            }
        }
        // A number runs into no letter: `2x` or `1.2.3` is not a number.
        while (p < l.size() && (lettre(l[p]) || chiffre(l[p]) || l[p] == '.')) ++p;
        std::string_view texte = l.substr(d, p - d);
        double v;
        if (!nombre_exact(texte, v)) {
            double tres_grand;
            auto [f, e] = std::from_chars(texte.data(), texte.data() + texte.size(), tres_grand);
            if (e == std::errc::result_out_of_range && f == texte.data() + texte.size())
                refuser("nombre hors limites " + cite(texte));
            refuser("nombre incorrect " + cite(texte));
        }
        return ajouter({genre_noeud::nombre, v});
    }

    int appel(int indice)
    {
        const fonction_modele &f = table_fonctions()[static_cast<std::size_t>(indice)];
        std::string usage = usage_fonction(f);
        if (f.parametres == nullptr) {
            if (c.vu() == '(') refuser(cite(f.nom) + " s'écrit sans parenthèses");
            noeud_modele n{genre_noeud::appel};
            n.fonction = indice;
            if (f.pure) return nombre_plie(f.calculer({nullptr, nullptr, nullptr, nullptr}));
            return ajouter(n);
        }
        if (!c.prendre('(')) refuser(cite(f.nom) + " s'écrit " + usage);
        if (indice == fonction_fichier()) return fichier(f, usage);
        std::size_t avant = arbre.noeuds.size();
        int args[arguments_maximum];
        int profondeur_args = 0;
        for (int k = 0; k < f.nombre; ++k) {
            if (k > 0 && !c.prendre(','))
                refuser(cite(f.nom) + " prend " + std::to_string(f.nombre) + " arguments : " + usage);
            args[k] = comparaison();
            profondeur_args = std::max(profondeur_args, profondeur(args[k]));
        }
        if (c.vu() == ',')
            refuser(cite(f.nom) + " prend " + std::to_string(f.nombre) + " argument" + (f.nombre > 1 ? "s" : "") +
                    " : " + usage);
        c.exiger(')');
        bool tous_constants = true;
        double valeurs[arguments_maximum] = {};
        for (int k = 0; k < f.nombre; ++k) {
            tous_constants = tous_constants && constant(args[k]);
            if (constant(args[k])) valeurs[k] = noeud(args[k]).a;
        }
        if (f.constantes && !tous_constants)
            refuser("les arguments de " + cite(f.nom) + " sont des constantes (" + f.parametres + ")");
        if (f.entree_des_sorties) circuit(f, args, valeurs, usage);
        if (tous_constants) {
            std::string faute = f.verifier(valeurs, usage);
            if (!faute.empty()) refuser(faute);
            if (f.pure) {
                double r = f.calculer({valeurs, nullptr, nullptr, nullptr});
                oublier(avant, arbre.arguments.size());
                return nombre_plie(r);
            }
        }
        noeud_modele n{genre_noeud::appel};
        n.fonction = indice;
        n.premier = static_cast<int>(arbre.arguments.size());
        for (int k = 0; k < f.nombre; ++k) arbre.arguments.push_back(args[k]);
        return ajouter(n, profondeur_args);
    }

    // A circuit's input is set by writes to the outputs only; its other
    // arguments are constants, checked here whatever the input is.
    void circuit(const fonction_modele &f, const int *args, const double *valeurs, const std::string &usage)
    {
        std::string dehors = entree_hors_sorties(arbre.noeuds, arbre.arguments, args[0]);
        if (!dehors.empty())
            refuser("l'entrée de " + cite(f.nom) + " ne dépend que des sorties (sortie, ligne(n), constantes et "
                    "calculs) : " + dehors + " n'y a pas sa place");
        for (int k = 1; k < f.nombre; ++k)
            if (!constant(args[k]))
                refuser("dans " + usage + ", seule l'entrée peut varier : les autres arguments sont des constantes");
        std::string faute = f.verifier(valeurs, usage);
        if (!faute.empty()) refuser(faute);
    }

    int fichier(const fonction_modele &f, const std::string &usage)
    {
        reference_fichier r;
        r.nom = chaine(usage);
        if (!c.prendre(',')) refuser(cite(f.nom) + " prend 2 arguments : " + usage);
        if (c.vu() == '"') {
            r.nom_colonne = chaine(usage);
        } else {
            std::size_t avant = arbre.noeuds.size();
            int a = comparaison();
            if (!constant(a))
                refuser("les arguments de " + cite(f.nom) + " sont des constantes (" + f.parametres + ")");
            double k = noeud(a).a;
            oublier(avant, arbre.arguments.size());
            if (!(k >= 1 && k <= 1e6 && k == std::floor(k)))
                refuser("colonne est un numéro à partir de 1 ou un nom entre guillemets dans " + usage);
            r.colonne = static_cast<int>(k);
        }
        c.exiger(')');
        r.noeud = ajouter({genre_noeud::fichier});
        fichiers.push_back(std::move(r));
        return fichiers.back().noeud;
    }

    std::string chaine(const std::string &usage)
    {
        if (c.vu() != '"') refuser("nom de fichier entre guillemets attendu : " + usage);
        std::size_t d = ++c.p;
        while (c.p < c.l.size() && c.l[c.p] != '"') ++c.p;
        if (c.p >= c.l.size()) refuser("guillemet fermant manquant");
        std::string s(c.l.substr(d, c.p - d));
        ++c.p;
        if (s.empty()) refuser("nom vide dans " + usage);
        return s;
    }
};

}  // namespace

int lire_expression(curseur &c, arbre_modele arbre, std::vector<reference_fichier> &fichiers)
{
    lecteur r{c, arbre, fichiers, {}, arbre.noeuds.size()};
    return r.comparaison();
}
