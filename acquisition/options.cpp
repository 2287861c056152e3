/*
 * Reads the command line into `options`, and writes both the --help text and the --schema JSON
 * from the same option table. lire_options walks argv once. Bare words become input columns, and
 * options are looked up in `toutes` and applied through their appliquer function. That function
 * writes into `options`, or into a lecture_options that gathers scales, names and which options
 * appeared. Only after the last argument are scales and names placed on the columns and the
 * whole-line checks run, and their order matters: the trigger copies its column's scale.
 * json_sur_sortie_standard makes a looser pass over the same table.
 */
#include "acquisition/options.h"

#include "acquisition/capteurs_colonnes.h"
#include "acquisition/durees.h"
#include "acquisition/json.h"
#include "acquisition/texte.h"

namespace {

// Quotes a user's text for an error message, in French guillemets, after passing it through
// texte_affichable.
std::string guillemets(std::string_view t) { return "« " + texte_affichable(t) + " »"; }

// One -e as given, kept until every input is known. It holds the input word, A and B of A × value
// + B, and the unit if one was written.
struct echelle_demandee {
    std::string mot;
    double a, b;
    std::string unite;
    bool avec_unite;
};

// One -N ENTREE=NOM as given, placed on the columns once they are all read.
struct nom_demande {
    std::string mot, nom;
};

}  // namespace

// What the options gave so far, for the checks that need every input.
struct lecture_options {
    // The options being filled; most appliquer functions write into it directly.
    options &o;
    std::vector<echelle_demandee> echelles;
    std::vector<nom_demande> noms;
    // These flags record that an option appeared at all, even with a value equal to its default,
    // so the later checks can refuse it where it has no use.
    bool avant_donne = false;
    bool attente_donnee = false;
    bool periode_donnee = false;
    bool tampon_donne = false;
    bool attente_front_donnee = false;
};

