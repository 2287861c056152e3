#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/commandes.h"

namespace {

std::vector<std::string> mots_de_la_table()
{
    std::vector<std::string> mots;
    for (unsigned long i = 0; mot_de_commande(i) != nullptr; ++i) mots.push_back(mot_de_commande(i));
    return mots;
}

}  // namespace

// The completion offers exactly the table's words, in its order: a word
// added to or renamed in the table cannot drift away from it.
TEST(Commandes, LaCompletionSuitLaTable)
{
    std::ifstream f(COMPLETION_TRAVONEL);
    ASSERT_TRUE(f) << COMPLETION_TRAVONEL;
    std::stringstream s;
    s << f.rdbuf();
    std::string texte = s.str();
    std::size_t debut = texte.find("mots=\"");
    ASSERT_NE(debut, std::string::npos);
    debut += 6;
    std::size_t fin = texte.find('"', debut);
    ASSERT_NE(fin, std::string::npos);
    std::istringstream liste(texte.substr(debut, fin - debut));
    std::vector<std::string> offerts;
    for (std::string m; liste >> m;) offerts.push_back(m);
    EXPECT_EQ(offerts, mots_de_la_table());
}
