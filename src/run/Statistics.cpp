/*
 * Computes statistics of ion parameters, reaching ions through index lists into the simulation's
 * ion store and skipping any index outside it. RmsSums holds the shifted running sums behind
 * Get_RMS_Statistics, RmsOf and the per-sample recorder, so all three give the same figures.
 * BuildGroupTable walks GroupOrder into groups of equal value, each with a start and a count.
 * SplatStatistics reads a group's slice of GroupOrder back through those fields, builds time
 * histograms sized by Pop_Statistics and writes its peak and deviation figures into that same
 * table entry. FindPeaks works on any sampled curve.
 */
#include "run/Statistics.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/Units.h"
#include "core/text/Format.h"
#include "run/IonParameters.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

// The checks shared by the range statistics; false after the warning has been shown.
bool ValidRange(const Simulation& sim, const char* routine, std::span<const std::int32_t> list,
                int first, int last, int code) {
    // The checks run in order: an empty list is reported before a bad range, and a bad range
    // before an unknown parameter code. Only the first failure is shown.
    std::string reason;
    if (list.empty())
        reason = "List of ions is empty";
    else if (last < first || first < 0 || last >= static_cast<int>(list.size()))
        reason = FormatText("Incorrect range: Nstart=%d NStop=%d", first, last);
    else if (!KnownParameter(code))
        reason = FormatText("Incorrect Ion Parameter Index=%d", code);
    else
        return true;
    sim.messages.ShowWarning(FormatText("Pause in %s()\r\n", routine) + reason);
    return false;
}

const TIon* StoreIon(const Simulation& sim, std::int32_t index) {
    const std::vector<TIon>& store = sim.IonStore();
    // An index must fit both the run's ion count and the store. Callers skip a null result, so a
    // stale index simply drops out of the statistics.
    if (index < 0 || index >= sim.run.TotalIons || static_cast<std::size_t>(index) >= store.size())
        return nullptr;
    return &store[static_cast<std::size_t>(index)];
}

// The ions of a group in GroupOrder, within the list's bounds.
std::span<const std::int32_t> GroupIons(const Simulation& sim, const TColorGroupInfo& g) {
    const auto size = static_cast<int>(sim.GroupOrder.size());
    // With 10 entries, Start 8 and Count 5 give positions 8 and 9 only; a negative Start or Count
    // clamps to 0.
    const int start = std::clamp(g.Start, 0, size);
    const int count = std::clamp(g.Count, 0, size - start);
    return std::span<const std::int32_t>(sim.GroupOrder)
        .subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

// The sums of Get_RMS_Statistics, value by value in list order. They are taken about the first
// value: the spread of times late in a run or of heavy masses would otherwise vanish in the
// cancellation of Σx² − (Σx)²/n.
class RmsSums {
public:
    void Add(double v) {
        // The first value fixes the shift and seeds Min and Max, so later comparisons never see
        // the default zeros.
        if (n_ == 0) {
            shift_ = v;
            out_.Min = out_.Max = v;
        }
        out_.Min = std::min(out_.Min, v);
        out_.Max = std::max(out_.Max, v);
        s1_ += v - shift_;
        s2_ += (v - shift_) * (v - shift_);
        ++n_;
    }
    RmsStatistics Result() const {
        RmsStatistics out = out_;
        out.Valid = true;
        out.Count = n_;
        // Fewer than two values keep Mean and Deviation at 0 but still report Count, Min and Max.
        // Valid is set even when there are no values.
        if (n_ < 2) return out;
        out.Mean = shift_ + s1_ / n_;
        // Example: 1000.1, 1000.2 and 1000.3 give shift 1000.1, s1 = 0.3 and s2 = 0.05. The mean
        // is then 1000.2, the numerator 0.05 − 0.09/3 = 0.02 and the deviation √(0.02/2) = 0.1.
        const double numerator = s2_ - s1_ * s1_ / n_;
        // Rounding can push the numerator slightly below zero, so it is clamped and the deviation
        // reads 0; the divisor n − 1 gives the sample deviation.
        out.Deviation = numerator > 0 ? std::sqrt(numerator / (n_ - 1)) : 0;
        return out;
    }

private:
    RmsStatistics out_;
    double shift_ = 0, s1_ = 0, s2_ = 0;
    int n_ = 0;
};

} // namespace

RmsStatistics Get_RMS_Statistics(const Simulation& sim, std::span<const std::int32_t> list,
                                 int first, int last, int code, int unit, int region,
                                 int reference) {
    // A failed check returns default figures with Valid false. Otherwise Count counts only the
    // indices that reached a stored ion.
    if (!ValidRange(sim, "Get_RMS_Statistics", list, first, last, code)) return {};
    RmsSums sums;
    for (int k = first; k <= last; ++k) {
        const TIon* ion = StoreIon(sim, list[static_cast<std::size_t>(k)]);
        if (ion) sums.Add(IonParameter(sim, *ion, code, unit, region, reference));
    }
    return sums.Result();
}

