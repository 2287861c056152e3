#pragma once

// Models read from a text, for the tests: an expression's value at an
// instant, and the fault a text is refused with.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "simulation/modele.h"

// The value of `ead0 = EXPRESSION` at one instant; a model that does not
// load fails the test (and reads 0).
inline double valeur(const std::string &expression, instant_modele instant, const std::string &dossier = ".")
{
    modele m;
    faute_modele f;
    EXPECT_TRUE(lire_modele("ead0 = " + expression + "\n", dossier, m, f))
        << expression << " -> " << f.ligne << ": " << f.message;
    return evaluer(m, m.ead[0], instant);
}

// An expression and its value at one instant.
struct valeur_attendue {
    const char *expression;
    instant_modele a;
    double attendu;
};

// Each expression of a table at its instant, to 1e-12.
template <std::size_t N> void verifier_valeurs(const valeur_attendue (&cas)[N])
{
    for (const auto &c : cas) EXPECT_NEAR(valeur(c.expression, c.a), c.attendu, 1e-12) << c.expression << " at " << c.a.t;
}

// A text refused with its fault on `ligne`, the message holding `message`
// and, when `absent` is not empty, not holding that.
struct faute_attendue {
    const char *texte;
    int ligne;
    const char *message;
    const char *absent = "";
};

template <std::size_t N> void verifier_fautes(const faute_attendue (&cas)[N])
{
    for (const auto &c : cas) {
        modele m;
        faute_modele f;
        EXPECT_FALSE(lire_modele(c.texte, "/nonexistent", m, f)) << c.texte;
        EXPECT_EQ(f.ligne, c.ligne) << c.texte;
        EXPECT_NE(f.message.find(c.message), std::string::npos) << c.texte << " -> " << f.message;
        if (*c.absent != '\0') {
            EXPECT_EQ(f.message.find(c.absent), std::string::npos) << c.texte << " -> " << f.message;
        }
    }
}
