#pragma once

// Circuits driven by the card's outputs: the exact response of a first- or
// second-order system to an input that is constant between two writes.
//
//   first order    tau y' + y = E                      (RC, a thermometer, a heater)
//   second order   y'' + 2 z w0 y' + w0^2 y = w0^2 E   (RLC, a mass on a spring)
//
// The input holds the value `repos` from the beginning of time, long enough
// for the circuit to have settled on it (y = repos, y' = 0); then each step
// sets a new value from its time on. The response is computed in closed form
// segment by segment, so no integration error builds up, however long the
// circuit has been running.

#include <span>

// From t on (seconds, on the caller's time scale), the input is entree.
struct palier {
    double t;
    double entree;
};

// Where a circuit stands: its output and the output's rate of change.
struct etat_circuit {
    long double y = 0;
    long double v = 0;
};

// The state after `duree` seconds of the constant input e, from `depart`.
etat_circuit avancer_premier_ordre(etat_circuit depart, long double e, long double tau, long double duree);
etat_circuit avancer_second_ordre(etat_circuit depart, long double e, long double w0, long double amortissement,
                                  long double duree);

// The output at t; the steps are in time order and those after t play no
// part. tau > 0, f0 > 0 (hertz), amortissement >= 0.
double premier_ordre(double repos, std::span<const palier> paliers, double tau, double t);
double second_ordre(double repos, std::span<const palier> paliers, double f0, double amortissement, double t);
