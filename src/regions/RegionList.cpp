#include "regions/RegionList.h"

#include <algorithm>

#include "core/text/Format.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "regions/ImageRegions.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

void CheckPriorities(Simulation& sim) {
    const int count = sim.Regions.Count();
    for (int i = 1; i <= count; ++i) {
        TARegion& r = sim.Regions[i];
        if (r.Order > count) {
            sim.messages.ShowRepair(FormatText(
                "Priorirty index for a Region #%d:\"%s\" is invalid\r\nPriority index %d is "
                "bigger than the total number of regions %d.\r\nTo preserve consistency of "
                "simulation priority index will be set to %d",
                i, r.Title, r.Order, count, count));
            r.Order = count;
        }
        if (r.Order <= 0) {
            sim.messages.ShowRepair(FormatText(
                "Priorirty index for a Region #%d:\"%s\" is invalid\r\nPriority index %d is less "
                "or equal to zero.\r\nTo preserve consistency of simulation priority index will "
                "be set to %d",
                i, r.Title, r.Order, count));
            r.Order = count;
        }
    }
    sim.PriorityMap.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int j = 1; j <= count; ++j)
        sim.PriorityMap[sim.Regions[j].Order] = j;
    for (int k = 1; k <= count; ++k) {
        bool mapped = false;
        for (int p = 1; p <= count && !mapped; ++p)
            mapped = sim.PriorityMap[p] == k;
        if (mapped) continue;
        int free = 0;
        for (int p = count; p >= 1 && free == 0; --p)
            if (sim.PriorityMap[p] == 0) free = p;
        TARegion& r = sim.Regions[k];
        sim.messages.ShowRepair(FormatText("Region #%d:\"%s\" overlaps with some other region.\r\n"
                                           "To preserve consistency of simulation priority index "
                                           "will be set to %d.",
                                           k, r.Title, free));
        r.Order = free;
        sim.PriorityMap[free] = k;
    }
}

bool RegionsOverlap(const TARegion& a, const TARegion& b) {
    for (int i = 0; i < 8; ++i)
        if (b.InBox(b.ToLocal(a.Corners[i])) || a.InBox(a.ToLocal(b.Corners[i]))) return true;
    return false;
}

void BuildRegionHierarchy(Simulation& sim) {
    const int count = sim.Regions.Count();
    sim.Regions[0].Prepare();
    CheckPriorities(sim);
    sim.AnyRotated = false;
    for (int i = 0; i <= count; ++i) {
        sim.Regions[i].Prepare();
        sim.AnyRotated |= sim.Regions[i].Rot.Rotated;
    }
    for (int i = 1; i <= count; ++i) {
        TARegion& r = sim.Regions[i];
        r.OverlapList.clear();
        for (int j = 1; j <= count; ++j)
            if (sim.Regions[j].Order < r.Order && RegionsOverlap(r, sim.Regions[j]))
                r.OverlapList.push_back(j);
        r.OverlapList.push_back(i);
    }
    TARegion& bench = sim.Regions[0];
    bench.OverlapList.clear();
    for (int p = 1; p <= count; ++p)
        bench.OverlapList.push_back(sim.PriorityMap[p]);
    bench.OverlapList.push_back(0);
    bench.SetOrigin(0, 0, 0);
}

bool FindRegion(Simulation& sim, int hint, const Vec3& p, RegionProbe& probe, int& slot) {
    const TARegion& start = sim.Regions.Resolve(hint);
    if (start.OverlapList.empty()) {
        // Before the hierarchy is built a region only knows itself.
        slot = sim.Regions.Valid(hint) ? hint : 0;
        return start.Enabled && start.Contains(p, probe);
    }
    for (int candidate : start.OverlapList) {
        slot = candidate;
        const TARegion& r = sim.Regions[candidate];
        if (r.Enabled && r.Contains(p, probe)) return true;
    }
    return false;
}

