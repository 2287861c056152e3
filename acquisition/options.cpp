#include "acquisition/options.h"

#include <string_view>

#include "acquisition/durees.h"

namespace {

struct option_longue {
    std::string_view longue;
    char courte;
    bool valeur;  // takes an argument
};

constexpr option_longue toutes[] = {
    {"periode", 'p', true}, {"nombre", 'n', true},   {"duree", 'd', true},
    {"sortie", 'o', true},  {"format", 'f', true},   {"capteurs", 'c', false},
    {"echelle", 'e', true}, {"help", 'h', false},    {"version", 'V', false},
};

const option_longue *par_courte(char c)
{
    for (const auto &o : toutes)
        if (o.courte == c) return &o;
    return nullptr;
}

const option_longue *par_longue(std::string_view nom)
{
    for (const auto &o : toutes)
        if (o.longue == nom) return &o;
    return nullptr;
}

std::string guillemets(std::string_view t) { return "« " + std::string(t) + " »"; }

struct echelle_demandee {
    std::string mot;
    double a, b;
    std::string unite;
    bool avec_unite;
};

// One option and its value; false with `erreur` set when it is refused.
bool appliquer(const option_longue &opt, std::string_view valeur, options &o,
               std::vector<echelle_demandee> &echelles, std::string &erreur)
{
    switch (opt.courte) {
    case 'p':
        if (!lire_duree(valeur, o.periode_ns)) {
            erreur = "période incorrecte : " + guillemets(valeur) +
                     " (un nombre suivi de us, ms, s, min ou h : 10ms, 0.5s, 2min)";
            return false;
        }
        return true;
    case 'd':
        if (!lire_duree(valeur, o.duree_ns) || o.duree_ns <= 0) {
            erreur = "durée incorrecte : " + guillemets(valeur) +
                     " (un nombre positif suivi de us, ms, s, min ou h : 30s, 2min)";
            return false;
        }
        return true;
    case 'n':
        if (!lire_nombre_mesures(valeur, o.nombre)) {
            erreur = "nombre de mesures incorrect : " + guillemets(valeur) + " (un entier, au moins 1)";
            return false;
        }
        return true;
    case 'o':
        if (valeur.empty()) {
            erreur = "nom de fichier de sortie vide";
            return false;
        }
        o.sortie = std::string(valeur);
        return true;
    case 'f':
        if (valeur == "csv") {
            o.format = format_sortie::csv;
        } else if (valeur == "json") {
            o.format = format_sortie::json;
        } else {
            erreur = "format inconnu : " + guillemets(valeur) + " (csv ou json)";
            return false;
        }
        return true;
    case 'e': {
        echelle_demandee e;
        std::string probleme = lire_echelle(valeur, e.mot, e.a, e.b, e.unite, e.avec_unite);
        if (!probleme.empty()) {
            erreur = "échelle " + guillemets(valeur) + " : " + probleme;
            return false;
        }
        echelles.push_back(std::move(e));
        return true;
    }
    case 'c':
        o.capteurs = true;
        return true;
    }
    return true;
}

// The scales given with -e, set on the inputs they name.
bool poser_echelles(const std::vector<echelle_demandee> &echelles, options &o, std::string &erreur)
{
    for (std::size_t i = 0; i < echelles.size(); ++i) {
        const echelle_demandee &e = echelles[i];
        for (std::size_t j = 0; j < i; ++j)
            if (echelles[j].mot == e.mot) {
                erreur = "deux échelles pour " + e.mot;
                return false;
            }
        entree essai;
        if (!lire_entree(e.mot, essai)) {
            erreur = "échelle pour une entrée inconnue : " + guillemets(e.mot);
            return false;
        }
        if (!analogique(essai)) {
            erreur = "une échelle ne s'applique qu'à une entrée analogique (ead, ea), pas à " + e.mot;
            return false;
        }
        bool trouvee = false;
        for (entree &x : o.entrees) {
            if (x.mot != e.mot) continue;
            x.echelle = true;
            x.a = e.a;
            x.b = e.b;
            x.unite = e.avec_unite ? e.unite : "";
            trouvee = true;
        }
        if (!trouvee) {
            erreur = "échelle pour " + e.mot + ", qui n'est pas parmi les entrées à mesurer";
            return false;
        }
    }
    return true;
}

}  // namespace

