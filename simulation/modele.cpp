#include "simulation/modele.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <unistd.h>

#include "simulation/fichier_texte.h"
#include "driver/plan_ports.h"

namespace {

// A fault found while reading one line; caught by lire_modele.
struct faute_ligne {
    std::string message;
};

[[noreturn]] void refuser(std::string message) { throw faute_ligne{std::move(message)}; }

std::string cite(std::string_view s) { return "\xC2\xAB " + std::string(s) + " \xC2\xBB"; }

// Deeper expressions are refused: evaluation recurses on them.
constexpr int profondeur_maximale = 500;

bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool chiffre(char c) { return c >= '0' && c <= '9'; }

// A number as the model and the series write it: digits, an optional
// fraction after a full stop, an optional exponent. No locale is involved.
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

struct signal_connu {
    const char *nom;
    genre_noeud genre;
    const char *arguments;  // as the teacher reads them in a message
};

constexpr signal_connu signaux[] = {
    {"sinus", genre_noeud::sinus, "amplitude, frequence"},
    {"carre", genre_noeud::carre, "amplitude, frequence"},
    {"triangle", genre_noeud::triangle, "amplitude, frequence"},
    {"rampe", genre_noeud::rampe, "pente"},
    {"charge", genre_noeud::charge, "valeur, tau"},
    {"decharge", genre_noeud::decharge, "valeur, tau"},
    {"bruit", genre_noeud::bruit, "ecart_type, graine"},
    {"fichier", genre_noeud::fichier, "\"serie.csv\", colonne"},
    {"ligne", genre_noeud::ligne, "n"},
};

int nombre_arguments(const signal_connu &s)
{
    int n = 1;
    for (const char *p = s.arguments; *p != '\0'; ++p) n += *p == ',';
    return n;
}

// One line of the model, read from left to right.
struct lecteur {
    std::string_view l;
    std::size_t p = 0;
    modele &m;
    const std::string &dossier;
    std::vector<int> profondeurs;  // depth of each node of m.noeuds
    int niveau = 0;                // parentheses and signs open at p

    // One more level of the recursive reading, refused beyond the limit.
    void descendre()
    {
        if (++niveau > profondeur_maximale) refuser("expression trop longue ou trop imbriquée");
    }

    void blancs()
    {
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
    }
    bool fin()
    {
        blancs();
        return p >= l.size() || l[p] == '#';
    }
    char vu()
    {
        blancs();
        return p < l.size() ? l[p] : '\0';
    }
    bool prendre(char c)
    {
        if (vu() != c || fin()) return false;
        ++p;
        return true;
    }
    // The token at p, for a message: up to the next blank or punctuation.
    std::string_view mot_ici()
    {
        std::size_t d = p, f = p;
        while (f < l.size() && l[f] != ' ' && l[f] != '\t' && l[f] != '#' &&
               (f == d || (std::strchr("(),=+-*/", l[f]) == nullptr)))
            ++f;
        return l.substr(d, f - d);
    }
    [[noreturn]] void inattendu(const std::string &attendu)
    {
        if (fin()) refuser("attendu " + attendu + " avant la fin de ligne");
        refuser("attendu " + attendu + ", trouvé " + cite(mot_ici()));
    }
    void exiger(char c)
    {
        if (!prendre(c)) inattendu(cite(std::string(1, c)));
    }
    std::string_view identifiant()
    {
        std::size_t d = p;
        while (p < l.size() && (lettre(l[p]) || chiffre(l[p]))) ++p;
        return l.substr(d, p - d);
    }

    int ajouter(noeud_modele n)
    {
        int profondeur = 1;
        if (n.gauche >= 0) profondeur = profondeurs[static_cast<std::size_t>(n.gauche)] + 1;
        if (n.droite >= 0)
            profondeur = std::max(profondeur, profondeurs[static_cast<std::size_t>(n.droite)] + 1);
        if (profondeur > profondeur_maximale) refuser("expression trop longue ou trop imbriquée");
        m.noeuds.push_back(n);
        profondeurs.push_back(profondeur);
        return static_cast<int>(m.noeuds.size() - 1);
    }
    const noeud_modele &noeud(int i) const { return m.noeuds[static_cast<std::size_t>(i)]; }
    bool constant(int i) const { return noeud(i).genre == genre_noeud::nombre; }

