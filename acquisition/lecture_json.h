#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON text read back (a line the recorder wrote, or anything a file
// holds): strict, bounded in depth, never trusting the input.
struct valeur_json {
    enum class genre { nul, booleen, nombre, chaine, tableau, objet };
    genre g = genre::nul;
    bool vrai = false;
    std::string texte;  // a number as written, or a string decoded (UTF-8)
    std::vector<valeur_json> elements;
    std::vector<std::pair<std::string, valeur_json>> membres;

    // The member named `nom` of an object, or nullptr.
    const valeur_json *membre(std::string_view nom) const;
};

// Parses one whole JSON text. Returns an empty text, or what is wrong in
// French.
std::string lire_json(std::string_view texte, valeur_json &v);