RmsStatistics RmsOf(std::span<const double> values) {
    RmsSums sums;
    for (double v : values)
        sums.Add(v);
    return sums.Result();
}

MinMax Get_MaxMin(const Simulation& sim, std::span<const std::int32_t> list, int first, int last,
                  int code, int unit, int region, int reference) {
    MinMax out;
    if (!ValidRange(sim, "Get_MaxMin", list, first, last, code)) return out;
    // Valid is true once the range passes, even if no index reaches an ion; Min and Max then stay
    // 0.
    out.Valid = true;
    bool any = false;
    for (int k = first; k <= last; ++k) {
        const TIon* ion = StoreIon(sim, list[static_cast<std::size_t>(k)]);
        if (!ion) continue;
        const double v = IonParameter(sim, *ion, code, unit, region, reference);
        // The first ion found seeds both bounds, whatever range position it sits at.
        out.Min = any ? std::min(out.Min, v) : v;
        out.Max = any ? std::max(out.Max, v) : v;
        any = true;
    }
    return out;
}

GroupTable BuildGroupTable(const Simulation& sim, int code) {
    GroupTable table;
    table.Parameter = code;
    // With fewer than two ions the table has no groups and entry 0 stays blank.
    const int total = std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size()));
    if (total < 2) return table;
    const std::vector<TIon>& store = sim.IonStore();

    const auto describe = [&](TColorGroupInfo& g, const TIon& ion, double value) {
        g = TColorGroupInfo{};
        g.Value = value;
        g.Name = ParameterName(code);
        g.Unit = ParameterUnit(code, 0);
        g.Color = ion.Color;
        g.MassDa = units::MassToDa(ion.Mass);
        g.ChargeE = units::ChargeToE(ion.Charge);
    };
    const auto count = [](TColorGroupInfo& g, const TIon& ion) {
        ++g.Count;
        if (ion.IonState == IonFlying) ++g.Flying;
        if (ion.IonState == IonSplat) ++g.Splatted;
    };

    TColorGroupInfo& all = table.Entries[0];
    // Entry 0 takes its description from the first stored ion and counts every stored ion below
    // total in store order, not in GroupOrder.
    describe(all, store[0], IonParameter(store[0], code));
    for (int i = 0; i < total; ++i)
        count(all, store[static_cast<std::size_t>(i)]);

    const int walk = std::min(total, static_cast<int>(sim.GroupOrder.size()));
    double previous = 0;
    for (int k = 0; k < walk; ++k) {
        const TIon* ion = StoreIon(sim, sim.GroupOrder[static_cast<std::size_t>(k)]);
        if (!ion) continue;
        const double v = IonParameter(*ion, code);
        // Only adjacent values merge, and they are compared exactly, so GroupOrder must be sorted
        // by this parameter for each value to form a single group.
        if (table.Groups > 0 && v == previous) {
            count(table.Entries[static_cast<std::size_t>(table.Groups)], *ion);
            continue;
        }
        TColorGroupInfo& g = table.Entries[static_cast<std::size_t>(++table.Groups)];
        describe(g, *ion, v);
        // Start is a position in GroupOrder, which GroupIons later uses to slice the group back
        // out.
        g.Start = k;
        count(g, *ion);
        previous = v;
        // Stopping as soon as the 200th group opens keeps Groups within kMaxStatGroups; Entries
        // has room for those groups plus entry 0.
        if (table.Groups == kMaxStatGroups) break;
    }
    return table;
}

bool Pop_Statistics(Messages& messages, double step, double tLast, double tFirst, int& samples) {
    samples = 0;
    if (!(step > 0)) {
        messages.ShowWarning("Stop in Pop_Statistics()\r\nSampling step is negative or zero!");
        return false;
    }
    // A reversed span still needs its one sample.
    const double n = std::max(1.0, std::nearbyint((tLast - tFirst) / step) + 1);
    // Written as !(n <= max) so that a NaN count, from infinite times, fails too; shown caps the
    // count so the cast stays within long long.
    if (!(n <= static_cast<double>(kMaxHistogramSamples))) {
        const long long shown =
            std::isfinite(n) && n < 9e18 ? static_cast<long long>(n) : LLONG_MAX;
        messages.ShowWarning(
            "Stop in Pop_Statistics()\r\n" +
            FormatText("Unable to plot statistics with a chosen sampling step \r\n\r\nCurrent "
                       "sampling step : %10.6f us requires %d samples,\r\nWhile maximum array "
                       "size is currently set to %d\r\n\r\nTry to increase sampling step !",
                       step, shown, kMaxHistogramSamples));
        return false;
    }
    samples = static_cast<int>(n);
    return true;
}

