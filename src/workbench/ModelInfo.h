#pragma once

// The listing of a model that `morvik-cli info` prints and Python's print(model) shows: regions
// with their fields, signals, groups, cross sections and the settings, one line each.

#include <string>

namespace morvik {

class Simulation;

// Every line ends with "\n".
std::string ModelInfoText(const Simulation& sim);

} // namespace morvik
