#pragma once

namespace morvik {

class Simulation;
struct TIon;

// Rebuilds the ion store from the enabled groups, in slot order. Ions that would not fit the
// memory budget are refused with an error and leave the store empty.
void Generate_All_Ions(Simulation& sim);

// Full region lookup for the ion's position. True when the ion is in a region and not on an
// electrode point (then it flies); an electrode point makes it splat, no region makes it lost.
bool LocateIon(Simulation& sim, TIon& ion);

// Locates every ion of the store and puts the flying ones at the front of ActiveList.
void LocateAllIons(Simulation& sim);

// GroupOrder sorted by the grouping parameter (mass, charge, m/z or colour).
void SortGroupOrder(Simulation& sim);

// The value of the statistics grouping parameter of an ion: 21 mass (Da), 22 charge (e),
// 23 m/z (Th), 24 colour.
double GroupingValue(const TIon& ion, int parameter);

// The reset behind "Reset Simulation" and every scan or optimisation start.
void ResetSimulation(Simulation& sim);

// Compacts the store to the ions that are neither lost nor splat.
void RemoveSplatIons(Simulation& sim);

} // namespace morvik
