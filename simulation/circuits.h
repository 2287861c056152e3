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

// The state after `duree` seconds of the constant input `excitation`, from `depart`.
etat_circuit avancer_premier_ordre(etat_circuit depart, long double excitation, long double tau, long double duree);
etat_circuit avancer_second_ordre(etat_circuit depart, long double excitation, long double w0, long double amortissement,
                                  long double duree);

// A circuit and its constants: tau > 0 (seconds) for the first order;
// w0 = 2 pi f0 > 0 and amortissement >= 0 for the second.
struct circuit {
    bool second_ordre = false;
    long double tau = 1;
    long double w0 = 1, amortissement = 0;
    bool operator==(const circuit &) const = default;
};

circuit circuit_premier_ordre(double tau);
circuit circuit_second_ordre(double f0, double amortissement);

etat_circuit avancer(const circuit &montage, etat_circuit depart, long double excitation, long double duree);

// The state at `temps`, from the settled state on `repos`; the steps are in time
// order and those after `temps` play no part.
etat_circuit etat_a(const circuit &montage, double repos, std::span<const palier> paliers, double temps);

// The output at `temps`. tau > 0, f0 > 0 (hertz), amortissement >= 0.
double premier_ordre(double repos, std::span<const palier> paliers, double tau, double temps);
double second_ordre(double repos, std::span<const palier> paliers, double f0, double amortissement, double temps);
