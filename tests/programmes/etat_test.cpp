// The state file of a model: where the latched outputs are kept, the dated
// history of their writes, and what a run does with a file it may not trust.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "lancer.h"

namespace {

using dossier = dossier_temporaire;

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

    // A model with a circuit takes those outputs as settled long ago, then
    // dates the writes that follow.
    d.ecrire("circuit.txt", "ead2 = premier_ordre(ligne(0), 0.5)\nead3 = premier_ordre(sortie, 0.5)\n");
    d.ecrire(".circuit.txt.etat", "sortie 0x0C\nlignes 0x03\n");
    EXPECT_EQ(executer(d / "circuit.txt", {"ead", "2"}).sortie, "1\r\n");
    EXPECT_EQ(executer(d / "circuit.txt", {"ead", "3"}).sortie, "0.479999999999999982\r\n");
    EXPECT_EQ(executer(d / "circuit.txt", {"sb", "1", "0"}).sortie, "100\r\n");
    unsigned sortie = 0, lignes = 0;
    std::vector<ecriture> h = historique(d.lire(".circuit.txt.etat"), sortie, lignes);
    EXPECT_EQ(sortie, 0x0Cu);
    EXPECT_EQ(lignes, 0x03u);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].sortie, 0x0Cu);
    EXPECT_EQ(h[0].lignes, 0x01u);
    EXPECT_TRUE(d.lire(".circuit.txt.etat").starts_with("sortie 0x0C\nlignes 0x01\n"));
    EXPECT_EQ(executer(d / "circuit.txt", {"ead", "2"}).sortie, "1\r\n");
}

// What a run says when it leaves the state file beside the model aside.
void repli_annonce(const issue &r, const dossier &d, const std::string &raison, const std::string &runtime)
{
    std::string debut = "carte simulée : l'état des sorties ne peut pas être gardé dans « " + (d / ".modele.txt.etat") +
                        " » (" + raison + ") : il l'est dans « " + runtime + "/travonel-modele.txt-";
    EXPECT_TRUE(r.erreurs.starts_with(debut)) << r.erreurs << "\nexpected:\n" << debut;
    EXPECT_TRUE(r.erreurs.ends_with(".etat »\n")) << r.erreurs;
    EXPECT_EQ(std::count(r.erreurs.begin(), r.erreurs.end(), '\n'), 1) << r.erreurs;
}

const std::string etat_plante = "sortie 0xFF\nlignes 0x33\n";

