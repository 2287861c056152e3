#pragma once

// The expressions of a model, read without touching any file: a fichier(...)
// is recorded with its line's node and loaded once the whole model is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class genre_noeud : std::uint8_t {
    nombre, appel, fichier,
    plus, moins, fois, divise, puissance, oppose,
    inferieur, superieur, inferieur_ou_egal, superieur_ou_egal,
};

// One node of an expression; the children are indexes in the same table.
struct noeud_modele {
    genre_noeud genre;
    double a = 0;                   // value of a number
    int gauche = -1, droite = -1;   // operands
    int serie = -1;                 // fichier: index in modele::series
    int fonction = -1;              // appel: row of the table of functions
    int premier = -1;               // appel: index of its first argument in the arguments
};

// A quantity the model names on a line of its own (`theta = 20 + 5*sin(t/60)`)
// and the lines after it use, as a thermometer reads its temperature.
struct valeur_nommee {
    std::string nom;
    int racine = -1;
    int profondeur = 0;  // of its expression, counted in the lines that use it
    int ligne = 0;
    bool utilisee = false;
};

// The nodes of every expression of a model and the arguments of its calls,
// each call's in a row; the named quantities read so far.
struct arbre_modele {
    std::vector<noeud_modele> &noeuds;
    std::vector<int> &arguments;
    std::vector<valeur_nommee> *valeurs = nullptr;
};

// A series named by fichier("NOM", colonne) or fichier("NOM", "COLONNE").
struct reference_fichier {
    std::string nom;
    int colonne = 0;           // 1-based among the value columns, 0: by name
    std::string nom_colonne;
    int noeud = -1;
};

// A fault of the line being read, in words for the one who wrote it.
struct faute_expression {
    std::string message;
};
[[noreturn]] void refuser_ligne(std::string message);

// « texte », as the messages quote.
std::string entre_guillemets(std::string_view texte);

bool lettre_ascii(char caractere);
bool chiffre_ascii(char caractere);

// A line being read from left to right; `#` starts a comment.
struct curseur {
    std::string_view l;
    std::size_t p = 0;

    void blancs();
    bool fin();
    char vu();
    bool prendre(char caractere);
    // The text `mot` here, as a whole: "**", "<=", or an operator in UTF-8 ("−").
    bool prendre(std::string_view mot);
    std::string_view mot_ici();
    // A name: ASCII letters, digits, `_`, and the bytes of accented letters.
    std::string_view identifiant();
    [[noreturn]] void inattendu(const std::string &attendu);
    void exiger(char caractere);
};

// Deeper expressions are refused: evaluation recurses on them.
inline constexpr int profondeur_maximale = 500;

// Beyond this, a power only overflows or underflows: a sign of a mistake.
inline constexpr double exposant_maximal = 1000;

// Reads one expression at `position` into the tree; the fichier() references go to
// fichiers. Returns its root. Throws faute_expression.
// profondeur, when given, receives the depth of the root.
int lire_expression(curseur &position, arbre_modele arbre, std::vector<reference_fichier> &fichiers,
                    int *profondeur = nullptr);

// A number as the series write it: digits, an optional fraction after a
// full stop, an optional exponent. No locale is involved. (An expression
// also takes a decimal comma between two digits: 0,5.)
bool nombre_exact(std::string_view texte, double &valeur);
std::string texte_nombre(double valeur);
