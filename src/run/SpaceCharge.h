#pragma once

// Space charge: the Coulomb field of the flying ions on each other, summed directly over pairs
// or through a Barnes–Hut octree, and the potential of the ion cloud for the views.
//
// Units: positions in mm, charges in C, fields in V/mm, potentials in V. An ion enters the sums
// with Q = Charge·ChargeFactor, and the field written to it is scaled by its own ChargeFactor,
// so that the force between two ions is symmetric in their weights.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Vec3.h"
#include "run/SpaceChargeLanes.h"

namespace morvik {

class WorkPool;

class Simulation;

namespace spacecharge {
// k = 1/(4π·ε0) such that k·q/r² with q in C and r in mm gives V/mm.
inline constexpr double CoulombConstant = 8.987551788e12;
inline constexpr double DefaultMinDistance = 1e-18; // mm
// Below this depth a leaf that is hit again is split; at it, the particles share the leaf. Two
// ions at one point would otherwise split the leaf for ever.
inline constexpr int MaxTreeDepth = 60;
} // namespace spacecharge

// A Barnes–Hut octree over a set of point charges. Built once per step; the field and the
// potential are then evaluated per point without allocation and without changing the tree, so
// any number of threads may evaluate at once.
//
// The root is the bounding cube of the particles; a node whose particles are not all at one
// point is split into octants about its split point (a child's size is half its parent's, its
// split point its parent's moved by that size along each axis), down to MaxTreeDepth, where
// the particles share a leaf. The tree is built by sorting the particles into octants level by
// level; its nodes' sums are taken in the order that inserting the particles one by one, in
// their given order, would make (children in the order of their first particle, last first;
// the particles of a leaf last first), so centres and charges do not depend on the method.
class ChargeTree {
public:
    // Builds the tree over the particles (positions in mm, charges Q in C). The arrays are
    // copied; particle numbers below are indices into them. With a pool and `use` > 1, the
    // subtrees below the top levels are built by the first `use` of its threads; the tree is the
    // same to the bit (nodes, their order, groups and sums).
    void Build(std::span<const Vec3> positions, std::span<const double> charges,
               WorkPool* pool = nullptr, int use = 1);

    // Σ Q·d/|d|³ over the particles (no Coulomb constant) at p, skipping particle `self`
    // (-1: none) and particles at distance 0. A node is opened when s² ≥ θ²·|d|² (θ² given),
    // with d measured from its centre of charge.
    Vec3 Field(const Vec3& p, std::int32_t self, double theta2) const;

    // Σ Q/|d| at p with the same opening test; distances below rmin count as rmin.
    double Potential(const Vec3& p, double theta2, double rmin) const;

    // The field at every particle, evaluated per group of neighbouring particles: the particles
    // of a subtree of at most kGroupSize of them (or of one leaf) walk the tree together. A node
    // is summed as its centre of charge only when the opening test fails for the point of the
    // group's bounding box nearest to it, so for every particle of the group; subtrees of at most
    // kBucketSize particles that stay open are summed particle by particle; a leaf outside the
    // group's box passes the test like any node (its term is then exact), and the group's own
    // subtree never does. Each particle thus gets every term that Field would sum exactly and,
    // of the rest, only nodes that pass its own test or are summed exactly, and the result does
    // not depend on how the groups are shared between threads. The accepted nodes, whose terms
    // carry the method's error of about a per cent anyway, are summed in single precision (relative
    // rounding near 1e-7, and 1/r from Newton steps to 5e-6) unless they lie within a hundredth of
    // the box's diagonal of it; the particles in double precision; both across vector lanes in a
    // layout that does not depend on the processor's vector width (run/SpaceChargeLanes.h).
    static constexpr std::int32_t kGroupSize = 128;
    static constexpr std::int32_t kBucketSize = 1;
    // The sources gathered for one group, kept by each thread between groups.
    struct GroupScratch {
        std::vector<double> x, y, z, q;    // particles (and very near nodes) summed one by one
        std::vector<float> mx, my, mz, mq; // accepted nodes, relative to the group's centre
        std::vector<double> ex, ey, ez;    // the sums over the first list, per particle
        std::vector<float> tx, ty, tz, fx, fy, fz; // the particles relative to the centre, sums
        std::vector<Vec3> fields;
    };
    std::size_t Groups() const { return groups_.size(); }
    // The field (as Field gives it) at the particles of group g, in `scratch.fields`, and
    // their particle numbers in `particles`.
    void GroupField(std::size_t g, double theta2, GroupScratch& scratch,
                    std::span<const std::int32_t>& particles) const;
    // GroupField for `count` (1 or 2) groups at once, each with its own scratch: the same fields,
    // the walks interleaved.
    void GroupFields(const std::size_t* g, int count, double theta2, GroupScratch* const* scratch,
                     std::span<const std::int32_t>* particles) const;

