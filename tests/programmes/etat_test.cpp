// The state file of a model: where the latched outputs are kept, the dated
// history of their writes, and what a run does with a file it may not trust.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "lancer.h"

namespace {

// A temporary folder, removed with the object.
struct dossier {
    std::string chemin;
    dossier()
    {
        char d[] = "/tmp/travonel_etat_XXXXXX";
        if (mkdtemp(d) == nullptr) std::abort();
        chemin = d;
    }
    ~dossier()
    {
        std::string commande = "chmod -R u+rwX '" + chemin + "' 2>/dev/null; rm -rf '" + chemin + "'";
        (void)!std::system(commande.c_str());
    }
    std::string operator/(const std::string &nom) const { return chemin + "/" + nom; }
    void ecrire(const std::string &nom, const std::string &texte) const
    {
        std::ofstream f(*this / nom, std::ios::binary);
        f << texte;
    }
    std::string lire(const std::string &nom) const
    {
        std::ifstream f(*this / nom, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

const std::string modele_cable = "ead2 = sortie\neb0 = ligne(0)\neb1 = ligne(1)\n";

issue executer(const std::string &modele, std::vector<std::string> args, std::vector<std::string> env = {},
               std::vector<std::string> avant = {})
{
    env.push_back("CARTE_SIMULEE=modele:" + modele);
    return lancer({SIMULE_TRAVONEL, std::move(args), std::move(env), sortie_vers::tube, std::move(avant)});
}

// A history line: the time in nanoseconds and the two outputs.
struct ecriture {
    long long ns;
    unsigned sortie, lignes;
};

// The writes of a state file's history, after its `repos` line (which gives
// the outputs before them).
std::vector<ecriture> historique(const std::string &texte, unsigned &sortie_repos, unsigned &lignes_repos)
{
    std::vector<ecriture> h;
    std::istringstream f(texte);
    std::string l;
    bool repos = false;
    while (std::getline(f, l)) {
        if (l.starts_with("repos ")) {
            repos = std::sscanf(l.c_str(), "repos 0x%x 0x%x", &sortie_repos, &lignes_repos) == 2;
            continue;
        }
        if (!repos || l.starts_with('#')) continue;
        long long s, fraction;
        ecriture e;
        EXPECT_EQ(std::sscanf(l.c_str(), "%lld.%lld 0x%x 0x%x", &s, &fraction, &e.sortie, &e.lignes), 4) << l;
        e.ns = s * 1000000000 + fraction;
        h.push_back(e);
    }
    EXPECT_TRUE(repos) << texte;
    return h;
}

TEST(EtatDesSorties, EcrituresSimultaneesToutesGardeesDansLOrdre)
{
    // Twenty runs at once: lines 0 and 1 switched on three times each, lines
    // 2 and 3 switched off three times each, the analog output written eight
    // times with eight different codes. Each write must land in the history
    // as the outputs before it with its one change applied: a line update
    // lost to a concurrent read-change-write shows as a line going back.
    struct action {
        std::vector<std::string> args;
        int ligne;  // -1: the analog output
        unsigned valeur;
    };
    std::vector<action> actions;
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 3; ++k)
            actions.push_back({{"sb", std::to_string(n), n < 2 ? "1" : "0"}, n, n < 2 ? 1u : 0u});
    const char *volts[] = {"0.04", "0.08", "0.12", "0.16", "0.2", "0.24", "0.28", "0.32"};
    for (unsigned k = 0; k < 8; ++k) actions.push_back({{"sad", "0", volts[k]}, -1, k + 1});
    const unsigned masques[4] = {0x01, 0x02, 0x10, 0x20};

    for (int tour = 0; tour < 40; ++tour) {
        dossier d;
        d.ecrire("modele.txt", modele_cable);
        // A history from the start: lines 2 and 3 on.
        d.ecrire(".modele.txt.etat", "sortie 0x00\nlignes 0x30\nrepos 0x00 0x30\n");
        std::vector<std::thread> runs;
        for (const action &a : actions)
            runs.emplace_back([&d, &a] {
                issue r = executer(d / "modele.txt", a.args);
                EXPECT_EQ(r.statut, 0) << r.erreurs;
                EXPECT_EQ(r.erreurs, "");
            });
        for (auto &t : runs) t.join();

        unsigned sortie = 0, lignes = 0;
        std::vector<ecriture> h = historique(d.lire(".modele.txt.etat"), sortie, lignes);
        ASSERT_EQ(sortie, 0u);
        ASSERT_EQ(lignes, 0x30u);
        ASSERT_EQ(h.size(), actions.size()) << "tour " << tour << "\n" << d.lire(".modele.txt.etat");
        std::vector<bool> code_vu(9, false);
        int changements_de_lignes = 0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            SCOPED_TRACE("tour " + std::to_string(tour) + ", écriture " + std::to_string(k) + "\n" +
                         d.lire(".modele.txt.etat"));
            if (k > 0) {
                EXPECT_LE(h[k - 1].ns, h[k].ns);
            }
            if (h[k].sortie != sortie) {
                // A write of the analog output: a code not seen yet, lines kept.
                ASSERT_GE(h[k].sortie, 1u);
                ASSERT_LE(h[k].sortie, 8u);
                EXPECT_FALSE(code_vu[h[k].sortie]);
                code_vu[h[k].sortie] = true;
                EXPECT_EQ(h[k].lignes, lignes);
            } else {
                // A write of the lines: one line set to its run's value.
                ++changements_de_lignes;
                bool explique = false;
                for (int n = 0; n < 4; ++n) {
                    unsigned attendu = n < 2 ? (lignes | masques[n]) : (lignes & ~masques[n]);
                    explique = explique || h[k].lignes == attendu;
                }
                EXPECT_TRUE(explique) << std::hex << lignes << " -> " << h[k].lignes;
            }
            sortie = h[k].sortie;
            lignes = h[k].lignes;
        }
        EXPECT_EQ(changements_de_lignes, 12);
        EXPECT_EQ(lignes, 0x03u);
        EXPECT_EQ(d.lire(".modele.txt.etat").substr(0, 24),
                  "sortie 0x0" + std::to_string(sortie) + "\nlignes 0x03\n");
        if (HasFailure()) break;
    }
}

TEST(EtatDesSorties, AncienEnregistrementLuCommeUnEtat)
{
    // A record written before the history existed keeps its outputs, and
    // stays in its two-line form for a model that needs no history.
    dossier d;
    d.ecrire("modele.txt", modele_cable);
    d.ecrire(".modele.txt.etat", "sortie 0x0C\nlignes 0x02\n");
    EXPECT_EQ(executer(d / "modele.txt", {"ead", "2"}).sortie, "0.479999999999999982\r\n");
    EXPECT_EQ(executer(d / "modele.txt", {"eb", "1"}).sortie, "1\r\n");
    EXPECT_EQ(executer(d / "modele.txt", {"sb", "0", "1"}).sortie, "1\r\n");
    EXPECT_EQ(d.lire(".modele.txt.etat"), "sortie 0x0C\nlignes 0x03\n");
}

}  // namespace
