#pragma once

#include <string>
#include <string_view>
#include <vector>

// A JSON text read back (a line the recorder wrote, or anything a file
// holds): strict, bounded in depth, never trusting the input.
struct valeur_json {
    enum class genre { nul, booleen, nombre, chaine, tableau, objet };
    genre g = genre::nul;
    bool vrai = false;
    std::string texte;  // a number as written, or a string decoded (UTF-8)
    std::vector<valeur_json> elements;  // of an array
    std::vector<std::string> noms;      // of an object's members, in order
    std::vector<valeur_json> membres;   // their values

    // The member named `nom` of an object, or nullptr.
    const valeur_json *membre(std::string_view nom) const;
};

// Parses one whole JSON text. Returns an empty text, or what is wrong in
// French.
std::string lire_json(std::string_view texte, valeur_json &valeur);