    // The particles in depth-first leaf order (children in octant order, the particles of a
    // leaf last first): neighbours in space are neighbours here.
    const std::vector<std::int32_t>& Order() const { return order_; }

    std::size_t NodeCount() const { return used_; }
    std::size_t Particles() const { return order_.size(); }

private:
    // A node; the children of a node are consecutive, in octant order.
    struct Node {
        double x, y, z, charge; // centre of charge (a leaf of one: its particle) and ΣQ
        double size2;           // Size²; 0 for a leaf, which the one-point walks never take as
                                // one charge and the groups' walk takes wherever it passes
        std::int32_t child;     // the first child
        std::int32_t children;  // 0 for a leaf
        std::int32_t first;     // the subtree's particles in the order: first .. first + count
        std::int32_t count;
    };
    // What a subtree adds to its parent's sums.
    struct Sums {
        double charge, abs;
        Vec3 moment;           // Σ|Q|·p
        std::int32_t smallest; // the smallest particle number of the subtree
    };
    // A particle while the tree is built; its charge travels with it, as the leaves that sum it
    // would otherwise look it up by number, all over the array.
    struct Sorting {
        double x, y, z, q;
        std::int32_t index;
    };
    struct Group {
        std::int32_t first, count;
        Vec3 lo, hi; // bounding box of the group's particles
    };
    // Where a build puts its nodes and groups: the tree's own arrays, or a piece's.
    struct Arena {
        std::vector<Node>& nodes;
        std::size_t& used;
        std::vector<Group>& groups;
    };
    // A node of the top levels of a shared build: split before the pieces below it are built,
    // summed after.
    struct Top {
        std::size_t begin, end;
        int buffer, depth;
        Vec3 split;
        double size;
        std::int32_t smallest;
        std::int32_t piece;    // ≥ 0: a subtree built as one piece; -1: split here
        std::int32_t children; // and the top entries of its children
        std::int32_t kid[8];
        std::int32_t node, child; // its place and its children's in the tree
    };
    // A subtree built on its own: its root at 0, the nodes it made after it, its groups.
    struct Piece {
        std::vector<Node> nodes;
        std::size_t used = 0;
        std::vector<Group> groups;
        std::int32_t top = 0;
        Sums sums{};
        std::size_t base = 0, groupBase = 0; // where its nodes after the root and its groups go
    };
    void BuildNode(Sums& out, Arena& a, std::int32_t node, std::size_t begin, std::size_t end,
                   int buffer, const Vec3& split, double size, int depth, bool inGroup);
    static std::int32_t NewNodes(Arena& a, std::int32_t count);
    bool IsLeaf(std::size_t begin, std::size_t end, int buffer, int depth) const;
    int SplitOctants(std::size_t begin, std::size_t end, int buffer, const Vec3& split,
                     std::size_t counts[8]);
    void Bound(Group& g) const;
    void BuildShared(const Vec3& split, double size, WorkPool& pool, int use);
    int SplitRoot(std::size_t n, const Vec3& split, std::size_t counts[8], WorkPool& pool, int use);
    void Plan(std::size_t n, const Vec3& split, double size, std::size_t limit, WorkPool& pool,
              int use);
    std::int32_t PlanBelow(std::vector<Top>& list, std::size_t begin, std::size_t end, int buffer,
                           const Vec3& split, double size, int depth, std::size_t limit);
    void Place(Arena& a, std::int32_t top, std::int32_t node);
    void CopyPiece(std::size_t piece);
    Sums TopSums(std::int32_t top);

    // The fields of the nodes that the groups' walk reads, an array each, so that a family of
    // children is read by one vector load per field.
    struct WalkNodes {
        std::vector<double> x, y, z, q, size2;
        std::vector<std::int32_t> first, count, child, children;
    };
    // The walk's arrays sized for the nodes made, and node k's entries in them.
    void SizeWalkNodes();
    void SetWalkNode(std::size_t k, const Node& n);
    // The sums of a walked group's sources into its scratch's fields.
    template <class Walk>
    void Finish(std::size_t g, Walk& w, std::span<const std::int32_t>& particles) const;