namespace {

bool periode(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Set before the value is read, so a bad value still marks it as given; the line fails anyway.
    l.periode_donnee = true;
    if (lire_duree(v, l.o.periode_ns)) return true;
    erreur = "période incorrecte : " + guillemets(v) +
             " (un nombre suivi de us, ms, s, min ou h : 10ms, 0.5s, 2min)";
    return false;
}

bool nombre(std::string_view v, lecture_options &l, std::string &erreur)
{
    if (lire_nombre_mesures(v, l.o.nombre)) return true;
    erreur = "nombre de mesures incorrect : " + guillemets(v) + " (un entier, au moins 1)";
    return false;
}

bool duree(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Zero is refused as well as anything lire_duree rejects, matching the schema's exclusive
    // minimum.
    if (lire_duree(v, l.o.duree_ns) && l.o.duree_ns > 0) return true;
    erreur = "durée incorrecte : " + guillemets(v) + " (un nombre positif suivi de us, ms, s, min ou h : 30s, 2min)";
    return false;
}

bool sortie(std::string_view v, lecture_options &l, std::string &erreur)
{
    if (v.empty()) {
        erreur = "nom de fichier de sortie vide";
        return false;
    }
    l.o.sortie = std::string(v);
    return true;
}

// The queue for a stalled reader: at least a few rows, at most what a
// school machine spares.
constexpr std::uint64_t tampon_minimal = 4096;
constexpr std::uint64_t tampon_maximal = 1024 * 1024 * 1024;

bool tampon(std::string_view v, lecture_options &l, std::string &erreur)
{
    std::uint64_t n = 0;
    // The size is read with the same integer reader as -n, then must lie between tampon_minimal
    // and tampon_maximal. tampon_donne lets --relire refuse it even when it equals the default.
    if (lire_nombre_mesures(v, n) && n >= tampon_minimal && n <= tampon_maximal) {
        l.o.tampon = n;
        l.tampon_donne = true;
        return true;
    }
    erreur = "taille du tampon incorrecte : " + guillemets(v) + " (un nombre d'octets de 4096 à 1073741824)";
    return false;
}

bool relire(std::string_view v, lecture_options &l, std::string &erreur)
{
    if (v.empty()) {
        erreur = "nom de fichier à relire vide";
        return false;
    }
    l.o.relire = std::string(v);
    return true;
}

bool format(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Only these exact lowercase words match; no prefix or other case is accepted.
    if (v == "csv") {
        l.o.format = format_sortie::csv;
    } else if (v == "json") {
        l.o.format = format_sortie::json;
    } else {
        erreur = "format inconnu : " + guillemets(v) + " (csv ou json)";
        return false;
    }
    return true;
}

bool decimal(std::string_view v, lecture_options &l, std::string &erreur)
{
    if (v == "point") {
        l.o.decimale = marque_decimale::point;
    } else if (v == "virgule") {
        l.o.decimale = marque_decimale::virgule;
    } else {
        erreur = "séparateur décimal inconnu : " + guillemets(v) + " (point ou virgule)";
        return false;
    }
    return true;
}

// A flag: the value it receives is empty and ignored.
bool capteurs(std::string_view, lecture_options &l, std::string &)
{
    l.o.capteurs = true;
    return true;
}

bool etalonnage_donne(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Left wholly to lire_option_etalonnage, which writes into o and sets the message itself.
    return lire_option_etalonnage(v, l.o, erreur);
}

bool echelle(std::string_view v, lecture_options &l, std::string &erreur)
{
    echelle_demandee e;
    // lire_echelle returns an empty text on success, or the problem, which is then prefixed with
    // the option as given.
    std::string probleme = lire_echelle(v, e.mot, e.a, e.b, e.unite, e.avec_unite);
    if (!probleme.empty()) {
        erreur = "échelle " + guillemets(v) + " : " + probleme;
        return false;
    }
    l.echelles.push_back(std::move(e));
    return true;
}

bool nom(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Split at the first '=': ead2=a=b gives the word ead2 and the name a=b, which verifier_nom
    // then judges. The word is only checked later, in poser_noms.
    std::size_t egal = v.find('=');
    if (egal == std::string_view::npos) {
        erreur = "nom " + guillemets(v) + " : un nom s'écrit ENTREE=NOM (ead2=u_C)";
        return false;
    }
    std::string probleme = verifier_nom(v.substr(egal + 1));
    if (!probleme.empty()) {
        erreur = "nom " + guillemets(v) + " : " + probleme;
        return false;
    }
    l.noms.push_back({std::string(v.substr(0, egal)), std::string(v.substr(egal + 1))});
    return true;
}

bool declenchement(std::string_view v, lecture_options &l, std::string &erreur)
{
    // The trigger is parsed straight into o.declenche. Its input carries no scale yet;
    // verifier_ensemble copies the column in later.
    std::string probleme = lire_declencheur(v, l.o.declenche);
    if (probleme.empty()) return true;
    erreur = "déclencheur " + guillemets(v) + " : " + probleme;
    return false;
}

// A bound on the ring of scans kept before the trigger: it is allocated
// whole at the start, and never grows.
constexpr std::uint64_t avant_maximal = 1'000'000;

bool avant(std::string_view v, lecture_options &l, std::string &erreur)
{
    std::uint64_t n = 0;
    // The literal 0 is accepted without the count reader, leaving n at 0. Any other text must pass
    // lire_nombre_mesures and stay within avant_maximal.
    if ((v == "0" || lire_nombre_mesures(v, n)) && n <= avant_maximal) {
        l.o.avant = n;
        l.avant_donne = true;
        return true;
    }
    erreur = "nombre de mesures avant le déclenchement incorrect : " + guillemets(v) + " (un entier de 0 à 1000000)";
    return false;
}

bool attente(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Strictly positive, like --duree.
    if (lire_duree(v, l.o.attente_ns) && l.o.attente_ns > 0) {
        l.attente_donnee = true;
        return true;
    }
    erreur = "attente incorrecte : " + guillemets(v) + " (un nombre positif suivi de us, ms, s, min ou h : 30s)";
    return false;
}

// Shared by --action and --fin. `quoi` names which one in the message, and each valid action is
// appended in command-line order.
bool une_action(std::string_view v, std::vector<action> &liste, const char *quoi, std::string &erreur)
{
    action a;
    std::string probleme = lire_action(v, a);
    if (!probleme.empty()) {
        erreur = std::string(quoi) + " " + guillemets(v) + " : " + probleme;
        return false;
    }
    liste.push_back(std::move(a));
    return true;
}

bool action_debut(std::string_view v, lecture_options &l, std::string &erreur)
{
    return une_action(v, l.o.actions, "action", erreur);
}

bool action_fin(std::string_view v, lecture_options &l, std::string &erreur)
{
    return une_action(v, l.o.fin, "action de fin", erreur);
}

bool chrono(std::string_view, lecture_options &l, std::string &)
{
    l.o.chrono = true;
    return true;
}

bool resolution(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Any duration lire_duree accepts. verifier_ensemble refuses a non-zero value without
    // --chrono.
    if (lire_duree(v, l.o.resolution_ns)) return true;
    erreur = "résolution incorrecte : " + guillemets(v) + " (un nombre suivi de us, ms ou s : 10us)";
    return false;
}

bool attente_front(std::string_view v, lecture_options &l, std::string &erreur)
{
    // Set first, so a bad value still counts as given. According to the help, 0 means no limit.
    l.attente_front_donnee = true;
    if (lire_duree(v, l.o.attente_front_ns)) return true;
    erreur = "attente d'un front incorrecte : " + guillemets(v) +
             " (un nombre suivi de us, ms, s, min ou h : 10s ; 0 pour attendre sans limite)";
    return false;
}

// The words a command line names inputs and outputs with, for --help and
// --schema.
struct genre_de_mot {
    std::string_view genre;  // "ead": ead0 to ead7
    // The first and last numbers the word takes: {"eb", 0, 15} covers eb0 to eb15.
    int premiere, derniere;
    std::string_view nature;  // an input's kind; for an output, what its value is
    std::string_view unite;   // an input's column unit before any scale
    std::string_view minimum, maximum, pas;  // an output's values (JSON numbers)
    std::string_view aide;
};

// The three kinds of input word, in the order --help and --schema list them. --help builds its
// range column from premiere and derniere.
constexpr genre_de_mot genres_entrees[] = {
    {"ead", 0, 7, "analogique", "V", "", "", "", "entrée analogique en volts (0 à 1,023)"},
    {"ea", 0, 7, "analogique", "", "", "", "", "entrée analogique, valeur brute (0 à 1023)"},
    {"eb", 0, 15, "logique", "", "", "", "", "entrée logique (0 ou 1)"},
};

// The schema writes these outputs' minimum, maximum and step as raw JSON numbers, so each must be
// valid JSON number text or left empty.
constexpr genre_de_mot genres_sorties[] = {
    {"sb", 0, 3, "ligne", "", "0", "1", "1", "sortie logique : 0 ou 1"},
    {"sad", 0, 0, "volts", "", "0", "10.2", "0.04", "sortie analogique en volts (0 à 10.2, par pas de 0.04)"},
    {"sa", 0, 0, "code", "", "0", "255", "1", "sortie analogique, code du convertisseur (0 à 255)"},
};

// Durations in the schema are in seconds; a bound left empty is none the
// parser sets (the shortest period depends on the inputs, checked later).
constexpr description_option toutes[] = {
    {.longue = "periode", .courte = 'p', .argument = "DUREE",
     .aide = "intervalle entre deux mesures (1s par défaut) ;\n"
             "DUREE : un nombre et une unité us, ms, s, min ou h\n"
             "(10ms, 0.5s, 2min ; un nombre seul compte en secondes)",
     .appliquer = periode, .groupe = "cadence", .cle = "periode", .genre = "duree", .defaut = "1",
     .minimum = "0", .minimum_exclu = true},
    {.longue = "nombre", .courte = 'n', .argument = "N",
     .aide = "s'arrêter après N mesures (N fronts avec --chrono),\ncomptées depuis le temps zéro",
     .appliquer = nombre, .groupe = "cadence", .cle = "nombre", .genre = "entier", .defaut = "null",
     .minimum = "1"},
    {.longue = "duree", .courte = 'd', .argument = "DUREE",
     .aide = "s'arrêter après DUREE depuis le temps zéro\n(sans -n ni -d : jusqu'à Ctrl-C)",
     .appliquer = duree, .groupe = "cadence", .cle = "duree", .genre = "duree", .defaut = "null",
     .minimum = "0", .minimum_exclu = true},
    {.longue = "sortie", .courte = 'o', .argument = "FICHIER",
     .aide = "écrire dans FICHIER (sortie standard par défaut)", .appliquer = sortie, .groupe = "sortie",
     .cle = "sortie", .genre = "texte", .defaut = "\"-\""},
    {.longue = "format", .courte = 'f', .argument = "FORMAT",
     .aide = "csv (par défaut) ou json (une ligne JSON par mesure)", .appliquer = format, .groupe = "sortie",
     .cle = "format", .genre = "choix", .defaut = "\"csv\"", .choix = "csv|json"},
    {.longue = "tampon", .argument = "OCTETS",
     .aide = "garder au plus OCTETS des lignes que le lecteur n'a pas\n"
             "encore prises (16 Mio par défaut) ; au-delà, une ligne\n"
             "est perdue, comptée et dite dans le bilan",
     .appliquer = tampon, .groupe = "sortie", .cle = "tampon", .genre = "entier", .defaut = "16777216",
     .minimum = "4096", .maximum = "1073741824"},
    {.longue = "decimal", .argument = "MARQUE",
     .aide = "point ou virgule : séparateur décimal du CSV, et avec lui\n"
             "celui des champs (« , » ou « ; ») ; la locale par défaut",
     .appliquer = decimal, .groupe = "sortie", .cle = "decimal", .genre = "choix", .defaut = "null",
     .choix = "point|virgule"},
    {.longue = "capteurs", .courte = 'c',
     .aide = "lire le capteur de chaque connecteur : colonnes ead\n"
             "dans sa grandeur et son unité (étalonnage, sinon\n"
             "table des capteurs ; en volts sans conversion connue)",
     .appliquer = capteurs, .groupe = "entrees", .cle = "capteurs", .genre = "drapeau", .defaut = "false"},
    {.longue = "etalonnage", .argument = "ENTREE=FICHIER",
     .aide = "convertir cette entrée par l'étalonnage FICHIER\n"
             "(implique --capteurs ; sinon, le plus récent du capteur)",
     .appliquer = etalonnage_donne, .groupe = "entrees", .cle = "etalonnages", .genre = "etalonnage",
     .repetee = true},
    {.longue = "echelle", .courte = 'e', .argument = "ENTREE:A:B[:UNITE]",
     .aide = "écrire A × valeur + B pour cette entrée analogique,\navec son unité (-e ead1:100:-50:°C)",
     .appliquer = echelle, .groupe = "entrees", .cle = "echelles", .genre = "echelle", .repetee = true},
    {.longue = "nom", .courte = 'N', .argument = "ENTREE=NOM",
     .aide = "nommer la colonne de cette entrée (-N ead2=u_C)", .appliquer = nom, .groupe = "entrees",
     .cle = "noms", .genre = "nom", .repetee = true},
    {.longue = "declencheur", .courte = 't', .argument = "ENTREE:SENS[:SEUIL]",
     .aide = "temps zéro à la mesure où ENTREE franchit SEUIL dans le\n"
             "SENS montant ou descendant (ead2:montant:0.5, eb3:descendant)",
     .appliquer = declenchement, .groupe = "declenchement", .cle = "declencheur", .genre = "declencheur",
     .defaut = "null", .choix = "montant|descendant"},
    {.longue = "avant", .argument = "N", .aide = "garder les N mesures d'avant le déclenchement (temps négatifs)",
     .appliquer = avant, .groupe = "declenchement", .cle = "avant", .genre = "entier", .defaut = "0",
     .minimum = "0", .maximum = "1000000"},
    {.longue = "attente", .argument = "DUREE", .aide = "attendre le déclenchement DUREE au plus (sinon : échec)",
     .appliquer = attente, .groupe = "declenchement", .cle = "attente", .genre = "duree", .defaut = "null",
     .minimum = "0", .minimum_exclu = true},
    {.longue = "action", .courte = 'a', .argument = "SORTIE=VALEUR",
     .aide = "écrire cette sortie au temps zéro : sb0 à sb3 = 0 ou 1,\n"
             "sad0 = volts (0 à 10.2), sa0 = code (0 à 255)",
     .appliquer = action_debut, .groupe = "actions", .cle = "actions", .genre = "action", .repetee = true},
    {.longue = "fin", .argument = "SORTIE=VALEUR",
     .aide = "écrire cette sortie à la fin de la série, quelle qu'elle soit", .appliquer = action_fin,
     .groupe = "actions", .cle = "fin", .genre = "action", .repetee = true},
    {.longue = "chrono",
     .aide = "chronométrer les entrées logiques données : lues aussi\n"
             "vite que possible, une ligne par changement d'état\n"
             "(temps à la microseconde, entrée, nouvel état)",
     .appliquer = chrono, .groupe = "cadence", .cle = "chrono", .genre = "drapeau", .defaut = "false"},
    {.longue = "resolution", .argument = "DUREE",
     .aide = "avec --chrono, attendre DUREE entre deux lectures :\n"
             "moins de processeur, moins de précision (1ms)",
     .appliquer = resolution, .groupe = "cadence", .cle = "resolution", .genre = "duree", .defaut = "0",
     .minimum = "0"},
    {.longue = "attente-front", .argument = "DUREE",
     .aide = "avec --chrono et -n, une fois le premier front venu,\n"
             "attendre le suivant DUREE au plus (10s par défaut ;\n"
             "0 : sans limite), puis finir avec les fronts vus",
     .appliquer = attente_front, .groupe = "cadence", .cle = "attente_front", .genre = "duree",
     .defaut = "10", .minimum = "0"},
    {.longue = "relire", .argument = "FICHIER",
     .aide = "au lieu de mesurer, écrire en CSV (avec -o, --decimal)\n"
             "une série que ce programme a écrite en JSON (-f json) ;\n"
             "FICHIER - : l'entrée standard",
     .appliquer = relire, .groupe = "programme", .cle = "relire", .genre = "texte", .defaut = "null"},
    {.longue = "help", .courte = 'h', .aide = "afficher cette aide", .groupe = "programme", .cle = "help",
     .genre = "drapeau"},
    {.longue = "version", .courte = 'V', .aide = "afficher la version", .groupe = "programme", .cle = "version",
     .genre = "drapeau"},
};

const description_option *par_courte(char c)
{
    // The o.courte != 0 test keeps a search for '\0' from matching an option that has no short
    // form.
    for (const auto &o : toutes)
        if (o.courte != 0 && o.courte == c) return &o;
    return nullptr;
}

const description_option *par_longue(std::string_view nom)
{
    // The whole name must match; no abbreviation is accepted.
    for (const auto &o : toutes)
        if (o.longue == nom) return &o;
    return nullptr;
}

// The columns of one input word.
bool parmi_les_entrees(const options &o, std::string_view mot)
{
    // True as soon as any one column reads `mot`.
    for (const entree &e : o.entrees)
        if (e.mot == mot) return true;
    return false;
}

// The scales given with -e, set on the inputs they name.
bool poser_echelles(const std::vector<echelle_demandee> &echelles, options &o, std::string &erreur)
{
    // Each scale is checked in this order: against the scales before it, against the input
    // grammar, against its kind, and against the columns measured. The first failure ends the
    // whole read.
    for (std::size_t i = 0; i < echelles.size(); ++i) {
        const echelle_demandee &e = echelles[i];
        for (std::size_t j = 0; j < i; ++j)
            if (echelles[j].mot == e.mot) {
                erreur = "deux échelles pour " + texte_affichable(e.mot);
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
        if (!parmi_les_entrees(o, e.mot)) {
            erreur = "échelle pour " + e.mot + ", qui n'est pas parmi les entrées à mesurer";
            return false;
        }
        // Every column reading this word takes the scale, so an input given twice is scaled in
        // both columns. Without a written unit, the column's unit is emptied.
        for (entree &x : o.entrees) {
            if (x.mot != e.mot) continue;
            x.echelle = true;
            x.a = e.a;
            x.b = e.b;
            x.unite = e.avec_unite ? e.unite : "";
        }
    }
    return true;
}

bool poser_noms(const std::vector<nom_demande> &noms, options &o, std::string &erreur)
{
    // The same checks as for scales, except the kind: any input, logical ones included, may be
    // named.
    for (std::size_t i = 0; i < noms.size(); ++i) {
        const nom_demande &n = noms[i];
        for (std::size_t j = 0; j < i; ++j)
            if (noms[j].mot == n.mot) {
                erreur = "deux noms pour " + texte_affichable(n.mot);
                return false;
            }
        entree essai;
        if (!lire_entree(n.mot, essai)) {
            erreur = "nom pour une entrée inconnue : " + guillemets(n.mot);
            return false;
        }
        if (!parmi_les_entrees(o, n.mot)) {
            erreur = "nom pour " + n.mot + ", qui n'est pas parmi les entrées à mesurer";
            return false;
        }
        for (entree &x : o.entrees) {
            if (x.mot != n.mot) continue;
            x.nom = n.nom;
            x.nomme = true;
        }
    }
    return true;
}

// What only makes sense together: the trigger's companions, its scale.
bool verifier_ensemble(const lecture_options &l, options &o, std::string &erreur)
{
    // When both options are given, the message names --avant.
    if (!o.declenche.actif && (l.avant_donne || l.attente_donnee)) {
        erreur = std::string(l.avant_donne ? "--avant" : "--attente") + " ne sert qu'avec un déclencheur (-t)";
        return false;
    }
    // The threshold is in the unit of the column: the trigger input reads
    // through the same scale as its column.
    if (o.declenche.actif)
        for (const entree &e : o.entrees)
            if (e.mot == o.declenche.e.mot) {
                o.declenche.e = e;
                break;
            }
    if (o.chrono) {
        // Every column must be a logical input; the message names the first one of another kind.
        for (const entree &e : o.entrees)
            if (e.genre != genre_entree::eb) {
                erreur = "--chrono ne surveille que des entrées logiques (eb0 à eb15), pas " + e.mot;
                return false;
            }
        // The watch has no period: it reads as fast as the bus allows.
        if (l.periode_donnee) {
            erreur = "--chrono ne prend pas de période (-p) : les entrées sont lues aussi vite que possible "
                     "(--resolution pour les lire moins souvent)";
            return false;
        }
        // Time zero is an edge the watch sees: the trigger's input must be
        // one of those watched.
        if (o.declenche.actif && !parmi_les_entrees(o, o.declenche.e.mot)) {
            erreur = "avec --chrono, le déclencheur doit porter sur une des entrées surveillées, pas sur " +
                     o.declenche.e.mot;
            return false;
        }
        // One row per edge and input: an input given twice would time each edge twice.
        for (std::size_t i = 0; i < o.entrees.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (o.entrees[i].mot == o.entrees[j].mot) {
                    erreur = "--chrono : " + o.entrees[i].mot + " est donnée deux fois";
                    return false;
                }
    } else if (o.resolution_ns != 0) {
        erreur = "--resolution ne sert qu'avec --chrono";
        return false;
    }
    // The bound is on the wait for the next edge of a count.
    if (l.attente_front_donnee && (!o.chrono || o.nombre == 0)) {
        erreur = "--attente-front ne sert qu'avec --chrono et un nombre de fronts (-n)";
        return false;
    }
    return true;
}

// --relire takes its columns from the file and measures nothing: only
// where and how the CSV is written go with it.
bool verifier_relecture(const lecture_options &l, std::string &erreur)
{
    const options &o = l.o;
    if (!o.entrees.empty()) {
        // The message quotes the first input given.
        erreur = "--relire prend ses colonnes dans le fichier : pas d'entrée à donner (" + o.entrees[0].mot + ")";
        return false;
    }
    if (o.format != format_sortie::csv) {
        erreur = "--relire écrit du CSV : -f json n'a pas de sens (le fichier est déjà en JSON)";
        return false;
    }
    // Lists every option that only shapes a measurement. --tampon and --attente-front are tested
    // through their flags, since the schema gives them non-zero defaults.
    const bool mesure = l.periode_donnee || l.avant_donne || l.attente_donnee || !l.echelles.empty() ||
                        !l.noms.empty() || o.nombre != 0 || o.duree_ns != 0 || o.capteurs ||
                        !o.etalonnages.empty() || o.declenche.actif || !o.actions.empty() || !o.fin.empty() ||
                        o.chrono || o.resolution_ns != 0 || l.tampon_donne ||
                        l.attente_front_donnee;
    if (mesure) {
        erreur = "--relire ne mesure rien : seules -o et --decimal l'accompagnent";
        return false;
    }
    return true;
}

}  // namespace

// The option table as a read-only span.
std::span<const description_option> table_options() { return toutes; }

demande lire_options(int argc, char *const *argv, options &reglages, std::string &erreur)
{
    lecture_options l{reglages, {}, {}, false, false, false, false};
    bool fin_options = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A word that does not start with '-', a lone '-', and anything after '--' are all input
        // words, so a lone '-' fails as an unknown input.
        if (fin_options || arg.size() < 2 || arg[0] != '-') {
            entree e;
            if (!lire_entree(arg, e)) {
                erreur = "entrée inconnue : " + guillemets(arg) + " (ead0 à ead7, ea0 à ea7 ou eb0 à eb15)";
                return demande::erreur;
            }
            reglages.entrees.push_back(std::move(e));
            continue;
        }
        if (arg == "--") {
            fin_options = true;
            continue;
        }
        // Asked by programs, not by a user: outside the table, so --help's
        // list of options stays the one a user types.
        if (arg == "--schema") return demande::schema;
        if (arg.starts_with("--")) {
            std::string_view nom_option = arg.substr(2);
            // Only the first '=' splits: --nom=ead2=u_C gives the option nom and the value
            // ead2=u_C.
            std::size_t egal = nom_option.find('=');
            std::string_view valeur;
            bool valeur_jointe = egal != std::string_view::npos;
            if (valeur_jointe) {
                valeur = nom_option.substr(egal + 1);
                nom_option = nom_option.substr(0, egal);
            }
            const description_option *opt = par_longue(nom_option);
            if (opt == nullptr) {
                // egal counts from after the two dashes, so egal + 2 cuts arg just before its '=':
                // --foo=3 is reported as --foo.
                erreur = "option inconnue : " + guillemets(arg.substr(0, valeur_jointe ? egal + 2 : arg.size()));
                return demande::erreur;
            }
            // help and version have no appliquer in the table. Returning here, before any call to
            // one, is what keeps them from being called. Options after them are not read.
            if (opt->longue == "help") return demande::aide;
            if (opt->longue == "version") return demande::version;
            const bool prend_valeur = !opt->argument.empty();
            if (!prend_valeur && valeur_jointe) {
                erreur = "l'option --" + std::string(opt->longue) + " ne prend pas de valeur";
                return demande::erreur;
            }
            if (prend_valeur && !valeur_jointe) {
                if (i + 1 >= argc) {
                    erreur = "l'option --" + std::string(opt->longue) + " demande une valeur";
                    return demande::erreur;
                }
                // The next argument is taken whatever it looks like: -p -5s passes -5s to the
                // period parser, and an input word in that place becomes the value.
                valeur = argv[++i];
            }
            if (!opt->appliquer(valeur, l, erreur)) return demande::erreur;
            continue;
        }
        // Short options, grouped or not: -c, -cp 10ms, -p10ms.
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const description_option *opt = par_courte(arg[j]);
            if (opt == nullptr) {
                erreur = "option inconnue : " + guillemets(std::string("-") + arg[j]);
                return demande::erreur;
            }
            if (opt->courte == 'h') return demande::aide;
            if (opt->courte == 'V') return demande::version;
            // The group goes on to its next letter. The only such letter with an appliquer is c,
            // and its handler always returns true.
            if (opt->argument.empty()) {
                opt->appliquer({}, l, erreur);
                continue;
            }
            // An option that takes a value ends the group, with the rest of the word as its value.
            // So -cp10ms sets -c and gives 10ms to -p, while -pc gives c to -p.
            std::string_view valeur = arg.substr(j + 1);
            if (valeur.empty()) {
                if (i + 1 >= argc) {
                    erreur = std::string("l'option -") + arg[j] + " demande une valeur";
                    return demande::erreur;
                }
                valeur = argv[++i];
            }
            if (!opt->appliquer(valeur, l, erreur)) return demande::erreur;
            break;
        }
    }
    // --relire skips every check on inputs; its own check refuses anything that measures.
    if (!reglages.relire.empty()) return verifier_relecture(l, erreur) ? demande::relire : demande::erreur;
    if (reglages.entrees.empty()) {
        erreur = "aucune entrée à mesurer (par exemple : ead1 eb0)";
        return demande::erreur;
    }
    // Scales and names go on before verifier_ensemble, which copies the trigger's column together
    // with its scale. The calibrations are checked last, once the columns are final.
    if (!poser_echelles(l.echelles, reglages, erreur)) return demande::erreur;
    if (!poser_noms(l.noms, reglages, erreur)) return demande::erreur;
    if (!verifier_ensemble(l, reglages, erreur)) return demande::erreur;
    if (!verifier_etalonnages(reglages, erreur)) return demande::erreur;
    return demande::acquerir;
}