void ComputeWorkBenchBox(Simulation& sim) {
    TARegion& bench = sim.Regions[0];
    double lo[3] = {1.7e307, 1.7e307, 1.7e307}, hi[3] = {-1.7e307, -1.7e307, -1.7e307};
    for (int i = 1; i <= sim.Regions.Count(); ++i)
        for (int c = 0; c < 8; ++c) {
            const Vec3& q = sim.Regions[i].Corners[c];
            const double v[3] = {q.x, q.y, q.z};
            for (int a = 0; a < 3; ++a) {
                if (v[a] > hi[a]) hi[a] = v[a];
                if (v[a] < lo[a]) lo[a] = v[a];
            }
        }
    bench.SetBox(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
}

namespace {

template <class Kind> std::unique_ptr<TARegion> MakeRegion() {
    return std::make_unique<Kind>();
}

constexpr RegionKindInfo kRegionKinds[] = {
    {FieldFileKind::None, &MakeRegion<TBoxRegion>},
    {FieldFileKind::PACyl, &MakeRegion<TImageCYL>},
    {FieldFileKind::PApla2D, &MakeRegion<TImage2D>},
    {FieldFileKind::PApla3D, &MakeRegion<TImage3D>},
};

} // namespace

std::span<const RegionKindInfo> RegionKinds() {
    return kRegionKinds;
}

int AddRegion(Simulation& sim, const std::filesystem::path& file) {
    // The file's kind picks a grid-image region; anything else is a box.
    std::unique_ptr<TARegion> region;
    if (!file.empty()) {
        const FieldFileKind kind =
            DetectFieldKind(sim, file.parent_path(), file.filename().string());
        for (const RegionKindInfo& row : RegionKinds())
            if (row.fileKind == kind) region = row.create();
    }
    if (!region) region = std::make_unique<TBoxRegion>();
    const int slot = sim.Regions.Add(std::move(region));
    TARegion& r = sim.Regions[slot];
    if (!file.empty()) r.FileName = file.filename().string();
    if (auto* image = dynamic_cast<TImageRegion*>(&r)) {
        image->LoadImage(sim, file);
        if (auto* flat = dynamic_cast<TImage2D*>(image))
            flat->SetLz(2.0 * std::max(flat->Nx, flat->Ny));
    }
    sim.PriorityMap.resize(static_cast<std::size_t>(slot) + 1, 0);
    sim.PriorityMap[slot] = slot;
    r.Order = slot;
    r.Color = 0x000000;
    r.Prepare();
    return slot;
}

void ClearRegions(Simulation& sim) {
    sim.Regions.Clear();
    sim.Regions[0].Fields.clear();
    sim.Regions[0].Selected.clear();
    sim.Regions[0].PressureField = sim.Regions[0].VelocityField = sim.Regions[0].TemperatureField =
        0;
    sim.PriorityMap.assign(1, 0);
    sim.Fields.Clear();
}

void SelectFieldInRegion(Simulation& sim, int region, int fieldIndex) {
    for (int i = 0; i <= sim.Regions.Count(); ++i)
        sim.Regions[i].Selected.clear();
    if (TARegion* r = sim.Regions.At(region)) r->SelectField(fieldIndex);
}

void SelectSignalFields(Simulation& sim, int signal) {
    if (sim.Regions.Count() < 1 || sim.Signals.Count() < 1) return;
    for (int i = 0; i <= sim.Regions.Count(); ++i)
        sim.Regions[i].SelectFieldsOfSignal(sim, signal);
}

std::string RegionTitleOfField(const Simulation& sim, int f) {
    for (int r = 0; r <= sim.Regions.Count(); ++r) {
        const TARegion& region = sim.Regions[r];
        if (std::find(region.Fields.begin(), region.Fields.end(), f) != region.Fields.end())
            return region.Title;
    }
    // A field that no region holds is named without a region rather than with a wrong one.
    return "";
}

} // namespace morvik
