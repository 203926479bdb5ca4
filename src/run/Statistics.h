#pragma once

// Ion statistics on top of the ion parameters: extremes, mean and spread of a parameter over a
// range of ions, statistics groups of equal parameter value, splat (arrival-time) histograms
// with their peak figures, peak search on sampled curves, and the mean/deviation series that a
// run records at its samples.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvik {

class Messages;
class Simulation;

// Over the ions at positions first..last of an index list (store indices).
struct RmsStatistics {
    double Min = 0, Max = 0, Mean = 0, Deviation = 0;
    int Count = 0;
    bool Valid = false; // false after a reported failure; every figure is then 0
};
RmsStatistics Get_RMS_Statistics(const Simulation& sim, std::span<const std::int32_t> list,
                                 int first, int last, int code, int unit, int region,
                                 int reference);

// The figures of Get_RMS_Statistics for values already taken, in their order.
RmsStatistics RmsOf(std::span<const double> values);

struct MinMax {
    double Min = 0, Max = 0;
    bool Valid = false;
};
MinMax Get_MaxMin(const Simulation& sim, std::span<const std::int32_t> list, int first, int last,
                  int code, int unit, int region, int reference);

// One statistics group; entry 0 of a table stands for all ions.
struct TColorGroupInfo {
    double Value = 0; // the grouping parameter's value shared by the group
    std::string Name, Unit;
    int Color = 0;
    double MassDa = 0, ChargeE = 0;
    int Start = 0; // first position in GroupOrder
    int Count = 0, Flying = 0, Splatted = 0;
    // Splat statistics (SplatStatistics).
    double PeakTime = 0, PeakWidth = 0;               // µs
    double MaxDevX = 0, MaxDevY = 0, MaxDevZ = 0;     // mm, largest |p − group mean|
    double MeanTime = 0, SigmaTime = 0, SkewTime = 0; // µs; Skew: signed cube root of m3
    int RegionFlying = 0, RegionSplat = 0;
};

inline constexpr int kMaxStatGroups = 200;

struct GroupTable {
    int Parameter = 21;
    int Groups = 0; // groups 1..Groups are filled
    std::vector<TColorGroupInfo> Entries = std::vector<TColorGroupInfo>(kMaxStatGroups + 2);
};

// Groups the ions of GroupOrder (sorted by `code`) by equal value: at most 200 groups; the walk
// ends as the 200th group opens, and later ions belong to no group.
GroupTable BuildGroupTable(const Simulation& sim, int code);

inline constexpr long long kMaxHistogramSamples = 8388608;

// Number of samples of width step from tFirst to tLast (round((tLast − tFirst)/step) + 1).
// False, with a warning, for a step ≤ 0 or more samples than kMaxHistogramSamples.
bool Pop_Statistics(Messages& messages, double step, double tLast, double tFirst, int& samples);

// The time histograms of one group.
struct SplatHistogram {
    double FirstTime = 0;         // µs, the time of bin 0
    double Step = 0;              // µs
    std::vector<double> Survival; // ions not yet stopped at the start of each bin; [0] = all
    std::vector<double> Splat;    // splatted ions per bin (in the chosen region)
};

// Arrival-time statistics of group g of the table: histograms from the earliest to the latest
// current time of the group's ions, the peak at |level| % of the splat maximum and, for a
// negative level, the moments of the arrival times in the peak window; the peak figures and
// the largest position deviations go into the group's entry. region < 1: any region.
SplatHistogram SplatStatistics(const Simulation& sim, GroupTable& table, int group, int region,
                               double level, double step);

struct Peak {
    int Start = 0, End = 0; // End: the first position after the peak
    int MaxPosition = 0;
    double MaxValue = 0;
    double Area = 0, Centroid = 0, Width = 0; // Width: RMS spread about the centroid
};

// Runs of values above level·max over positions a..b, at most maxPeaks of them. Nothing when
// level ≤ 0.
std::vector<Peak> FindPeaks(std::span<const double> values, int a, int b, double level,
                            int maxPeaks = 100);

// One sample of the run's mean/deviation series over the flying ions: X, Y, Z in mm and
// Vx, Vy, Vz in m/s.
struct RmsSample {
    double Time = 0; // µs
    int Ions = 0;
    std::array<double, 6> Mean{}, Deviation{}, Min{}, Max{};
};

// The series a run records while statistics are on; the run's observer calls Sample at each
// sample, the charts read Samples().
class RmsStatisticsRecorder {
public:
    // Records one sample; needs at least two flying ions at the previous sample (and one now).
    bool Sample(const Simulation& sim);
    void Clear() { samples_.clear(); }
    const std::vector<RmsSample>& Samples() const { return samples_; }

private:
    std::vector<RmsSample> samples_;
};

} // namespace morvik