// Answers only whether JSON goes to standard output, from the last --format or -f and the last
// --sortie or -o given. It reports nothing and skips what it cannot use, so it still answers for a
// line that lire_options would reject.
bool json_sur_sortie_standard(int argc, char *const *argv)
{
    bool json = false;
    std::string_view sortie = "-";
    auto retenir = [&](std::string_view longue, std::string_view valeur) {
        if (longue == "format") json = valeur == "json";
        if (longue == "sortie") sortie = valeur;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Arguments after '--' are input words, never options.
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        if (arg.starts_with("--")) {
            std::string_view nom_option = arg.substr(2), valeur;
            std::size_t egal = nom_option.find('=');
            const bool jointe = egal != std::string_view::npos;
            if (jointe) {
                valeur = nom_option.substr(egal + 1);
                nom_option = nom_option.substr(0, egal);
            }
            const description_option *opt = par_longue(nom_option);
            // Unknown options and flags are passed over; an option missing its value ends the
            // scan.
            if (opt == nullptr || opt->argument.empty()) continue;
            if (!jointe) {
                if (i + 1 >= argc) break;
                valeur = argv[++i];
            }
            retenir(opt->longue, valeur);
            continue;
        }
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const description_option *opt = par_courte(arg[j]);
            // An unknown letter drops the rest of its group.
            if (opt == nullptr) break;
            if (opt->argument.empty()) continue;
            std::string_view valeur = arg.substr(j + 1);
            if (valeur.empty()) {
                if (i + 1 >= argc) break;
                valeur = argv[++i];
            }
            retenir(opt->longue, valeur);
            break;
        }
    }
    // -o - means standard output, and so does giving no -o at all.
    return json && sortie == "-";
}

