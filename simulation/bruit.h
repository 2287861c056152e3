#pragma once

// A standard normal draw that depends only on the seed and the millisecond,
// so that two runs, or two reads in one millisecond, agree.
double gauss(double graine, double temps);
