#pragma once

#include <string>

#include <filesystem>
#include <memory>
#include <span>

#include "core/Vec3.h"
#include "fields/FieldRegistry.h"
#include "regions/Region.h"

namespace morvik {

struct RegionFields;
struct RegionStore;

// Repairs Order values that are out of range or shared, with a message for each repair, and
// rebuilds PriorityMap.
void CheckPriorities(const RegionStore& store);

// True when a corner of one box lies inside the other. Only corners are tested: two boxes that
// cross without a corner inside the other do not overlap.
bool RegionsOverlap(const TARegion& a, const TARegion& b);

// Pairs of regions whose bounding boxes meet that the hierarchy examines. Beyond it (thousands
// of regions stacked on the same space) the lists would take gigabytes and minutes: an error.
inline constexpr long long kMaxNearRegionPairs = 1LL << 22;

// Prepares every region and builds the candidate lists used by FindRegion: n log n for regions
// that are apart, an error past kMaxNearRegionPairs near pairs.
void BuildRegionHierarchy(const RegionStore& store);

// The region holding a work-bench point, starting from the candidates of `hint` (0: the whole
// bench in priority order). `slot` receives the region found, or the last candidate tried.
bool FindRegion(const ModelList<TARegion>& regions, int hint, const Vec3& p, RegionProbe& probe,
                int& slot);

// Region 0's box becomes the axis-aligned hull of the corners of all regions.
void ComputeWorkBenchBox(const RegionStore& store);

// One row of the region kind table: the kind of data file a region is made of (None for the
// box, which needs no file) and its factory. AddRegion reads it.
struct RegionKindInfo {
    FieldFileKind fileKind;
    std::unique_ptr<TARegion> (*create)();
};
std::span<const RegionKindInfo> RegionKinds();

// Appends a region of the kind the file implies (a box for anything that is not an image) with
// the lowest priority and returns its slot.
int AddRegion(const RegionStore& store, const std::filesystem::path& file);

// Frees regions 1..count and the fields they used.
void ClearRegions(const RegionStore& store);

void SelectFieldInRegion(ModelList<TARegion>& regions, int region, int fieldIndex);
void SelectSignalFields(ModelList<TARegion>& regions, const RegionFields& model, int signal);

// The title of the region that holds field slot f, for messages about that field.
std::string RegionTitleOfField(const ModelList<TARegion>& regions, int f);

} // namespace morvik