std::string texte_aide()
{
    std::string s = "Usage : travonel_acquisition [OPTIONS] ENTREE...\n"
                    "Mesure des entrées de la carte ESAO3 à intervalles réguliers et écrit une ligne\n"
                    "par mesure : le temps depuis le temps zéro, puis la valeur de chaque entrée.\n"
                    "\n"
                    "Entrées, dans l'ordre des colonnes :\n";
    // The input kinds are listed from genres_entrees and the options from toutes, so the help
    // follows the tables.
    for (const genre_de_mot &g : genres_entrees) {
        std::string gauche = "  " + std::string(g.genre) + std::to_string(g.premiere) + " à " + std::string(g.genre) +
                             std::to_string(g.derniere);
        // Help at the 17th column; "à" is two bytes for one column.
        s += gauche + std::string(17 - gauche.size(), ' ') + std::string(g.aide) + "\n";
    }
    s += "\n"
         "Options :\n";
    // The option column, then its help aligned at a fixed column; a long
    // option column puts the help on the next line.
    constexpr std::size_t colonne = 24;
    for (const description_option &o : toutes) {
        std::string gauche = "  ";
        gauche += o.courte != 0 ? std::string{'-', o.courte, ',', ' '} : std::string("    ");
        gauche += "--";
        gauche += o.longue;
        if (!o.argument.empty()) {
            gauche += ' ';
            gauche += o.argument;
        }
        s += gauche;
        // At least two spaces must separate an option from its help, hence the + 2.
        if (gauche.size() + 2 > colonne) {
            s += '\n';
            s += std::string(colonne, ' ');
        } else {
            s += std::string(colonne - gauche.size(), ' ');
        }
        for (char c : o.aide) {
            s += c;
            // Every line break in the help is followed by the indent, so continued lines line up
            // under the first.
            if (c == '\n') s += std::string(colonne, ' ');
        }
        s += '\n';
    }
    s += "\n"
         "Le temps zéro est la première mesure, ou celle du déclenchement (-t). Sans\n"
         "--decimal, le séparateur décimal du CSV est celui de la locale ; quand c'est la\n"
         "virgule, les champs sont séparés par « ; ». Ctrl-C, SIGTERM et SIGHUP terminent\n"
         "proprement : la mesure en cours s'achève, tout est écrit, les actions de fin\n"
         "sont faites, le bilan est affiché. Une écriture qui ne peut plus se faire (un\n"
         "lecteur qui ne lit plus) est abandonnée une seconde après, ou dès un second\n"
         "signal, et les lignes perdues sont comptées ; les actions de fin sont faites\n"
         "dans tous les cas.\n"
         "\n"
         "Pour les programmes qui composent la ligne de commande : --schema écrit la\n"
         "description de chaque option en JSON (groupe, genre, bornes, valeur par défaut,\n"
         "aide) et ce que sont les entrées et les sorties.\n"
         "\n"
         "Codes de retour : 0 terminé (interruption comprise), 1 échec pendant\n"
         "l'acquisition (accès aux ports refusé, écriture impossible, rien n'a déclenché\n"
         "dans l'attente permise), 2 ligne de commande incorrecte.\n";
    return s;
}

