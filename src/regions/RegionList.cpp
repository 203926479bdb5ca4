/*
 * Checks and repairs region priorities, builds the lookup lists that find which region holds a
 * point, and adds, clears and queries regions. CheckPriorities first makes every Order a distinct
 * value in 1..count and fills priorityMap; BuildOverlapLists then gives each region the
 * overlapping regions that outrank it, and BuildRegionHierarchy gives region 0, the work bench,
 * every slot in priority order. FindRegion walks these lists, so it needs them to be rebuilt after
 * regions or their Orders change. AddRegion keeps priorityMap in step by giving each new region
 * the next free priority.
 */
#include "regions/RegionList.h"

#include <algorithm>
#include <cmath>

#include "core/Messages.h"
#include "core/text/Format.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "regions/ImageRegions.h"
#include "regions/Region.h"
#include "regions/RegionStores.h"
#include "signals/Signal.h"

namespace morvik {

// Runs in two passes: out-of-range Orders are clamped to count first, so the map below can be
// indexed by Order without going out of bounds.
void CheckPriorities(const RegionStore& store) {
    const int count = store.regions.Count();
    for (int i = 1; i <= count; ++i) {
        TARegion& r = store.regions[i];
        if (r.Order > count) {
            store.messages.ShowRepair(FormatText(
                "Priorirty index for a Region #%d:\"%s\" is invalid\r\nPriority index %d is "
                "bigger than the total number of regions %d.\r\nTo preserve consistency of "
                "simulation priority index will be set to %d",
                i, r.Title, r.Order, count, count));
            r.Order = count;
        }
        if (r.Order <= 0) {
            store.messages.ShowRepair(FormatText(
                "Priorirty index for a Region #%d:\"%s\" is invalid\r\nPriority index %d is less "
                "or equal to zero.\r\nTo preserve consistency of simulation priority index will "
                "be set to %d",
                i, r.Title, r.Order, count));
            r.Order = count;
        }
    }
    // Entry 0 stays unused because Orders start at 1. When two slots share an Order, the later
    // slot overwrites the earlier one, so the later slot keeps that priority.
    store.priorityMap.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int j = 1; j <= count; ++j)
        store.priorityMap[store.regions[j].Order] = j;
    // Free priorities are handed out from the top down, so one falling cursor finds them all:
    // linear in the number of regions.
    int free = count;
    // Example with Orders 1, 1, 5: the 5 becomes 3, and the map gives priority 1 to slot 2 and
    // priority 3 to slot 3. Slot 1 then finds map[1] is 2, the cursor steps down from 3 to 2, and
    // slot 1 gets Order 2.
    for (int k = 1; k <= count; ++k) {
        TARegion& r = store.regions[k];
        if (store.priorityMap[r.Order] == k) continue;
        // The cursor only passes entries that are already taken, and it fills the entry it stops
        // at, so it never has to move back up.
        while (free >= 1 && store.priorityMap[free] != 0)
            --free;
        store.messages.ShowRepair(
            FormatText("Region #%d:\"%s\" overlaps with some other region.\r\n"
                       "To preserve consistency of simulation priority index "
                       "will be set to %d.",
                       k, r.Title, free));
        r.Order = free;
        store.priorityMap[free] = k;
    }
}

bool RegionsOverlap(const TARegion& a, const TARegion& b) {
    // Each corner is taken into the other box's own frame before InBox, so rotated boxes are
    // tested in their own axes.
    for (int i = 0; i < 8; ++i)
        if (b.InBox(b.ToLocal(a.Corners[i])) || a.InBox(a.ToLocal(b.Corners[i]))) return true;
    return false;
}

