#pragma once
#include <cstdint>
// One write of the latched outputs, as later runs see it: t in seconds since the model's time zero, and the outputs after the write.
struct ecriture_sorties { double t; std::uint8_t sortie; std::uint8_t lignes; };