namespace {

// Writes a key and its colon, with a comma before it unless it opens the object.
void champ(std::string &s, std::string_view cle, bool premier = false)
{
    if (!premier) s += ',';
    ajouter_chaine_json(s, cle);
    s += ':';
}

// "csv|json" as a JSON list.
void liste_de_choix(std::string &s, std::string_view choix)
{
    // Writes the pieces between '|' as JSON strings: "csv|json" gives ["csv","json"].
    s += '[';
    for (bool premier = true; !choix.empty(); premier = false) {
        std::size_t barre = choix.find('|');
        if (!premier) s += ',';
        ajouter_chaine_json(s, choix.substr(0, barre));
        choix = barre == std::string_view::npos ? std::string_view{} : choix.substr(barre + 1);
    }
    s += ']';
}

// The text is written raw, so every bound in the tables must already be a JSON number.
void nombre_ou_null(std::string &s, std::string_view n) { s += n.empty() ? "null" : std::string(n); }

void mots(std::string &s, std::span<const genre_de_mot> genres, bool sorties)
{
    s += '[';
    for (const genre_de_mot &g : genres) {
        // Compared by address, to put a comma before every element but the first.
        if (&g != genres.data()) s += ',';
        s += '{';
        champ(s, "genre", true);
        ajouter_chaine_json(s, g.genre);
        champ(s, "premiere");
        s += std::to_string(g.premiere);
        champ(s, "derniere");
        s += std::to_string(g.derniere);
        champ(s, "nature");
        ajouter_chaine_json(s, g.nature);
        // Inputs carry a unit; outputs carry a minimum, a maximum and a step instead.
        if (!sorties) {
            champ(s, "unite");
            ajouter_chaine_json(s, g.unite);
        } else {
            champ(s, "minimum");
            nombre_ou_null(s, g.minimum);
            champ(s, "maximum");
            nombre_ou_null(s, g.maximum);
            champ(s, "pas");
            nombre_ou_null(s, g.pas);
        }
        champ(s, "aide");
        ajouter_chaine_json(s, g.aide);
        s += '}';
    }
    s += ']';
}

}  // namespace