namespace {

struct Extent {
    double lo[3], hi[3];
};

Extent ExtentOf(const TARegion& r) {
    // Starts each axis at the opposite extreme, so the first corner sets both bounds.
    Extent e{{1.7e308, 1.7e308, 1.7e308}, {-1.7e308, -1.7e308, -1.7e308}};
    for (int c = 0; c < 8; ++c) {
        const double v[3] = {r.Corners[c].x, r.Corners[c].y, r.Corners[c].z};
        for (int a = 0; a < 3; ++a) {
            e.lo[a] = std::min(e.lo[a], v[a]);
            e.hi[a] = std::max(e.hi[a], v[a]);
        }
    }
    // Corners on a shared face must still be found overlapping after rounding.
    for (int a = 0; a < 3; ++a) {
        // The pad grows with the size of the coordinates. Example: lo 0 and hi 10 give a pad of
        // 1.1e-8 on each side.
        const double pad = 1e-9 * (1 + std::fabs(e.lo[a]) + std::fabs(e.hi[a]));
        e.lo[a] -= pad;
        e.hi[a] += pad;
    }
    return e;
}

// Each region's higher-priority neighbours, in slot order, then itself. Only regions whose
// bounding boxes meet can overlap, so a sweep along x over the boxes sorted by their lower x
// tests the pairs that are near; models of many separate regions take n log n, not n².
void BuildOverlapLists(const RegionStore& store) {
    const int count = store.regions.Count();
    std::vector<Extent> extent(static_cast<std::size_t>(count) + 1);
    std::vector<int> byX;
    byX.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        extent[static_cast<std::size_t>(i)] = ExtentOf(store.regions[i]);
        byX.push_back(i);
        store.regions[i].OverlapList.clear();
    }
    // Sorting by lower x is what allows the early break below: every later box starts at least as
    // far along x.
    std::sort(byX.begin(), byX.end(), [&](int a, int b) {
        return extent[static_cast<std::size_t>(a)].lo[0] <
               extent[static_cast<std::size_t>(b)].lo[0];
    });
    long long near = 0;
    for (std::size_t m = 0; m < byX.size(); ++m) {
        const int i = byX[m];
        const Extent& a = extent[static_cast<std::size_t>(i)];
        for (std::size_t n = m + 1; n < byX.size(); ++n) {
            const int j = byX[n];
            const Extent& b = extent[static_cast<std::size_t>(j)];
            // No later box in byX can meet box a along x either, so the inner loop ends here.
            if (b.lo[0] > a.hi[0]) break;
            if (b.lo[1] > a.hi[1] || a.lo[1] > b.hi[1] || b.lo[2] > a.hi[2] || a.lo[2] > b.hi[2])
                continue;
            // Counts pairs whose bounding boxes meet, not pairs that truly overlap.
            if (++near > kMaxNearRegionPairs) {
                store.messages.ShowError(FormatText(
                    "STOP in BuildRegionHierarchy()\r\nThe %d regions lie on each other in more "
                    "than %d pairs; Morvik cannot tell their priorities apart in reasonable "
                    "time.\r\nMerge regions that share the same space.",
                    count, kMaxNearRegionPairs));
                // On this error each list holds only its own region, so FindRegion can still run
                // but sees no neighbours.
                for (int k = 1; k <= count; ++k)
                    store.regions[k].OverlapList.assign(1, k);
                return;
            }
            TARegion& ri = store.regions[i];
            TARegion& rj = store.regions[j];
            if (!RegionsOverlap(ri, rj)) continue;
            // A smaller Order outranks a larger one. Example: slot 1 with Order 2 overlapping slot
            // 2 with Order 1 gives slot 1 the list {2, 1} and slot 2 the list {2}.
            if (rj.Order < ri.Order) ri.OverlapList.push_back(j);
            if (ri.Order < rj.Order) rj.OverlapList.push_back(i);
        }
    }
    for (int i = 1; i <= count; ++i) {
        std::vector<int>& list = store.regions[i].OverlapList;
        // After the sort, the region itself goes last, so FindRegion tries every neighbour that
        // outranks it before accepting it.
        std::sort(list.begin(), list.end());
        list.push_back(i);
    }
}

} // namespace

void BuildRegionHierarchy(const RegionStore& store) {
    const int count = store.regions.Count();
    // The bench is prepared before the priority check and again with the others in the loop below.
    store.regions[0].Prepare();
    CheckPriorities(store);
    store.anyRotated = false;
    for (int i = 0; i <= count; ++i) {
        store.regions[i].Prepare();
        store.anyRotated |= store.regions[i].Rot.Rotated;
    }
    BuildOverlapLists(store);
    // With hint 0, FindRegion tries every region from the highest priority down and falls back to
    // the bench itself.
    TARegion& bench = store.regions[0];
    bench.OverlapList.clear();
    for (int p = 1; p <= count; ++p)
        bench.OverlapList.push_back(store.priorityMap[p]);
    bench.OverlapList.push_back(0);
    bench.SetOrigin(0, 0, 0);
}