SplatHistogram SplatStatistics(const Simulation& sim, GroupTable& table, int group, int region,
                               double level, double step) {
    SplatHistogram h;
    if (sim.run.TotalIons <= 0 || !(step > 0)) return h;
    // Group 0 is the all-ions entry; any other group must already have been filled by
    // BuildGroupTable.
    if (group < 0 || group > table.Groups || (group > 0 && group > kMaxStatGroups)) return h;
    TColorGroupInfo& g = table.Entries[static_cast<std::size_t>(group)];
    std::vector<const TIon*> ions;
    for (std::int32_t i : GroupIons(sim, g))
        if (const TIon* ion = StoreIon(sim, i)) ions.push_back(ion);
    if (ions.empty()) return h;

    double t0 = ions[0]->State[0], t1 = t0;
    for (const TIon* ion : ions) {
        t0 = std::min(t0, ion->State[0]);
        t1 = std::max(t1, ion->State[0]);
    }
    int n = 0;
    if (!Pop_Statistics(sim.messages, step, t1, t0, n)) return h;
    h.FirstTime = t0;
    h.Step = step;
    // The arrays get one bin more than Pop_Statistics reports, and Survival one more again, since
    // Survival[k + 1] holds the count after bin k.
    std::vector<double> stopped(static_cast<std::size_t>(n) + 1, 0.0);
    h.Splat.assign(static_cast<std::size_t>(n) + 1, 0.0);
    h.Survival.assign(static_cast<std::size_t>(n) + 2, 0.0);
    const auto inRegion = [&](const TIon& ion) { return region < 1 || ion.Region == region; };
    // Times are rounded to the nearest bin and clamped to 0..n: with t0 = 0 and step 0.5, t = 10
    // falls in bin 20.
    const auto binOf = [&](double t) {
        return static_cast<std::size_t>(
            std::clamp(std::nearbyint((t - t0) / step), 0.0, static_cast<double>(n)));
    };
    g.RegionFlying = g.RegionSplat = 0;
    for (const TIon* ion : ions) {
        const std::size_t bin = binOf(ion->State[0]);
        // Any state other than flying counts as stopped for the survival curve, whatever the
        // region; the splat histogram counts only splatted ions in the region.
        if (ion->IonState != IonFlying) ++stopped[bin];
        if (ion->IonState == IonSplat && inRegion(*ion)) {
            ++h.Splat[bin];
            ++g.RegionSplat;
        }
        if (ion->IonState == IonFlying && inRegion(*ion)) ++g.RegionFlying;
    }
    h.Survival[0] = static_cast<double>(ions.size());
    for (std::size_t k = 0; k < stopped.size(); ++k)
        h.Survival[k + 1] = h.Survival[k] - stopped[k];

    g.PeakTime = g.PeakWidth = g.MeanTime = g.SigmaTime = g.SkewTime = 0;
    const auto top = std::max_element(h.Splat.begin(), h.Splat.end());
    // level is a percentage here: level 50 with a top of 10 ions sets the threshold at 5. An
    // all-zero histogram gives threshold 0, no bin exceeds it, and the peak figures stay 0.
    const double threshold = std::fabs(level) / 100.0 * *top;
    int left = -1, right = -1;
    // left and right are the first and last bins above the threshold, even when bins in between
    // dip below it.
    for (int k = 0; k <= n; ++k)
        if (h.Splat[static_cast<std::size_t>(k)] > threshold) {
            if (left < 0) left = k;
            right = k;
        }
    if (left >= 0) {
        // The peak time is at the first bin holding the maximum; the width spans left to right, so
        // bins 3 to 7 give 4 steps.
        g.PeakTime = t0 + static_cast<double>(top - h.Splat.begin()) * step;
        g.PeakWidth = (right - left) * step;
        if (level < 0) {
            const double from = t0 + left * step, to = t0 + right * step;
            double s1 = 0, s2 = 0;
            int m = 0;
            for (const TIon* ion : ions) {
                const double t = ion->State[0];
                if (ion->IonState != IonSplat || !inRegion(*ion) || t < from || t > to) continue;
                // Times are summed relative to the window start to keep precision for late
                // arrivals.
                s1 += t - from;
                s2 += (t - from) * (t - from);
                ++m;
            }
            if (m > 0) {
                const double mean = s1 / m;
                g.MeanTime = from + mean;
                // Sigma divides by m, the population form. The third moment needs the mean, hence
                // the second pass, and cbrt keeps its sign.
                g.SigmaTime = std::sqrt(std::max(0.0, s2 / m - mean * mean));
                double s3 = 0;
                for (const TIon* ion : ions) {
                    const double t = ion->State[0];
                    if (ion->IonState != IonSplat || !inRegion(*ion) || t < from || t > to)
                        continue;
                    const double d = t - g.MeanTime;
                    s3 += d * d * d;
                }
                g.SkewTime = std::cbrt(s3 / m);
            }
        }
    }

    std::array<double, 3> mean{};
    for (const TIon* ion : ions)
        for (int c = 0; c < 3; ++c)
            mean[static_cast<std::size_t>(c)] += ion->State[static_cast<std::size_t>(c + 1)];
    for (double& m : mean)
        m /= static_cast<double>(ions.size());
    std::array<double, 3> dev{};
    for (const TIon* ion : ions)
        for (std::size_t c = 0; c < 3; ++c)
            dev[c] = std::max(dev[c], std::fabs(ion->State[c + 1] - mean[c]));
    g.MaxDevX = dev[0];
    g.MaxDevY = dev[1];
    g.MaxDevZ = dev[2];
    return h;
}