demande lire_options(int argc, char *const *argv, options &o, std::string &erreur)
{
    std::vector<echelle_demandee> echelles;
    bool fin_options = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (fin_options || arg.size() < 2 || arg[0] != '-') {
            entree e;
            if (!lire_entree(arg, e)) {
                erreur = "entrée inconnue : " + guillemets(arg) +
                         " (ead0 à ead7, ea0 à ea7 ou eb0 à eb15)";
                return demande::erreur;
            }
            o.entrees.push_back(std::move(e));
            continue;
        }
        if (arg == "--") {
            fin_options = true;
            continue;
        }
        if (arg.starts_with("--")) {
            std::string_view nom = arg.substr(2);
            std::size_t egal = nom.find('=');
            std::string_view valeur;
            bool valeur_jointe = egal != std::string_view::npos;
            if (valeur_jointe) {
                valeur = nom.substr(egal + 1);
                nom = nom.substr(0, egal);
            }
            const option_longue *opt = par_longue(nom);
            if (opt == nullptr) {
                erreur = "option inconnue : " + guillemets(arg.substr(0, valeur_jointe ? egal + 2 : arg.size()));
                return demande::erreur;
            }
            if (opt->courte == 'h') return demande::aide;
            if (opt->courte == 'V') return demande::version;
            if (!opt->valeur && valeur_jointe) {
                erreur = "l'option --" + std::string(opt->longue) + " ne prend pas de valeur";
                return demande::erreur;
            }
            if (opt->valeur && !valeur_jointe) {
                if (i + 1 >= argc) {
                    erreur = "l'option --" + std::string(opt->longue) + " demande une valeur";
                    return demande::erreur;
                }
                valeur = argv[++i];
            }
            if (!appliquer(*opt, valeur, o, echelles, erreur)) return demande::erreur;
            continue;
        }
        // Short options, grouped or not: -c, -cp 10ms, -p10ms.
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const option_longue *opt = par_courte(arg[j]);
            if (opt == nullptr) {
                erreur = "option inconnue : " + guillemets(std::string("-") + arg[j]);
                return demande::erreur;
            }
            if (opt->courte == 'h') return demande::aide;
            if (opt->courte == 'V') return demande::version;
            if (!opt->valeur) {
                appliquer(*opt, {}, o, echelles, erreur);
                continue;
            }
            std::string_view valeur = arg.substr(j + 1);
            if (valeur.empty()) {
                if (i + 1 >= argc) {
                    erreur = std::string("l'option -") + arg[j] + " demande une valeur";
                    return demande::erreur;
                }
                valeur = argv[++i];
            }
            if (!appliquer(*opt, valeur, o, echelles, erreur)) return demande::erreur;
            break;
        }
    }
    if (o.entrees.empty()) {
        erreur = "aucune entrée à mesurer (par exemple : ead1 eb0)";
        return demande::erreur;
    }
    if (!poser_echelles(echelles, o, erreur)) return demande::erreur;
    return demande::acquerir;
}

const char *texte_aide()
{
    return "Usage : travonel_acquisition [OPTIONS] ENTREE...\n"
           "Mesure des entrées de la carte ESAO3 à intervalles réguliers et écrit une ligne\n"
           "par mesure : le temps depuis le début, puis la valeur de chaque entrée.\n"
           "\n"
           "Entrées, dans l'ordre des colonnes :\n"
           "  ead0 à ead7   entrée analogique en volts (0 à 1,023)\n"
           "  ea0 à ea7     entrée analogique, valeur brute (0 à 1023)\n"
           "  eb0 à eb15    entrée logique (0 ou 1)\n"
           "\n"
           "Options :\n"
           "  -p, --periode DUREE   intervalle entre deux mesures (1s par défaut) ;\n"
           "                        DUREE : un nombre et une unité us, ms, s, min ou h\n"
           "                        (10ms, 0.5s, 2min ; un nombre seul compte en secondes)\n"
           "  -n, --nombre N        s'arrêter après N mesures\n"
           "  -d, --duree DUREE     s'arrêter après DUREE (sans -n ni -d : jusqu'à Ctrl-C)\n"
           "  -o, --sortie FICHIER  écrire dans FICHIER (sortie standard par défaut)\n"
           "  -f, --format FORMAT   csv (par défaut) ou json (une ligne JSON par mesure)\n"
           "  -c, --capteurs        nommer les colonnes ead et ea d'après le capteur branché\n"
           "  -e, --echelle ENTREE:A:B[:UNITE]\n"
           "                        écrire A × valeur + B pour cette entrée analogique,\n"
           "                        avec son unité (-e ead1:100:-50:°C)\n"
           "  -h, --help            afficher cette aide\n"
           "  -V, --version         afficher la version\n"
           "\n"
           "En CSV, le séparateur décimal est celui de la locale ; quand c'est la virgule,\n"
           "les champs sont séparés par « ; ». Ctrl-C termine proprement : la mesure en\n"
           "cours s'achève, tout est écrit, le bilan est affiché.\n"
           "\n"
           "Codes de retour : 0 terminé, 1 échec pendant l'acquisition (accès aux ports\n"
           "refusé, écriture impossible), 2 ligne de commande incorrecte.\n";
}