bool FindRegion(const ModelList<TARegion>& regions, int hint, const Vec3& p, RegionProbe& probe,
                int& slot) {
    const TARegion& start = regions.Resolve(hint);
    // An empty list belongs to a hierarchy that has not been built yet.
    if (start.OverlapList.empty()) {
        // Before the hierarchy is built a region only knows itself.
        slot = regions.Valid(hint) ? hint : 0;
        return start.Enabled && start.Contains(p, probe);
    }
    // The first enabled candidate that contains the point wins. On failure, slot is left as the
    // last candidate tried.
    for (int candidate : start.OverlapList) {
        slot = candidate;
        const TARegion& r = regions[candidate];
        if (r.Enabled && r.Contains(p, probe)) return true;
    }
    return false;
}

void ComputeWorkBenchBox(const RegionStore& store) {
    ModelList<TARegion>& regions = store.regions;
    TARegion& bench = regions[0];
    // With no regions, the bounds keep these starting values and lo lies above hi.
    double lo[3] = {1.7e307, 1.7e307, 1.7e307}, hi[3] = {-1.7e307, -1.7e307, -1.7e307};
    for (int i = 1; i <= regions.Count(); ++i)
        for (int c = 0; c < 8; ++c) {
            const Vec3& q = regions[i].Corners[c];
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

// Each code rule is matched against the kind returned by DetectFieldKind. A None kind, or a kind
// with no row, ends with a box.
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

int AddRegion(const RegionStore& store, const std::filesystem::path& file) {
    // The file's kind picks a grid-image region; anything else is a box.
    std::unique_ptr<TARegion> region;
    if (!file.empty()) {
        const FieldFileKind kind =
            DetectFieldKind(store.messages, file.parent_path(), file.filename().string());
        // There is no break in this loop, so if several rows match, the last one decides.
        for (const RegionKindInfo& row : RegionKinds())
            if (row.fileKind == kind) region = row.create();
    }
    if (!region) region = std::make_unique<TBoxRegion>();
    const int slot = store.regions.Add(std::move(region));
    TARegion& r = store.regions[slot];
    if (!file.empty()) r.FileName = file.filename().string();
    if (auto* image = dynamic_cast<TImageRegion*>(&r)) {
        image->LoadImage(store, file);
        if (auto* flat = dynamic_cast<TImage2D*>(image))
            flat->SetLz(2.0 * std::max(flat->Nx, flat->Ny));
    }
    // The new slot takes the next priority after every existing one, which makes it the lowest.
    store.priorityMap.resize(static_cast<std::size_t>(slot) + 1, 0);
    store.priorityMap[slot] = slot;
    r.Order = slot;
    r.Color = 0x000000;
    r.Prepare();
    return slot;
}

void ClearRegions(const RegionStore& store) {
    store.regions.Clear();
    // Region 0 is used after Clear and is reset here rather than removed: its fields, selection
    // and field indices are emptied.
    store.regions[0].Fields.clear();
    store.regions[0].Selected.clear();
    store.regions[0].PressureField = store.regions[0].VelocityField =
        store.regions[0].TemperatureField = 0;
    // The map returns to its single unused entry 0, matching zero regions.
    store.priorityMap.assign(1, 0);
    store.fields.fields.Clear();
}

void SelectFieldInRegion(ModelList<TARegion>& regions, int region, int fieldIndex) {
    // Clears the selection in every slot, the bench included, so only the region asked for ends up
    // with a selection.
    for (int i = 0; i <= regions.Count(); ++i)
        regions[i].Selected.clear();
    if (TARegion* r = regions.At(region)) r->SelectField(fieldIndex);
}

void SelectSignalFields(ModelList<TARegion>& regions, const RegionFields& model, int signal) {
    // Does nothing when there are no regions or the signal table is empty.
    if (regions.Count() < 1 || model.signalContext.table.Count() < 1) return;
    for (int i = 0; i <= regions.Count(); ++i)
        regions[i].SelectFieldsOfSignal(model.fields, signal);
}

std::string RegionTitleOfField(const ModelList<TARegion>& regions, int f) {
    // Searches from the bench upward, and the first region in slot order that lists f gives the
    // title.
    for (int r = 0; r <= regions.Count(); ++r) {
        const TARegion& region = regions[r];
        if (std::find(region.Fields.begin(), region.Fields.end(), f) != region.Fields.end())
            return region.Title;
    }
    // A field that no region holds is named without a region rather than with a wrong one.
    return "";
}

} // namespace morvik