TEST(EtatDesSorties, FichierDouteuxLaisseDeCote)
{
    // Whatever stands at .modele.txt.etat that is not a plain file of the
    // caller's is neither read nor written: the outputs go to the runtime
    // folder, and the run says where. The one-shot answers do not change.
    struct cas {
        const char *nom;
        std::function<void(const dossier &)> preparer;
        const char *raison;
        bool racine;  // needs root to give a file away
    } liste[] = {
        {"FIFO", [](const dossier &d) { ASSERT_EQ(mkfifo((d / ".modele.txt.etat").c_str(), 0644), 0); },
         "ce n'est pas un fichier ordinaire", false},
        {"dossier", [](const dossier &d) { ASSERT_EQ(mkdir((d / ".modele.txt.etat").c_str(), 0755), 0); },
         "ce n'est pas un fichier ordinaire", false},
        {"lien symbolique",
         [](const dossier &d) {
             d.ecrire("cible", etat_plante);
             ASSERT_EQ(symlink("cible", (d / ".modele.txt.etat").c_str()), 0);
         },
         "c'est un lien symbolique", false},
        {"deux liens",
         [](const dossier &d) {
             d.ecrire("cible", etat_plante);
             ASSERT_EQ(link((d / "cible").c_str(), (d / ".modele.txt.etat").c_str()), 0);
         },
         "il a plusieurs liens", false},
        {"fichier d'un autre dans un dossier partagé",
         [](const dossier &d) {
             ASSERT_EQ(chmod(d.chemin.c_str(), 01777), 0);
             d.ecrire(".modele.txt.etat", etat_plante);
             ASSERT_EQ(chown((d / ".modele.txt.etat").c_str(), 65534, 65534), 0);
         },
         "il appartient à un autre utilisateur", true},
    };
    for (const cas &c : liste) {
        SCOPED_TRACE(c.nom);
        if (c.racine && geteuid() != 0) continue;
        dossier d, runtime;
        d.ecrire("modele.txt", modele_cable);
        c.preparer(d);
        if (HasFatalFailure()) return;
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.chemin};
        std::string avant = d.lire("cible");

        issue r = executer(d / "modele.txt", {"ead", "2"}, env);
        EXPECT_EQ(r.statut, 0);
        EXPECT_EQ(r.sortie, "0\r\n");  // not what was planted there
        repli_annonce(r, d, c.raison, runtime.chemin);
        r = executer(d / "modele.txt", {"sad", "0", "0.48"}, env);
        EXPECT_EQ(r.statut, 0);
        EXPECT_EQ(r.sortie, "0.479999999999999982\r\n");
        repli_annonce(r, d, c.raison, runtime.chemin);
        // The output is kept, not lost in the FIFO or the other's file.
        r = executer(d / "modele.txt", {"ead", "2"}, env);
        EXPECT_EQ(r.sortie, "0.479999999999999982\r\n");
        EXPECT_EQ(d.lire("cible"), avant);
        if (c.racine) {
            EXPECT_EQ(d.lire(".modele.txt.etat"), etat_plante);
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "the case of another user's file needs root";
}

TEST(EtatDesSorties, FichierNonInscriptibleSignale)
{
    // A state file of the caller's that the caller may not write: the run
    // says so rather than silently keeping its outputs elsewhere. Root
    // writes anyway, so as root the runs are made by nobody.
    simple_utilisateur u = en_simple_utilisateur(SIMULE_TRAVONEL);
    if (!u.impossible.empty()) GTEST_SKIP() << u.impossible;
    const std::vector<std::string> &avant = u.avant;
    dossier d, runtime;
    d.ecrire("modele.txt", modele_cable);
    d.ecrire(".modele.txt.etat", "sortie 0x0C\nlignes 0x00\n");
    ASSERT_EQ(chmod((d / ".modele.txt.etat").c_str(), 0444), 0);
    if (geteuid() == 0) {
        for (const std::string &c : {d.chemin, d / "modele.txt", d / ".modele.txt.etat", runtime.chemin})
            ASSERT_EQ(chown(c.c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.chemin};
    issue r = executer(d / "modele.txt", {"sad", "0", "0.2"}, env, avant);
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(r.sortie, "0.200000000000000011\r\n");
    repli_annonce(r, d, "il existe mais ne peut pas être écrit (permission refusée)", runtime.chemin);
    EXPECT_EQ(executer(d / "modele.txt", {"ead", "2"}, env, avant).sortie, "0.200000000000000011\r\n");
    EXPECT_EQ(d.lire(".modele.txt.etat"), "sortie 0x0C\nlignes 0x00\n");
}

TEST(EtatDesSorties, DossierDeRepliPrisParUnAutre)
{
    // Without a runtime folder the outputs go to a folder of the caller's in
    // the temporary folder. When that name is taken by something the caller
    // does not own alone, the run stops before any port access and names it.
    struct cas {
        const char *nom;
        std::function<void(const std::string &)> preparer;
        const char *raison;  // nullptr: usable
        bool racine;
    } liste[] = {
        {"libre", [](const std::string &) {}, nullptr, false},
        {"lien", [](const std::string &r) { ASSERT_EQ(symlink("/tmp", r.c_str()), 0); }, "ce n'est pas un dossier",
         false},
        {"ouvert à tous",
         [](const std::string &r) {
             ASSERT_EQ(mkdir(r.c_str(), 0700), 0);
             ASSERT_EQ(chmod(r.c_str(), 0777), 0);
         },
         "d'autres utilisateurs y ont accès", false},
        {"à un autre",
         [](const std::string &r) {
             ASSERT_EQ(mkdir(r.c_str(), 0700), 0);
             ASSERT_EQ(chown(r.c_str(), 65534, 65534), 0);
         },
         "il appartient à un autre utilisateur", true},
    };
    for (const cas &c : liste) {
        SCOPED_TRACE(c.nom);
        if (c.racine && geteuid() != 0) continue;
        dossier d, tmp;
        d.ecrire("modele.txt", modele_cable);
        ASSERT_EQ(mkfifo((d / ".modele.txt.etat").c_str(), 0644), 0);  // sends the run to the fallback
        std::string repli = tmp / ("travonel-" + std::to_string(geteuid()));
        c.preparer(repli);
        if (HasFatalFailure()) return;
        fichier_temporaire trace;
        issue r = executer(d / "modele.txt", {"sad", "0", "0.48"},
                           {"TMPDIR=" + tmp.chemin, "CARTE_SIMULEE_TRACE=" + trace.chemin});
        if (c.raison == nullptr) {
            EXPECT_EQ(r.statut, 0);
            EXPECT_EQ(r.sortie, "0.479999999999999982\r\n");
            repli_annonce(r, d, "ce n'est pas un fichier ordinaire", repli);
            struct stat s;
            ASSERT_EQ(lstat(repli.c_str(), &s), 0);
            EXPECT_TRUE(S_ISDIR(s.st_mode) && (s.st_mode & 0777) == 0700);
        } else {
            EXPECT_EQ(r.statut, 2);
            EXPECT_EQ(r.sortie, "");
            EXPECT_NE(r.erreurs.find(repli + " : " + c.raison), std::string::npos) << r.erreurs;
            EXPECT_EQ(trace.contenu(), "");
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "the case of another user's folder needs root";
}

}  // namespace
