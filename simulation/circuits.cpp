#include "simulation/circuits.h"

#include <cmath>

namespace {

constexpr long double deux_pi = 6.283185307179586476925286766559L;

// x'' + 2 a x' + w0^2 x = 0 with a = z w0, written once for every damping:
//   x(s) = e^(-a s) (x0 C(s) + (v0 + a x0) S(s))
//   v(s) = e^(-a s) (v0 C(s) - (a v0 + w0^2 x0) S(s))
// where q = w0^2 - a^2 and C, S are cos(sqrt(q) s), sin(sqrt(q) s)/sqrt(q)
// when q > 0, cosh and sinh/sqrt(-q) when q < 0, and 1, s when q = 0. The
// three forms meet smoothly, so a damping near 1 loses nothing. Overdamped,
// e^(-a s) and cosh are joined before they are computed: apart, they would
// overflow long before their product does.
etat_circuit libre(long double x0, long double v0, long double w0, long double z, long double s)
{
    long double a = z * w0;
    long double q = (1 - z) * (1 + z) * w0 * w0;
    long double eC, eS;  // e^(-a s) C(s), e^(-a s) S(s)
    if (q > 0) {
        long double w = std::sqrt(q);
        long double amorti = std::exp(-a * s);
        eC = amorti * std::cos(w * s);
        eS = amorti * std::sin(w * s) / w;
    } else if (q < 0) {
        long double b = std::sqrt(-q);
        if (b * s < 1) {
            long double amorti = std::exp(-a * s);
            eC = amorti * std::cosh(b * s);
            eS = amorti * std::sinh(b * s) / b;
        } else {
            // a - b without the cancellation of a strong damping.
            long double lent = std::exp(-(w0 * w0 / (a + b)) * s);
            long double rapide = std::exp(-(a + b) * s);
            eC = (lent + rapide) / 2;
            eS = (lent - rapide) / (2 * b);
        }
    } else {
        long double amorti = std::exp(-a * s);
        eC = amorti;
        eS = amorti * s;
    }
    return {x0 * eC + (v0 + a * x0) * eS, v0 * eC - (a * v0 + w0 * w0 * x0) * eS};
}

}  // namespace

etat_circuit avancer_premier_ordre(etat_circuit depart, long double excitation, long double tau, long double duree)
{
    long double y = excitation + (depart.y - excitation) * std::exp(-duree / tau);
    return {y, (excitation - y) / tau};
}

etat_circuit avancer_second_ordre(etat_circuit depart, long double excitation, long double w0, long double amortissement,
                                  long double duree)
{
    etat_circuit x = libre(depart.y - excitation, depart.v, w0, amortissement, duree);
    return {excitation + x.y, x.v};
}

etat_circuit avancer(const circuit &montage, etat_circuit depart, long double excitation, long double duree)
{
    return montage.second_ordre ? avancer_second_ordre(depart, excitation, montage.w0, montage.amortissement, duree)
                          : avancer_premier_ordre(depart, excitation, montage.tau, duree);
}

// Each segment from one step to the next (or to t), from the settled state.
etat_circuit etat_a(const circuit &montage, double repos, std::span<const palier> paliers, double temps)
{
    etat_circuit e{repos, 0};
    for (std::size_t k = 0; k < paliers.size() && paliers[k].t <= temps; ++k) {
        long double fin = k + 1 < paliers.size() && paliers[k + 1].t <= temps ? paliers[k + 1].t : temps;
        e = avancer(montage, e, paliers[k].entree, fin - static_cast<long double>(paliers[k].t));
    }
    return e;
}

circuit circuit_premier_ordre(double tau)
{
    circuit c;
    c.tau = tau;
    return c;
}

circuit circuit_second_ordre(double f0, double amortissement) { return {true, 1, deux_pi * f0, amortissement}; }

double premier_ordre(double repos, std::span<const palier> paliers, double tau, double temps)
{
    return static_cast<double>(etat_a(circuit_premier_ordre(tau), repos, paliers, temps).y);
}

double second_ordre(double repos, std::span<const palier> paliers, double f0, double amortissement, double temps)
{
    return static_cast<double>(etat_a(circuit_second_ordre(f0, amortissement), repos, paliers, temps).y);
}
