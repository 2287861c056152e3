#include "acquisition/serie.h"

#include <memory>
#include <new>

#include "acquisition/balayage.h"
#include "acquisition/bilan.h"
#include "acquisition/capteurs_colonnes.h"
#include "acquisition/chrono.h"
#include "acquisition/deroulement.h"
#include "acquisition/echecs.h"
#include "acquisition/json.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/puits.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"
#include "base/echec.h"
#include "driver/capteurs.h"
#include "driver/carte.h"
#include "driver/entrees_analogiques.h"
#include "driver/lignes_logiques.h"

namespace {

// A sensor the card really recognised: the identifying table also names
// codes it does not know ("3", "14 ", "C32") and the empty connector
// ("aucun").
bool capteur_reconnu(std::string_view nom)
{
    if (nom.empty() || nom == "aucun") return false;
    std::size_t i = nom[0] == 'C' ? 1 : 0;
    for (; i < nom.size(); ++i)
        if (nom[i] < '0' || nom[i] > '9') return true;
    return false;
}

// The column names and what the first JSON object says of each column,
// read once: the connector label (nea, neb); with --capteurs, the sensor
// plugged in (nead of the identifying program, which reads the connector's
// code). A column is named by --nom, else by its recognised sensor, else by
// its input word.
void nommer_colonnes(options &o)
{
    for (entree &e : o.entrees) {
        e.connecteur = cp1252_en_utf8(e.genre == genre_entree::eb ? neb(e.voie) : nea(e.voie));
        e.capteur.clear();
        std::string nom_capteur;
        if (o.capteurs && analogique(e)) {
            std::string texte = cp1252_en_utf8(nead_capteurs(e.voie));  // "voltmètre voie0"
            std::string capteur = texte;
            if (std::size_t voie = capteur.rfind(" voie"); voie != std::string::npos) capteur.resize(voie);
            while (!capteur.empty() && capteur.back() == ' ') capteur.pop_back();
            if (capteur_reconnu(capteur)) {
                e.capteur = capteur;
                nom_capteur = texte;
            }
        }
        if (!e.nomme) e.nom = nom_capteur.empty() ? e.mot : nom_capteur;
    }
}

}  // namespace

int executer_serie(options &reglages)
{
    deroulement d;
    // The sink of the chosen format, for the columns as they are named.
    const std::unique_ptr<puits> sortie = creer_puits(reglages);
    bool carte_prete = false;
    int statut = 0;
    borner_file_sortie(reglages.tampon);
    try {
        init_carte();
        carte_prete = true;
        nommer_colonnes(reglages);
        std::vector<std::string> avis;
        std::string refus = appliquer_capteurs(reglages, avis);
        for (const std::string &a : avis) dire(a);
        if (!refus.empty()) {
            echouer(echec_capteur_different, refus);
            statut = 1;
        } else {
            statut = reglages.chrono ? derouler_chrono(reglages, d, *sortie) : derouler_balayage(reglages, d, *sortie);
        }
    } catch (const echec &e) {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        signaler_echec(e);
        statut = 1;
    } catch (const std::bad_alloc &) {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        echouer(echec_memoire_insuffisante, "mémoire insuffisante : arrêt de la série après " +
                                                std::to_string(d.c.mesures) + (d.c.mesures > 1 ? " mesures" : " mesure"));
        statut = 1;
    }
    // However the series ended, once the card is set up: a heater or a
    // motor is never left on by a series that stopped.
    if (carte_prete) {
        for (const action &a : reglages.fin) {
            try {
                executer_action(a);
                d.fin.push_back({texte_action(a, ','), maintenant_ns() - d.t_zero, d.temps_zero, &a});
            } catch (const echec &e) {
                signaler_echec(e);
                statut = 1;
            }
        }
    }
    // Only now, the outputs safe, the rows a stalled reader has not taken
    // yet: they go out as it reads again (or are lost after a stop's grace).
    {
        bool coupee = false;
        if (int code = vider_sortie(coupee); code != 0 && statut == 0) {
            dire_ecriture_impossible(reglages, code, "", coupee);
            statut = 1;
        }
    }
    // The run's summary as data, last, where the format has a place for it:
    // a caller reads how it ended without reading standard error.
    if (reglages.sortie == "-" || sortie_ouverte()) {
        fin_serie f;
        f.fin = statut != 0                                      ? "echec"
                : d.c.interrompue || d.chrono.interrompue        ? "arretee"
                : d.chrono.inachevee                             ? "inachevee"
                                                                 : "terminee";
        if (statut != 0) {
            f.genre = genre_echec() != nullptr ? genre_echec() : echec_ecriture_impossible;
            f.message = message_echec();
        } else if (d.chrono.inachevee) {
            f.message = phrase_inachevee(d.chrono, reglages.nombre);
        }
        priorite_obtenue p = priorite_actuelle();
        f.temps_reel = p.temps_reel;
        f.niveau = p.niveau;
        f.lignes_perdues = lignes_perdues();
        std::string objet;
        sortie->bilan(objet, reglages, d, f);
        bool coupee;
        // The reader may be gone: nothing to add.
        if (!objet.empty() && deposer_ligne(objet, coupee) == 0) (void)vider_sortie(coupee);
    }
    if (int code = fermer_sortie(); code != 0 && statut == 0) {
        dire_ecriture_impossible(reglages, code);
        statut = 1;
    }
    std::string bilan;
    if (statut == 0) {
        bilan += reglages.chrono ? ligne_bilan_chrono(d.chrono) : ligne_bilan(d.c);
        priorite_obtenue p = priorite_actuelle();
        bilan += ligne_priorite(p.temps_reel, p.niveau, d.memoire_verrouillee);
        if (std::uint64_t n = lignes_perdues(); n > 0) bilan += ligne_perdues(n, reglages.tampon);
        if (reglages.declenche.actif)
            bilan += ligne_declencheur(decrire_declencheur(reglages.declenche, ','), d.temps_zero, d.attente_ns, d.avant,
                                       reglages.chrono);
        if (reglages.chrono) {
            bilan += ligne_angles_morts(d.chrono.aveugle);
            if (d.chrono.inachevee) bilan += "travonel_acquisition : " + phrase_inachevee(d.chrono, reglages.nombre) + "\n";
        }
    }
    if (d.c.non_finies > 0) {
        std::string colonnes;
        for (std::size_t i = 0; i < reglages.entrees.size() && i < 64; ++i)
            if ((d.c.colonnes_non_finies >> i) & 1) colonnes += (colonnes.empty() ? "" : ", ") + reglages.entrees[i].mot;
        bilan += ligne_non_finies(d.c.non_finies, colonnes);
    }
    bilan += ligne_actions("actions au temps zéro", d.actions);
    bilan += ligne_actions("actions de fin", d.fin);
    ecrire_erreurs(bilan);
    return statut;
}