std::vector<Peak> FindPeaks(std::span<const double> values, int a, int b, double level,
                            int maxPeaks) {
    std::vector<Peak> peaks;
    if (!(level > 0) || values.empty()) return peaks;
    a = std::max(a, 0);
    b = std::min(b, static_cast<int>(values.size()) - 1);
    if (a > b) return peaks;
    const auto y = [&](int i) { return values[static_cast<std::size_t>(i)]; };
    double top = y(a);
    for (int i = a; i <= b; ++i)
        top = std::max(top, y(i));
    // Unlike SplatStatistics, level is a fraction of the maximum here. Example: values 0, 2, 4, 2,
    // 0 with level 0.5 give threshold 2. Only position 2 exceeds it, so there is one peak with
    // Start 2, End 3, Area 4, Centroid 2 and Width 0.
    const double threshold = level * top;
    int k = a;
    while (k <= b && static_cast<int>(peaks.size()) < maxPeaks) {
        if (!(y(k) > threshold)) {
            ++k;
            continue;
        }
        Peak p;
        p.Start = p.MaxPosition = k;
        p.MaxValue = y(k);
        while (k <= b && y(k) > threshold) {
            if (y(k) > p.MaxValue) {
                p.MaxValue = y(k);
                p.MaxPosition = k;
            }
            ++k;
        }
        // The run itself: the position after it is already below the threshold, or past b.
        p.End = k;
        double area = 0, moment = 0;
        for (int i = p.Start; i < p.End; ++i) {
            area += y(i);
            moment += y(i) * i;
        }
        p.Area = area;
        // A run whose values sum to zero, possible only with a negative threshold, takes its
        // centroid at the maximum and keeps Width 0.
        if (area != 0) {
            p.Centroid = moment / area;
            double spread = 0;
            for (int i = p.Start; i < p.End; ++i)
                spread += y(i) * (i - p.Centroid) * (i - p.Centroid);
            p.Width = std::sqrt(std::max(0.0, spread / area));
        } else {
            p.Centroid = p.MaxPosition;
        }
        peaks.push_back(p);
    }
    return peaks;
}

bool RmsStatisticsRecorder::Sample(const Simulation& sim) {
    // With FlyingAtSample below 2 or no flying ions, nothing is recorded and Sample returns false.
    if (sim.run.FlyingAtSample < 2 || sim.run.FlyingIons < 1) return false;
    // The first FlyingIons entries of ActiveList are taken as the flying ions, clipped to the
    // list's size.
    const int last = std::min(sim.run.FlyingIons, static_cast<int>(sim.ActiveList.size())) - 1;
    if (last < 0) return false;
    RmsSample s;
    s.Time = sim.run.SimTime;
    // Positions in mm, velocities in m/s, as the charts show them; Get_RMS_Statistics of each,
    // in one pass that takes each ion's frame once.
    constexpr int kCodes[6] = {1, 2, 3, 4, 5, 6}, kUnits[6] = {0, 0, 0, 1, 1, 1};
    RmsSums sums[6];
    for (int k = 0; k <= last; ++k) {
        const TIon* ion = StoreIon(sim, sim.ActiveList[static_cast<std::size_t>(k)]);
        if (!ion) continue;
        double v[6];
        // One call fetches all six figures of the ion, and each of the six sums then takes its
        // figure in list order.
        IonParameters(sim, *ion, kCodes, kUnits, 6, 0, 0, v);
        for (int c = 0; c < 6; ++c)
            sums[c].Add(v[c]);
    }
    for (int c = 0; c < 6; ++c) {
        const RmsStatistics r = sums[c].Result();
        const auto k = static_cast<std::size_t>(c);
        s.Mean[k] = r.Mean;
        s.Deviation[k] = r.Deviation;
        s.Min[k] = r.Min;
        s.Max[k] = r.Max;
        // Every ion adds to all six sums, so each Result carries the same Count.
        s.Ions = r.Count;
    }
    samples_.push_back(s);
    return true;
}

} // namespace morvik
