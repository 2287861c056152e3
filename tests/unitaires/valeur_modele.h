#pragma once

#include <string>

#include <gtest/gtest.h>

#include "simulation/modele.h"

// The value of `ead0 = EXPRESSION` at one instant; a model that does not
// load fails the test (and reads 0).
inline double valeur(const std::string &expression, instant_modele i, const std::string &dossier = ".")
{
    modele m;
    faute_modele f;
    EXPECT_TRUE(lire_modele("ead0 = " + expression + "\n", dossier, m, f))
        << expression << " -> " << f.ligne << ": " << f.message;
    return evaluer(m, m.ead[0], i);
}