    // A binary node, folded to a number when both sides are numbers so that
    // the constants of a signal may be written as `2 * 0.5`.
    int binaire(genre_noeud g, int a, int b)
    {
        if (g == genre_noeud::divise && constant(b) && noeud(b).a == 0) refuser("division par zéro");
        if (constant(a) && constant(b)) {
            double x = noeud(a).a, y = noeud(b).a, r = 0;
            switch (g) {
            case genre_noeud::plus: r = x + y; break;
            case genre_noeud::moins: r = x - y; break;
            case genre_noeud::fois: r = x * y; break;
            default: r = x / y; break;
            }
            if (!std::isfinite(r)) refuser("nombre hors limites");
            m.noeuds.resize(static_cast<std::size_t>(std::min(a, b)));
            profondeurs.resize(m.noeuds.size());
            return ajouter({genre_noeud::nombre, r});
        }
        return ajouter({g, 0, 0, a, b});
    }

    int expression()
    {
        int a = terme();
        for (;;) {
            if (prendre('+')) a = binaire(genre_noeud::plus, a, terme());
            else if (prendre('-')) a = binaire(genre_noeud::moins, a, terme());
            else return a;
        }
    }
    int terme()
    {
        int a = facteur();
        for (;;) {
            if (prendre('*')) a = binaire(genre_noeud::fois, a, facteur());
            else if (prendre('/')) a = binaire(genre_noeud::divise, a, facteur());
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
    int signe()
    {
        if (prendre('+')) return facteur();
        if (prendre('-')) {
            int a = facteur();
            if (constant(a)) {
                m.noeuds[static_cast<std::size_t>(a)].a = -noeud(a).a;
                return a;
            }
            return ajouter({genre_noeud::oppose, 0, 0, a});
        }
        return primaire();
    }
    int primaire()
    {
        char c = vu();
        if (fin()) inattendu("une expression");
        if (chiffre(c) || c == '.') return nombre();
        if (c == '(') {
            ++p;
            int a = expression();
            exiger(')');
            return a;
        }
        if (c == '"') refuser("un nom de fichier n'a sa place que dans fichier(...)");
        if (!lettre(c)) inattendu("une expression");
        std::string_view nom = identifiant();
        if (nom == "t") return ajouter({genre_noeud::temps});
        if (nom == "sortie") {
            if (vu() == '(') refuser(cite("sortie") + " s'écrit sans parenthèses");
            return ajouter({genre_noeud::sortie});
        }
        for (const auto &s : signaux)
            if (nom == s.nom) return signal(s);
        refuser("signal inconnu " + cite(nom));
    }

    int nombre()
    {
        std::size_t d = p;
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

    // A signal's argument: a constant, so that its domain is checked here
    // and a charge never restarts when something else moves.
    double constante(const signal_connu &s, int a)
    {
        if (!constant(a))
            refuser("les arguments de " + cite(s.nom) + " sont des constantes (" + s.arguments + ")");
        return noeud(a).a;
    }

    int signal(const signal_connu &s)
    {
        std::string usage = std::string(s.nom) + "(" + s.arguments + ")";
        if (!prendre('(')) refuser(cite(s.nom) + " s'écrit " + usage);
        int n = nombre_arguments(s);
        if (s.genre == genre_noeud::fichier) return fichier(s, usage);
        std::vector<int> args;
        std::size_t avant = m.noeuds.size();
        for (int i = 0; i < n; ++i) {
            if (i > 0 && !prendre(',')) refuser(cite(s.nom) + " prend " + std::to_string(n) +
                                                " arguments : " + usage);
            args.push_back(expression());
        }
        if (vu() == ',') refuser(cite(s.nom) + " prend " + std::to_string(n) + " argument" +
                                 (n > 1 ? "s" : "") + " : " + usage);
        exiger(')');
        double a = constante(s, args[0]);
        double b = n > 1 ? constante(s, args[1]) : 0;
        m.noeuds.resize(avant);
        profondeurs.resize(avant);
        switch (s.genre) {
        case genre_noeud::charge:
        case genre_noeud::decharge:
            if (!(b > 0)) refuser("tau doit être strictement positif dans " + usage);
            break;
        case genre_noeud::bruit:
            if (!(a >= 0)) refuser("ecart_type ne peut pas être négatif dans " + usage);
            if (!(b >= 0 && b <= 9007199254740992.0 && b == std::floor(b)))
                refuser("graine doit être un entier positif ou nul dans " + usage);
            break;
        case genre_noeud::ligne:
            if (!(a >= 0 && a < nombre_lignes && a == std::floor(a)))
                refuser("pas de ligne " + cite(texte_nombre(a)) + " : les lignes vont de 0 à 3");
            break;
        default: break;
        }
        return ajouter({s.genre, a, b});
    }

    int fichier(const signal_connu &s, const std::string &usage)
    {
        std::string nom_fichier = chaine(usage);
        if (!prendre(',')) refuser(cite(s.nom) + " prend 2 arguments : " + usage);
        int colonne = 0;
        std::string nom_colonne;
        if (vu() == '"') {
            nom_colonne = chaine(usage);
        } else {
            std::size_t avant = m.noeuds.size();
            int a = expression();
            double c = constante(s, a);
            m.noeuds.resize(avant);
            profondeurs.resize(avant);
            if (!(c >= 1 && c <= 1e6 && c == std::floor(c)))
                refuser("colonne est un numéro à partir de 1 ou un nom entre guillemets dans " + usage);
            colonne = static_cast<int>(c);
        }
        exiger(')');
        std::string chemin = nom_fichier[0] == '/' || dossier.empty() ? nom_fichier
                                                                     : dossier + "/" + nom_fichier;
        std::string texte;
        int erreur = lire_fichier_texte(chemin.c_str(), texte);
        if (erreur != 0) refuser(nom_fichier + " : " + std::strerror(erreur));
        serie_modele serie;
        std::string pourquoi;
        if (!lire_serie(texte, colonne, nom_colonne, serie, pourquoi)) refuser(nom_fichier + ":" + pourquoi);
        m.series.push_back(std::move(serie));
        noeud_modele n{genre_noeud::fichier};
        n.serie = static_cast<int>(m.series.size() - 1);
        return ajouter(n);
    }

    std::string chaine(const std::string &usage)
    {
        if (vu() != '"') refuser("nom de fichier entre guillemets attendu : " + usage);
        std::size_t d = ++p;
        while (p < l.size() && l[p] != '"') ++p;
        if (p >= l.size()) refuser("guillemet fermant manquant");
        std::string s(l.substr(d, p - d));
        ++p;
        if (s.empty()) refuser("nom vide dans " + usage);
        return s;
    }
};

// A whole number written alone, for an input's number or a sensor code.
bool entier_texte(std::string_view s, long &v)
{
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (!chiffre(c)) return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool lire_modele(std::string_view texte, const std::string &dossier, modele &m, faute_modele &faute)
{
    m = modele{};
    int ligne_ead[8] = {}, ligne_eb[8] = {}, ligne_a = 0, ligne_b = 0;
    int numero = 0;
    // A byte order mark left by a text editor.
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    while (!texte.empty() || numero == 0) {
        ++numero;
        std::size_t fin = texte.find('\n');
        std::string_view l = texte.substr(0, fin);
        texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lecteur r{l, 0, m, dossier, {}};
        r.profondeurs.assign(m.noeuds.size(), 0);
        try {
            if (r.fin()) continue;
            if (!lettre(r.vu())) r.inattendu("un nom d'entrée");
            std::string_view nom = r.identifiant();
            if (!r.prendre('=')) r.inattendu(cite("=") + " après " + std::string(nom));
            int *racine = nullptr, *deja = nullptr;
            std::uint8_t *code = nullptr;
            long n;
            if (nom.starts_with("ead") && entier_texte(nom.substr(3), n)) {
                if (n > 7) refuser("pas d'entrée " + cite(nom) + " : les entrées analogiques vont de ead0 à ead7");
                racine = &m.ead[n];
                deja = &ligne_ead[n];
            } else if (nom.starts_with("eb") && entier_texte(nom.substr(2), n)) {
                if (n >= 8 && n <= 15)
                    refuser("les entrées logiques eb8 à eb15 sont les bits du code de capteur_a : "
                            "écrire capteur_a = CODE");
                if (n > 15) refuser("pas d'entrée " + cite(nom) + " : les entrées logiques vont de eb0 à eb15");
                racine = &m.eb[n];
                deja = &ligne_eb[n];
            } else if (nom == "capteur_a") {
                code = &m.capteur_a;
                deja = &ligne_a;
            } else if (nom == "capteur_b") {
                code = &m.capteur_b;
                deja = &ligne_b;
            } else {
                refuser("entrée inconnue " + cite(nom) + " (ead0 à ead7, eb0 à eb7, capteur_a, capteur_b)");
            }
            if (*deja != 0) refuser(std::string(nom) + " est déjà donnée ligne " + std::to_string(*deja));
            std::size_t avant = m.noeuds.size();
            int racine_lue = r.expression();
            if (!r.fin()) r.inattendu("la fin de ligne");
            if (code != nullptr) {
                double v = r.constant(racine_lue) ? r.noeud(racine_lue).a : -1;
                if (!(v >= 0 && v <= 255 && v == std::floor(v)))
                    refuser(std::string(nom) + " prend un code de capteur, un entier de 0 à 255");
                *code = static_cast<std::uint8_t>(v);
                m.noeuds.resize(avant);
            } else {
                *racine = racine_lue;
            }
            *deja = numero;
        } catch (const faute_ligne &f) {
            faute.ligne = numero;
            faute.message = f.message;
            m = modele{};
            return false;
        }
    }
    return true;
}

namespace {

// The records of a CSV text, RFC 4180 quoting, each with its line number.
struct enregistrement {
    int ligne;
    std::vector<std::string> champs;
};

bool decouper_csv(std::string_view t, char sep, std::vector<enregistrement> &lignes, std::string &erreur)
{
    int numero = 1;
    std::size_t p = 0;
    while (p < t.size()) {
        enregistrement e{numero, {}};
        std::string champ;
        bool fin_enregistrement = false;
        while (!fin_enregistrement) {
            champ.clear();
            if (p < t.size() && t[p] == '"') {
                ++p;
                for (;;) {
                    if (p >= t.size()) {
                        erreur = std::to_string(e.ligne) + ": guillemet fermant manquant";
                        return false;
                    }
                    if (t[p] == '"') {
                        if (p + 1 < t.size() && t[p + 1] == '"') {
                            champ += '"';
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    if (t[p] == '\n') ++numero;
                    champ += t[p++];
                }
            }
            while (p < t.size() && t[p] != sep && t[p] != '\n') champ += t[p++];
            if (!champ.empty() && champ.back() == '\r') champ.pop_back();
            e.champs.push_back(champ);
            if (p >= t.size() || t[p] == '\n') fin_enregistrement = true;
            ++p;
        }
        ++numero;
        bool vide = e.champs.size() == 1 && e.champs[0].empty();
        if (!vide) lignes.push_back(std::move(e));
    }
    return true;
}

std::string sans_unite(const std::string &entete)
{
    // "connecteur A, voie 1 (V)" is also found as "connecteur A, voie 1".
    if (entete.ends_with(")")) {
        std::size_t o = entete.rfind(" (");
        if (o != std::string::npos) return entete.substr(0, o);
    }
    return entete;
}

bool valeur_csv(std::string s, char sep, double &v)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (sep == ';') std::replace(s.begin(), s.end(), ',', '.');
    bool negatif = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    if (!nombre_exact(s, v)) return false;
    if (negatif) v = -v;
    return true;
}

}  // namespace

bool lire_serie(std::string_view texte, int colonne, const std::string &nom, serie_modele &s,
                std::string &erreur)
{
    s = serie_modele{};
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    // The separator is the first `,` or `;` of the header outside quotes.
    char sep = ',';
    bool guillemets = false;
    for (char c : texte) {
        if (c == '\n') break;
        if (c == '"') guillemets = !guillemets;
        if (!guillemets && (c == ',' || c == ';')) {
            sep = c;
            break;
        }
    }
    std::vector<enregistrement> lignes;
    if (!decouper_csv(texte, sep, lignes, erreur)) return false;
    if (lignes.empty()) {
        erreur = "1: fichier vide";
        return false;
    }
    const auto &entete = lignes[0].champs;
    std::size_t indice = 0;
    if (colonne > 0) {
        indice = static_cast<std::size_t>(colonne);
        if (indice >= entete.size()) {
            erreur = "1: pas de colonne " + std::to_string(colonne) + " : " +
                     std::to_string(entete.size() - 1) + " colonne(s) de valeurs";
            return false;
        }
    } else {
        for (std::size_t i = 1; i < entete.size() && indice == 0; ++i)
            if (entete[i] == nom || sans_unite(entete[i]) == nom) indice = i;
        if (indice == 0) {
            erreur = "1: pas de colonne " + cite(nom);
            return false;
        }
    }
    for (std::size_t k = 1; k < lignes.size(); ++k) {
        const auto &e = lignes[k];
        double t, v;
        if (e.champs.size() <= indice) {
            erreur = std::to_string(e.ligne) + ": " + std::to_string(e.champs.size()) +
                     " champ(s), la colonne en demande " + std::to_string(indice + 1);
            return false;
        }
        if (!valeur_csv(e.champs[0], sep, t) || !valeur_csv(e.champs[indice], sep, v)) {
            const std::string &mauvais = valeur_csv(e.champs[0], sep, t) ? e.champs[indice] : e.champs[0];
            erreur = std::to_string(e.ligne) + ": nombre incorrect " + cite(mauvais);
            return false;
        }
        if (!s.temps.empty() && t < s.temps.back()) {
            erreur = std::to_string(e.ligne) + ": le temps recule";
            return false;
        }
        s.temps.push_back(t);
        s.valeurs.push_back(v);
    }
    if (s.temps.empty()) {
        erreur = "2: aucune mesure";
        return false;
    }
    return true;
}

namespace {

std::uint64_t melanger(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// A standard normal draw that depends only on the seed and the millisecond,
// so that two runs, or two reads in one millisecond, agree.
double gauss(double graine, double t)
{
    // Held inside the 64-bit range: a time zero in a far year stays defined.
    double millieme = std::clamp(std::floor(t * 1000), -9e18, 9e18);
    auto ms = static_cast<std::int64_t>(millieme);
    std::uint64_t h1 = melanger(static_cast<std::uint64_t>(graine) ^ melanger(static_cast<std::uint64_t>(ms)));
    std::uint64_t h2 = melanger(h1);
    double u1 = static_cast<double>((h1 >> 11) + 1) * 0x1p-53;  // (0, 1]
    double u2 = static_cast<double>(h2 >> 11) * 0x1p-53;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

double interpoler(const serie_modele &s, double t)
{
    if (t <= s.temps.front()) return s.valeurs.front();
    if (t >= s.temps.back()) return s.valeurs.back();
    auto apres = std::upper_bound(s.temps.begin(), s.temps.end(), t);
    auto j = static_cast<std::size_t>(apres - s.temps.begin());
    double t0 = s.temps[j - 1], t1 = s.temps[j];
    double v0 = s.valeurs[j - 1], v1 = s.valeurs[j];
    return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
}

// The position in the period, 0 to 1.
double phase(double f, double t)
{
    double x = f * t;
    return x - std::floor(x);
}

}  // namespace

double evaluer(const modele &m, int racine, const instant_modele &i)
{
    if (racine < 0) return 0;
    const noeud_modele &n = m.noeuds[static_cast<std::size_t>(racine)];
    double t = i.t;
    switch (n.genre) {
    case genre_noeud::nombre: return n.a;
    case genre_noeud::temps: return t;
    case genre_noeud::sortie: return i.sortie;
    case genre_noeud::ligne:
        return (i.lignes & masques_lignes[static_cast<int>(n.a)]) != 0 ? 1 : 0;
    case genre_noeud::plus: return evaluer(m, n.gauche, i) + evaluer(m, n.droite, i);
    case genre_noeud::moins: return evaluer(m, n.gauche, i) - evaluer(m, n.droite, i);
    case genre_noeud::fois: return evaluer(m, n.gauche, i) * evaluer(m, n.droite, i);
    case genre_noeud::divise: return evaluer(m, n.gauche, i) / evaluer(m, n.droite, i);
    case genre_noeud::oppose: return -evaluer(m, n.gauche, i);
    case genre_noeud::sinus: return n.a * std::sin(2 * std::numbers::pi * phase(n.b, t));
    case genre_noeud::carre: return phase(n.b, t) < 0.5 ? n.a : -n.a;
    case genre_noeud::triangle: {
        // In phase with sinus: 0, up to a at a quarter, down to -a at three quarters.
        double p = phase(n.b, t);
        if (p < 0.25) return n.a * 4 * p;
        if (p < 0.75) return n.a * (2 - 4 * p);
        return n.a * (4 * p - 4);
    }
    // Before time zero the experiment has not started.
    case genre_noeud::rampe: return t > 0 ? n.a * t : 0;
    case genre_noeud::charge: return t > 0 ? -n.a * std::expm1(-t / n.b) : 0;
    case genre_noeud::decharge: return t > 0 ? n.a * std::exp(-t / n.b) : n.a;
    case genre_noeud::bruit: return n.a == 0 ? 0 : n.a * gauss(n.b, t);
    case genre_noeud::fichier: return interpoler(m.series[static_cast<std::size_t>(n.serie)], t);
    }
    return 0;
}

std::uint16_t brut_modele(const modele &m, int voie, const instant_modele &i)
{
    double v = evaluer(m, m.ead[voie & 7], i) * 1000;
    // The converter saturates; a signal that is not a number reads 0.
    if (!(v > 0)) return 0;
    if (v >= 1023) return 1023;
    return static_cast<std::uint16_t>(std::lround(v));
}

std::uint8_t entrees_modele(const modele &m, const instant_modele &i)
{
    std::uint8_t octet = 0;
    for (int b = 0; b < 8; ++b)
        if (evaluer(m, m.eb[b], i) > 0.5) octet = static_cast<std::uint8_t>(octet | (1u << b));
    return octet;
}
