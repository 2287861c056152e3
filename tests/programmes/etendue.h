#pragma once

#include <algorithm>
#include <functional>
#include <utility>

// The range of f over [a, b], sampled at `pas` steps: a reading taken
// between two instants must lie within it.
inline std::pair<double, double> etendue(const std::function<double(double)> &f, double a, double b, int pas)
{
    double bas = f(a), haut = bas;
    for (int k = 1; k <= pas; ++k) {
        double v = f(a + (b - a) * k / pas);
        bas = std::min(bas, v);
        haut = std::max(haut, v);
    }
    return {bas, haut};
}