std::string texte_schema()
{
    // Four members: the program's name, its input kinds, its output kinds, and every option of
    // `toutes`.
    std::string s = "{";
    champ(s, "programme", true);
    ajouter_chaine_json(s, "travonel_acquisition");
    champ(s, "entrees");
    mots(s, genres_entrees, false);
    champ(s, "sorties");
    mots(s, genres_sorties, true);
    champ(s, "options");
    s += '[';
    for (const description_option &o : toutes) {
        // Options are separated by a comma and a line break, so each one takes a line of output.
        if (&o != toutes) s += ",\n";
        s += '{';
        champ(s, "longue", true);
        ajouter_chaine_json(s, o.longue);
        champ(s, "courte");
        if (o.courte != 0)
            ajouter_chaine_json(s, std::string_view(&o.courte, 1));
        else
            s += "null";
        champ(s, "argument");
        if (o.argument.empty())
            s += "null";
        else
            ajouter_chaine_json(s, o.argument);
        champ(s, "groupe");
        ajouter_chaine_json(s, o.groupe);
        champ(s, "cle");
        ajouter_chaine_json(s, o.cle);
        champ(s, "genre");
        ajouter_chaine_json(s, o.genre);
        champ(s, "repetee");
        s += o.repetee ? "true" : "false";
        champ(s, "defaut");
        // defaut is JSON text taken raw, such as "\"csv\"", "null" or "1". With no default, a
        // repeatable option defaults to an empty list and any other option to null.
        s += o.defaut.empty() ? (o.repetee ? "[]" : "null") : std::string(o.defaut);
        champ(s, "minimum");
        nombre_ou_null(s, o.minimum);
        champ(s, "minimum_exclu");
        s += o.minimum_exclu ? "true" : "false";
        champ(s, "maximum");
        nombre_ou_null(s, o.maximum);
        champ(s, "choix");
        if (o.choix.empty())
            s += "null";
        else
            liste_de_choix(s, o.choix);
        // The help as one paragraph: its line breaks are --help's layout.
        std::string aide(o.aide);
        for (char &c : aide)
            if (c == '\n') c = ' ';
        champ(s, "aide");
        ajouter_chaine_json(s, aide);
        s += '}';
    }
    s += "]}\n";
    return s;
}
