#pragma once

// The circuits of a model: premier_ordre(ENTREE, tau) and
// second_ordre(ENTREE, f0, amortissement), whose input ENTREE is an
// expression of the outputs alone (sortie, ligne(n), constants and
// arithmetic). The input's steps come from the history of the writes that a
// run finds in instant_modele::historique: its first element is the outputs
// held before the oldest write kept (its time is -infinity), then the
// writes in time order.

#include <string>
#include <vector>

#include "simulation/expression.h"

struct appel_modele;
struct modele;

double calculer_premier_ordre(const appel_modele &appel);
double calculer_second_ordre(const appel_modele &appel);

// What in the expression at racine is not an output (« t », « sinus »,
// another circuit...), quoted, or "" when it may be a circuit's input.
std::string entree_hors_sorties(const std::vector<noeud_modele> &noeuds, const std::vector<int> &arguments, int racine);

// The circuits keep what they computed from a history, call by call, while
// it stays the same; a run that drops its model drops that too.
void oublier_circuits();

// True when the model holds a circuit: its runs need the history.
bool lit_l_historique(const modele &modele_lu);