    std::vector<Top> top_;
    std::vector<std::vector<Top>> topBelow_; // the plan of each of the root's children
    std::vector<Piece> pieces_;
    std::vector<Node> nodes_; // keeps its room between steps; only used_ are meaningful
    std::size_t used_ = 0;
    std::vector<Group> groups_;
    std::vector<Sorting> sorting_[2];
    std::vector<std::uint8_t> octant_;      // a node's particles' octants while it is split
    std::vector<double> sx_, sy_, sz_, sq_; // particles in the order
    std::vector<std::int32_t> order_;
    double chargeScale_ = 1; // 1 / the largest |Q|
    spacecharge::SourceSums sums_{};
    WalkNodes walk_;
    bool wideWalk_ = false; // the walk tests a family in one AVX-512 pass
};

// Direct pair sums over the particles: E_i = Σ_j Q_j·d/r³ with d = p_i − p_j (no Coulomb
// constant), pairs at r = 0 skipped, and 1/r³ replaced by 1/(r·rmin²) when r < rmin. Returns
// the smallest distance met (infinity with fewer than two particles).
double DirectPairSums(std::span<const Vec3> positions, std::span<const double> charges, double rmin,
                      std::vector<Vec3>& fields);

// The space-charge part of the simulation state.
struct SpaceChargeState {
    double MinDistance = spacecharge::DefaultMinDistance; // r_min of the direct sum, mm
    double SmallestDistance = 0; // smallest pair distance of the last direct sum, for display
    double BuildTime = -1;       // the taking-part ions were prepared for this time
    double TreeTime = -1;        // the tree was built for this time

    // The born flying ions at the last preparation: store indices, positions, Q = q·w, w.
    std::vector<std::int32_t> Participants;
    std::vector<Vec3> Positions;
    std::vector<double> Charges;
    std::vector<double> Weights;
    std::vector<Vec3> Scratch; // pair sums or the tree's fields by participant, kept between steps
    ChargeTree Tree;
    // Each thread's sources of the tree walk, kept between steps: made afresh every step, their
    // growth was a few per cent of a step in page clearing.
    std::vector<ChargeTree::GroupScratch> GroupScratches;
    // How many ions each slice of a snapshot taken by several threads took part.
    std::vector<std::size_t> SliceCounts;

    // What a reset restores: r_min = 1e-18 mm and no prepared time.
    void Reset();
};

// The whole space-charge step of the run loop: zeroes the field of every flying ion, then fills
// it with the model chosen by SpaceChargeModel, for the ions born by tEnd. The tree's field is
// shared by the first `use` threads of `pool` when there is one; the result is the same.
void UpdateSpaceCharge(Simulation& sim, double tEnd, WorkPool* pool = nullptr, int use = 1);

// Collects the flying ions whose time is ≤ t (the ions that take part), zeroes their field and
// records t as the build time. Returns their number.
int PrepareBornIons(Simulation& sim, double t);

// The direct pairwise Coulomb sum over the ions that take part.
void CoulombDirect(Simulation& sim, double t);

// Builds the octree over the ions born by t (shared by the first `use` threads of `pool`).
void BuildTree(Simulation& sim, double t, WorkPool* pool = nullptr, int use = 1);

// The Barnes–Hut field with the opening parameter BarnsAndHutTheta.
void CoulombTree(Simulation& sim, double t, WorkPool* pool = nullptr, int use = 1);

// Potential (V) of the ion cloud at the work-bench point p, by the selected model; 0 without
// space charge.
double SCPotential(Simulation& sim, double t, const Vec3& p);

// The "Compute" of the space-charge test window: both methods at the current time, timed, with
// the field magnitude at every taking-part ion and their relative difference.
struct SpaceChargeComparison {
    int Ions = 0;
    double DirectSeconds = 0, TreeSeconds = 0;
    std::vector<double> DirectField;       // |E| per ion by the direct sum ("F_Coul"), V/mm
    std::vector<double> TreeField;         // |E| per ion by the tree, V/mm
    std::vector<double> DifferencePercent; // (tree − direct)/direct·100 per ion
    double MeanDifferencePercent = 0;      // mean of the absolute differences
    std::string CpuText;                   // "CPU_Coulomb = ..." with the ion count
    std::string TitleText;                 // "Difference(%) Aver=..."
};
SpaceChargeComparison CompareSpaceChargeMethods(Simulation& sim);

} // namespace morvik
