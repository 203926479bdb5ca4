#include "run/SpaceCharge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/Simd.h"
#include "core/WorkPool.h"
#include "core/text/Format.h"
#include "run/IonExchange.h"
#include "run/Simulation.h"

namespace morvik {

using spacecharge::CoulombConstant;

namespace {

// Bit 0: x below the split, bit 1: y below, bit 2: z below.
int Octant(double x, double y, double z, const Vec3& split) {
    return (x < split.x ? 1 : 0) | (y < split.y ? 2 : 0) | (z < split.z ? 4 : 0);
}

double Norm2(const Vec3& d) {
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// The evaluation stack keeps at most seven siblings per level plus the eight root children.
constexpr int kStackSize = 8 * (spacecharge::MaxTreeDepth + 2);

// Ion lists of this many flying ions or more are worth sharing between threads.
constexpr int kSharedIons = 4096;

// Positions, charges and weights of the born flying ions, without touching the ions. Each slice
// of the active list (read by the pool's threads, with a pool) writes its ions from the slot of
// its first one; only when some ion of a slice does not take part (not born yet, or stopped) are
// the slices moved down to close the gaps, in order: the same lists as one pass makes.
int Snapshot(Simulation& sim, double t, WorkPool* pool = nullptr, int use = 1) {
    SpaceChargeState& sc = sim.spaceCharge;
    const std::vector<TIon>& store = sim.IonStore();
    const int flying = std::min(sim.run.FlyingIons, static_cast<int>(sim.ActiveList.size()));
    const std::int32_t* active = sim.ActiveList.data();
    const auto size = static_cast<std::size_t>(std::max(flying, 0));
    sc.Participants.resize(size);
    sc.Positions.resize(size);
    sc.Charges.resize(size);
    sc.Weights.resize(size);
    // The records sit anywhere in the store: each is asked for a few ions ahead, its three
    // lines (the position, the charge and the weight) at once.
    constexpr int kAhead = 8;
    const auto take = [&](int first, int last) {
        std::size_t at = static_cast<std::size_t>(first);
        for (int k = first; k < last; ++k) {
            if (k + kAhead < last) {
                const auto ahead = static_cast<std::size_t>(active[k + kAhead]);
                if (ahead < store.size()) {
                    const char* record = reinterpret_cast<const char*>(&store[ahead]);
                    __builtin_prefetch(record);
                    __builtin_prefetch(record + 64);
                    __builtin_prefetch(record + 128);
                }
            }
            const std::int32_t i = active[k];
            if (i < 0 || static_cast<std::size_t>(i) >= store.size()) continue;
            const TIon& ion = store[static_cast<std::size_t>(i)];
            if (!ion.Flying() || !(ion.State[0] <= t)) continue;
            sc.Participants[at] = i;
            sc.Positions[at] = {ion.State[1], ion.State[2], ion.State[3]};
            sc.Charges[at] = ion.Charge * ion.ChargeFactor;
            sc.Weights[at] = ion.ChargeFactor;
            ++at;
        }
        return at - static_cast<std::size_t>(first);
    };
    std::size_t total = 0;
    if (pool && use > 1 && flying >= kSharedIons) {
        const int slices = 4 * use;
        const int step = (flying + slices - 1) / slices;
        std::vector<std::size_t>& taken = sc.SliceCounts;
        taken.assign(static_cast<std::size_t>(slices), 0);
        pool->For(slices, 1, use, [&](int, std::int64_t first, std::int64_t last) {
            for (auto s = static_cast<int>(first); s < static_cast<int>(last); ++s)
                taken[static_cast<std::size_t>(s)] =
                    take(std::min(flying, s * step), std::min(flying, (s + 1) * step));
        });
        for (int s = 0; s < slices; ++s) {
            const auto from = static_cast<std::size_t>(std::min(flying, s * step));
            const std::size_t count = taken[static_cast<std::size_t>(s)];
            if (from != total) {
                const auto move = [&](auto& v) {
                    std::copy(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(from + count),
                              v.begin() + static_cast<std::ptrdiff_t>(total));
                };
                move(sc.Participants);
                move(sc.Positions);
                move(sc.Charges);
                move(sc.Weights);
            }
            total += count;
        }
    } else {
        total = take(0, flying);
    }
    sc.Participants.resize(total);
    sc.Positions.resize(total);
    sc.Charges.resize(total);
    sc.Weights.resize(total);
    sc.BuildTime = t;
    sc.TreeTime = -1;
    return static_cast<int>(total);
}

// Writes k·w_i·E_i to the taking-part ions.
void StoreFields(Simulation& sim, std::size_t i, const Vec3& e) {
    SpaceChargeState& sc = sim.spaceCharge;
    std::vector<TIon>& store = sim.IonStore();
    const std::size_t s = static_cast<std::size_t>(sc.Participants[i]);
    if (s >= store.size()) return;
    const double f = CoulombConstant * sc.Weights[i];
    store[s].SCField = {f * e.x, f * e.y, f * e.z};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The octree.

[[gnu::always_inline]] inline std::int32_t ChargeTree::NewNodes(Arena& a, std::int32_t count) {
    const auto want = a.used + static_cast<std::size_t>(count);
    if (want > a.nodes.size()) a.nodes.resize(std::max(want, a.nodes.size() + a.nodes.size() / 2));
    const auto first = static_cast<std::int32_t>(a.used);
    a.used = want;
    return first;
}

namespace {

// A node's centre of charge and ΣQ from its sums.
template <class Node, class Sums>
[[gnu::always_inline]] inline Node MakeNode(const Sums& sums, bool leaf, double size,
                                            std::int32_t child, std::int32_t children,
                                            std::size_t begin, std::int32_t count) {
    const Vec3 centre = sums.abs != 0 ? (1.0 / sums.abs) * sums.moment : Vec3{};
    return {centre.x,
            centre.y,
            centre.z,
            sums.charge,
            leaf ? 0.0 : size * size,
            child,
            children,
            static_cast<std::int32_t>(begin),
            count};
}

// Inserting one by one creates the children in the order of their first particle and sums them
// last created first.
template <class Sums>
[[gnu::always_inline]] inline void AddChildren(Sums& sums, const Sums* sub, int children) {
    int rank[8];
    for (int c = 0; c < children; ++c) {
        int r = c;
        while (r > 0 && sub[rank[r - 1]].smallest < sub[c].smallest) {
            rank[r] = rank[r - 1];
            --r;
        }
        rank[r] = c;
    }
    for (int r = 0; r < children; ++r) {
        const Sums& c = sub[rank[r]];
        sums.charge += c.charge;
        sums.abs += c.abs;
        sums.moment += c.moment;
    }
}

// The split point of the child in octant o of a node split at `split`, of half size `half`.
Vec3 ChildSplit(const Vec3& split, int o, double half) {
    return {split.x + ((o & 1) ? -half : half), split.y + ((o & 2) ? -half : half),
            split.z + ((o & 4) ? -half : half)};
}

} // namespace

// A node below the root is a leaf when it holds one particle, when it is at the depth limit, or
// when its particles are all at one point.
[[gnu::always_inline]] inline bool ChargeTree::IsLeaf(std::size_t begin, std::size_t end,
                                                      int buffer, int depth) const {
    if (depth == 0) return false; // the root has no particles of its own, even a single one
    if (end - begin == 1 || depth >= spacecharge::MaxTreeDepth) return true;
    const std::vector<Sorting>& in = sorting_[buffer];
    const Sorting& a = in[begin];
    for (std::size_t k = begin + 1; k < end; ++k)
        if (!(in[k].x == a.x && in[k].y == a.y && in[k].z == a.z)) return false;
    return true;
}

// Sorts the particles of [begin, end) into octants about `split`, into the other buffer, by a
// stable counting sort: every octant again holds its particles in increasing number. Returns
// the number of octants that hold any.
[[gnu::always_inline]] inline int ChargeTree::SplitOctants(std::size_t begin, std::size_t end,
                                                           int buffer, const Vec3& split,
                                                           std::size_t counts[8]) {
    const std::vector<Sorting>& in = sorting_[buffer];
    std::vector<Sorting>& out = sorting_[1 - buffer];
    std::fill(counts, counts + 8, std::size_t{0});
    for (std::size_t k = begin; k < end; ++k) {
        const int o = Octant(in[k].x, in[k].y, in[k].z, split);
        octant_[k] = static_cast<std::uint8_t>(o);
        ++counts[o];
    }
    std::size_t at[8];
    std::size_t next = begin;
    int children = 0;
    for (int o = 0; o < 8; ++o) {
        at[o] = next;
        next += counts[o];
        children += counts[o] > 0 ? 1 : 0;
    }
    for (std::size_t k = begin; k < end; ++k)
        out[at[octant_[k]]++] = in[k];
    return children;
}

// The particles of [begin, end) lie in sorting_[buffer] in increasing particle number. The
// node's children and everything below them are made in `a`, its groups listed there; the
// particle arrays are written over [begin, end) only, so subtrees may be built at once. The
// node's sums go to `out` field by field: a returned struct was copied by wide loads of the
// callee's narrow stores, which the processor cannot forward (a third of the build waited on it).
void ChargeTree::BuildNode(Sums& out, Arena& a, std::int32_t node, std::size_t begin,
                           std::size_t end, int buffer, const Vec3& split, double size, int depth,
                           bool inGroup) {
    const std::vector<Sorting>& in = sorting_[buffer];
    const auto count = static_cast<std::int32_t>(end - begin);
    Sums sums{0.0, 0.0, Vec3{}, count > 0 ? in[begin].index : 0};
    const bool leaf = IsLeaf(begin, end, buffer, depth);
    const bool groupHere = !inGroup && (leaf || count <= kGroupSize);
    if (groupHere && count > 0)
        a.groups.push_back({static_cast<std::int32_t>(begin), count, {}, {}});
    std::int32_t child = 0, children = 0;
    if (leaf) {
        // A leaf lists its particles last first: each one inserted went to the front.
        for (std::size_t k = end; k-- > begin;) {
            const Sorting& p = in[k];
            const std::size_t at = begin + (end - 1 - k);
            const double q = p.q, abs = std::fabs(q);
            sx_[at] = p.x, sy_[at] = p.y, sz_[at] = p.z, sq_[at] = q;
            order_[at] = p.index;
            sums.charge += q;
            sums.abs += abs;
            sums.moment += abs * Vec3{p.x, p.y, p.z};
        }
    } else {
        std::size_t counts[8];
        children = SplitOctants(begin, end, buffer, split, counts);
        child = NewNodes(a, children);
        Sums sub[8];
        const double half = size / 2;
        std::size_t from = begin;
        for (int o = 0, c = 0; o < 8; ++o) {
            if (counts[o] == 0) continue;
            BuildNode(sub[c], a, child + c, from, from + counts[o], 1 - buffer,
                      ChildSplit(split, o, half), half, depth + 1, inGroup || groupHere);
            from += counts[o];
            ++c;
        }
        AddChildren(sums, sub, children);
    }
    Node& made = a.nodes[static_cast<std::size_t>(node)];
    made = MakeNode<Node>(sums, leaf, size, child, children, begin, count);
    // A leaf of one particle is that particle: its centre of charge would be that point only up
    // to the rounding of the sums. (Only the groups' walk reads a leaf's centre.)
    if (leaf && count == 1) {
        const Sorting& p = in[begin];
        made.x = p.x, made.y = p.y, made.z = p.z, made.charge = p.q;
    }
    out.charge = sums.charge, out.abs = sums.abs;
    out.moment.x = sums.moment.x, out.moment.y = sums.moment.y, out.moment.z = sums.moment.z;
    out.smallest = sums.smallest;
}

void ChargeTree::Bound(Group& g) const {
    const auto f = static_cast<std::size_t>(g.first);
    g.lo = g.hi = {sx_[f], sy_[f], sz_[f]};
    for (std::size_t k = f + 1; k < f + static_cast<std::size_t>(g.count); ++k) {
        g.lo = {std::min(g.lo.x, sx_[k]), std::min(g.lo.y, sy_[k]), std::min(g.lo.z, sz_[k])};
        g.hi = {std::max(g.hi.x, sx_[k]), std::max(g.hi.y, sy_[k]), std::max(g.hi.z, sz_[k])};
    }
}

// ---------------------------------------------------------------------------------------------
// The shared build. The serial build makes a subtree's nodes (all but its root, which belongs to
// its parent's family) as one run following the nodes made before it, and lists its groups as
// one run too. So the top levels are split first; each subtree below them (a piece) is built on
// its own, from index 0, by any thread; then the top levels are laid out as the serial build
// would make them, each piece's run is moved to its place with its child indices shifted, and
// the top nodes are summed from their pieces' sums in the serial order.

// SplitOctants of all n particles, from buffer 0, by the pool's threads: each counts the octants
// of its slices, and each slice's particles of an octant go after those of the slices before it,
// so the order is the serial one.
int ChargeTree::SplitRoot(std::size_t n, const Vec3& split, std::size_t counts[8], WorkPool& pool,
                          int use) {
    const std::vector<Sorting>& in = sorting_[0];
    std::vector<Sorting>& out = sorting_[1];
    const std::size_t slices = 4 * static_cast<std::size_t>(use);
    const std::size_t step = (n + slices - 1) / slices;
    std::vector<std::array<std::size_t, 8>> at(slices);
    pool.For(static_cast<std::int64_t>(slices), 1, use,
             [&](int, std::int64_t first, std::int64_t last) {
                 for (auto s = static_cast<std::size_t>(first); s < static_cast<std::size_t>(last);
                      ++s) {
                     std::array<std::size_t, 8>& c = at[s];
                     c.fill(0);
                     for (std::size_t k = s * step; k < std::min(n, (s + 1) * step); ++k) {
                         const int o = Octant(in[k].x, in[k].y, in[k].z, split);
                         octant_[k] = static_cast<std::uint8_t>(o);
                         ++c[static_cast<std::size_t>(o)];
                     }
                 }
             });
    std::size_t next = 0;
    int children = 0;
    for (std::size_t o = 0; o < 8; ++o) {
        const std::size_t start = next;
        for (std::size_t s = 0; s < slices; ++s) {
            const std::size_t c = at[s][o];
            at[s][o] = next;
            next += c;
        }
        counts[o] = next - start;
        children += counts[o] > 0 ? 1 : 0;
    }
    pool.For(
        static_cast<std::int64_t>(slices), 1, use, [&](int, std::int64_t first, std::int64_t last) {
            for (auto s = static_cast<std::size_t>(first); s < static_cast<std::size_t>(last); ++s)
                for (std::size_t k = s * step; k < std::min(n, (s + 1) * step); ++k)
                    out[at[s][octant_[k]]++] = in[k];
        });
    return children;
}

// Deep enough for a piece per thread several times over on any cloud but a very clustered one.
constexpr int kTopLevels = 3;

// Splits the top levels of the particles down to pieces of at most `limit` particles (or leaves,
// or a few levels down), into top_ in depth-first order. The root's split is shared by the
// threads; each of its children's subtrees is then planned by one thread (a level is a pass
// over its particles, and two such passes on one thread were a tenth of a shared build).
void ChargeTree::Plan(std::size_t n, const Vec3& split, double size, std::size_t limit,
                      WorkPool& pool, int use) {
    top_.clear();
    top_.push_back({0, n, 0, 0, split, size, sorting_[0][0].index, -1, 0, {}, 0, 0});
    std::size_t counts[8];
    const int children = SplitRoot(n, split, counts, pool, use);
    top_[0].children = children;
    struct Child {
        std::size_t begin, end;
        Vec3 split;
    } child[8];
    const double half = size / 2;
    std::size_t from = 0;
    for (int o = 0, c = 0; o < 8; ++o) {
        if (counts[o] == 0) continue;
        child[c++] = {from, from + counts[o], ChildSplit(split, o, half)};
        from += counts[o];
    }
    if (topBelow_.size() < 8) topBelow_.resize(8);
    // The children's particles are disjoint ranges of the buffers.
    pool.For(children, 1, use, [&](int, std::int64_t begin, std::int64_t end) {
        for (auto c = static_cast<std::size_t>(begin); c < static_cast<std::size_t>(end); ++c) {
            topBelow_[c].clear();
            PlanBelow(topBelow_[c], child[c].begin, child[c].end, 1, child[c].split, half, 1,
                      limit);
        }
    });
    // Each child's entries follow those of the children before it, as a serial plan makes them.
    for (int c = 0; c < children; ++c) {
        const auto offset = static_cast<std::int32_t>(top_.size());
        top_[0].kid[c] = offset;
        for (Top x : topBelow_[static_cast<std::size_t>(c)]) {
            for (std::int32_t k = 0; k < x.children; ++k)
                x.kid[k] += offset;
            top_.push_back(x);
        }
    }
}

// The plan below the root: the node's entry in `list` and its subtree's after it; returns the
// node's index in `list`.
std::int32_t ChargeTree::PlanBelow(std::vector<Top>& list, std::size_t begin, std::size_t end,
                                   int buffer, const Vec3& split, double size, int depth,
                                   std::size_t limit) {
    const auto t = static_cast<std::int32_t>(list.size());
    list.push_back(
        {begin, end, buffer, depth, split, size, sorting_[buffer][begin].index, -1, 0, {}, 0, 0});
    // A top node holds more than a group's particles, so no group starts in the top levels.
    if (depth >= kTopLevels || end - begin <= limit || IsLeaf(begin, end, buffer, depth)) {
        list[static_cast<std::size_t>(t)].piece = 0; // numbered when the plan is done
        return t;
    }
    std::size_t counts[8];
    const int children = SplitOctants(begin, end, buffer, split, counts);
    list[static_cast<std::size_t>(t)].children = children;
    const double half = size / 2;
    std::size_t from = begin;
    for (int o = 0, c = 0; o < 8; ++o) {
        if (counts[o] == 0) continue;
        const std::int32_t kid = PlanBelow(list, from, from + counts[o], 1 - buffer,
                                           ChildSplit(split, o, half), half, depth + 1, limit);
        list[static_cast<std::size_t>(t)].kid[c++] = kid;
        from += counts[o];
    }
    return t;
}

// Places a top node and, below it, its family and pieces where the serial build makes them.
void ChargeTree::Place(Arena& a, std::int32_t top, std::int32_t node) {
    Top& x = top_[static_cast<std::size_t>(top)];
    x.node = node;
    if (x.piece >= 0) {
        Piece& p = pieces_[static_cast<std::size_t>(x.piece)];
        p.base = static_cast<std::size_t>(NewNodes(a, static_cast<std::int32_t>(p.used - 1)));
        p.groupBase = a.groups.size();
        a.groups.resize(a.groups.size() + p.groups.size());
        return;
    }
    x.child = NewNodes(a, x.children);
    for (std::int32_t c = 0; c < x.children; ++c)
        Place(a, x.kid[c], x.child + c);
}

// Moves a built piece to its place: its nodes after the root follow `base`, so a child index c
// becomes base + c − 1 (a leaf's stays 0, as the serial build leaves it).
void ChargeTree::CopyPiece(std::size_t index) {
    const Piece& p = pieces_[index];
    const Top& x = top_[static_cast<std::size_t>(p.top)];
    const auto shift = static_cast<std::int32_t>(p.base) - 1;
    // The walk's copy is written here too, while the node is at hand.
    const auto place = [&](std::size_t at, Node n) {
        if (n.children > 0) n.child += shift;
        nodes_[at] = n;
        SetWalkNode(at, n);
    };
    place(static_cast<std::size_t>(x.node), p.nodes[0]);
    for (std::size_t k = 1; k < p.used; ++k)
        place(p.base + k - 1, p.nodes[k]);
    for (std::size_t k = 0; k < p.groups.size(); ++k) {
        Group& g = groups_[p.groupBase + k];
        g = p.groups[k];
        Bound(g);
    }
}

// The sums of a top node from its children's, in the serial order, and the node itself.
ChargeTree::Sums ChargeTree::TopSums(std::int32_t top) {
    const Top& x = top_[static_cast<std::size_t>(top)];
    if (x.piece >= 0) return pieces_[static_cast<std::size_t>(x.piece)].sums;
    Sums sub[8];
    for (std::int32_t c = 0; c < x.children; ++c)
        sub[c] = TopSums(x.kid[c]);
    Sums sums{0.0, 0.0, Vec3{}, x.smallest};
    AddChildren(sums, sub, x.children);
    const Node made = MakeNode<Node>(sums, false, x.size, x.child, x.children, x.begin,
                                     static_cast<std::int32_t>(x.end - x.begin));
    nodes_[static_cast<std::size_t>(x.node)] = made;
    SetWalkNode(static_cast<std::size_t>(x.node), made);
    return sums;
}

void ChargeTree::BuildShared(const Vec3& split, double size, WorkPool& pool, int use) {
    const std::size_t n = order_.size();
    // Pieces of at most an eighth of a thread's share: enough for stealing to even them out.
    const std::size_t limit =
        std::max(static_cast<std::size_t>(kGroupSize), n / (8 * static_cast<std::size_t>(use)));
    Plan(n, split, size, limit, pool, use);
    std::size_t pieces = 0;
    for (std::size_t t = 0; t < top_.size(); ++t)
        if (top_[t].piece >= 0) {
            if (pieces_.size() <= pieces) pieces_.emplace_back();
            pieces_[pieces].top = static_cast<std::int32_t>(t);
            top_[t].piece = static_cast<std::int32_t>(pieces++);
        }
    pool.For(
        static_cast<std::int64_t>(pieces), 1, use, [&](int, std::int64_t begin, std::int64_t end) {
            for (auto k = static_cast<std::size_t>(begin); k < static_cast<std::size_t>(end); ++k) {
                Piece& p = pieces_[k];
                const Top& x = top_[static_cast<std::size_t>(p.top)];
                p.used = 0;
                p.groups.clear();
                if (p.nodes.size() < 2 * (x.end - x.begin) + 64)
                    p.nodes.resize(2 * (x.end - x.begin) + 64);
                Arena a{p.nodes, p.used, p.groups};
                NewNodes(a, 1);
                BuildNode(p.sums, a, 0, x.begin, x.end, x.buffer, x.split, x.size, x.depth, false);
            }
        });
    Arena tree{nodes_, used_, groups_};
    Place(tree, 0, NewNodes(tree, 1));
    SizeWalkNodes();
    pool.For(static_cast<std::int64_t>(pieces), 1, use,
             [&](int, std::int64_t begin, std::int64_t end) {
                 for (auto k = begin; k < end; ++k)
                     CopyPiece(static_cast<std::size_t>(k));
             });
    TopSums(0);
}

void ChargeTree::Build(std::span<const Vec3> positions, std::span<const double> charges,
                       WorkPool* pool, int use) {
    const std::size_t n = std::min(positions.size(), charges.size());
    for (auto& s : sorting_)
        s.resize(n);
    octant_.resize(n);
    // No clearing: every particle is written by the one leaf that holds it.
    sx_.resize(n), sy_.resize(n), sz_.resize(n), sq_.resize(n);
    order_.resize(n);
    groups_.clear();
    used_ = 0;
    // An octree holds about two nodes per particle.
    if (nodes_.size() < 2 * n + 64) nodes_.resize(2 * n + 64);
    sums_ = spacecharge::SourceSumsFor(RunSimdLevel());

    // The particles to sort, their bounding box and the largest |Q|, in one pass, by slices.
    // Every slice starts from the first particle, as the serial pass does, so the combined box
    // is the serial one even where a position is not a number.
    struct Extent {
        Vec3 lo, hi;
        double qmax = 0;
        // Widened by a box and a charge, as the serial pass widens it by a particle.
        void Take(const Vec3& l, const Vec3& h, double q) {
            lo = {std::min(lo.x, l.x), std::min(lo.y, l.y), std::min(lo.z, l.z)};
            hi = {std::max(hi.x, h.x), std::max(hi.y, h.y), std::max(hi.z, h.z)};
            qmax = std::max(qmax, q);
        }
    };
    const Extent start{n > 0 ? positions[0] : Vec3{}, n > 0 ? positions[0] : Vec3{}, 0};
    const auto extent = [&](Extent& e, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Vec3& p = positions[i];
            sorting_[0][i] = {p.x, p.y, p.z, charges[i], static_cast<std::int32_t>(i)};
            e.Take(p, p, std::fabs(charges[i]));
        }
    };
    Extent all = start;
    constexpr std::size_t kSlice = 16384;
    if (pool && use > 1 && n > 2 * kSlice) {
        const std::size_t slices = (n + kSlice - 1) / kSlice;
        std::vector<Extent> parts(slices, start);
        pool->For(static_cast<std::int64_t>(slices), 1, use,
                  [&](int, std::int64_t first, std::int64_t last) {
                      for (auto k = static_cast<std::size_t>(first);
                           k < static_cast<std::size_t>(last); ++k)
                          extent(parts[k], k * kSlice, std::min(n, (k + 1) * kSlice));
                  });
        for (const Extent& e : parts)
            all.Take(e.lo, e.hi, e.qmax);
    } else {
        extent(all, 0, n);
    }
    const Vec3 lo = all.lo, hi = all.hi;
    const double qmax = all.qmax;
    chargeScale_ = qmax > 0 && std::isfinite(qmax) ? 1 / qmax : 1;
    double s0 = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    if (!(s0 >= 1e-10)) s0 = 1e-10;
    const Vec3 split{lo.x + s0 / 2, lo.y + s0 / 2, lo.z + s0 / 2};
    // The root of a shared build holds more than a group, as its top nodes must.
    if (pool && use > 1 && n > static_cast<std::size_t>(kGroupSize)) {
        BuildShared(split, s0, *pool, use); // which fills the walk's arrays as it goes
    } else {
        Arena tree{nodes_, used_, groups_};
        const std::int32_t root = NewNodes(tree, 1);
        Sums sums;
        BuildNode(sums, tree, root, 0, n, 0, split, s0, 0, false);
        for (Group& g : groups_)
            Bound(g);
        SizeWalkNodes();
        for (std::size_t k = 0; k < used_; ++k)
            SetWalkNode(k, nodes_[k]);
    }
    wideWalk_ = RunSimdLevel() == SimdLevel::Avx512;
}

void ChargeTree::SizeWalkNodes() {
    // Eight entries of room after the last node: a family's vector load reads eight lanes,
    // those past its size masked off.
    WalkNodes& w = walk_;
    for (auto* v : {&w.x, &w.y, &w.z, &w.q, &w.size2})
        v->resize(used_ + 8);
    for (auto* v : {&w.first, &w.count, &w.child, &w.children})
        v->resize(used_ + 8);
}

void ChargeTree::SetWalkNode(std::size_t k, const Node& n) {
    WalkNodes& w = walk_;
    w.x[k] = n.x, w.y[k] = n.y, w.z[k] = n.z, w.q[k] = n.charge;
    w.size2[k] = n.size2;
    w.first[k] = n.first, w.count[k] = n.count;
    w.child[k] = n.child, w.children[k] = n.children;
}

Vec3 ChargeTree::Field(const Vec3& p, std::int32_t self, double theta2) const {
    double ex = 0, ey = 0, ez = 0;
    if (used_ == 0) return {};
    std::int32_t stack[kStackSize];
    int top = 0;
    for (std::int32_t c = nodes_[0].child; c < nodes_[0].child + nodes_[0].children; ++c)
        stack[top++] = c;
    while (top > 0) {
        const Node& n = nodes_[static_cast<std::size_t>(stack[--top])];
        if (n.children == 0) {
            for (auto k = static_cast<std::size_t>(n.first);
                 k < static_cast<std::size_t>(n.first + n.count); ++k) {
                if (order_[k] == self) continue;
                const double dx = p.x - sx_[k], dy = p.y - sy_[k], dz = p.z - sz_[k];
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (!(r2 > 0)) continue;
                const double g = sq_[k] / (r2 * std::sqrt(r2));
                ex += g * dx;
                ey += g * dy;
                ez += g * dz;
            }
            continue;
        }
        const double dx = p.x - n.x, dy = p.y - n.y, dz = p.z - n.z;
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (r2 <= 0 || n.size2 >= theta2 * r2) {
            for (std::int32_t c = n.child; c < n.child + n.children; ++c)
                stack[top++] = c;
        } else if (n.charge != 0) {
            const double g = n.charge / (r2 * std::sqrt(r2));
            ex += g * dx;
            ey += g * dy;
            ez += g * dz;
        }
    }
    return {ex, ey, ez};
}

namespace {

// std::max without the branch that GCC makes of one of two nested ones: a coin toss per node of
// the walk.
[[gnu::always_inline]] inline double MaxOf(double a, double b) {
    return a < b ? b : a;
}

// Grows the source lists of a group so that `more` entries fit after `used`.
template <class T>
void Room(std::size_t used, std::size_t more, std::vector<T>& x, std::vector<T>& y,
          std::vector<T>& z, std::vector<T>& q) {
    if (used + more <= x.size()) return;
    const std::size_t size = std::max(used + more, 2 * x.size());
    x.resize(size), y.resize(size), z.resize(size), q.resize(size);
}

// Pads a source list with charges 0 to a multiple of `lanes`. They lie far away, so that their
// terms are exact zeros (0 / a finite or infinite r³) wherever the group's particles are.
template <class T>
std::size_t Pad(std::size_t used, std::size_t lanes, T far, std::vector<T>& x, std::vector<T>& y,
                std::vector<T>& z, std::vector<T>& q) {
    Room(used, lanes, x, y, z, q);
    for (; used % lanes != 0; ++used)
        x[used] = y[used] = z[used] = far, q[used] = 0;
    return used;
}

} // namespace

namespace {

// One group's walk: the nodes' fields, the group's box and centre, the sources gathered so far
// and the families still to test (their first node and size), the next one on top.
struct GroupWalk {
    const double *x, *y, *z, *q, *size2;
    const std::int32_t *first, *count, *child, *children;
    Vec3 lo, hi, centre;
    double theta2, floatMinDistance2, chargeScale;
    std::uint32_t groupFirst, groupCount;
    ChargeTree::GroupScratch& s;
    std::size_t near, far;
    // Every level keeps at most seven siblings of the family being walked; the arrays have eight
    // more for a vector's unmasked store.
    std::int32_t *stackChild, *stackChildren;
    int top;
};

constexpr int kWalkStack = kStackSize + 8;

// Tests the children of a family, last first: each child's far term (a node accepted for every
// point of the box, in single precision about the centre), near term (a node so accepted but
// very near, or a lone particle left open) and family are written whether taken or not, the
// counts moving on only for those taken: no branch to mispredict per node. A leaf of many
// particles at one point left open goes to `multiple`, which adds them (near has room for them
// and eight more after).
template <class Multiple>
[[gnu::always_inline]] inline void WalkFamily(GroupWalk& w, std::int32_t child,
                                              std::int32_t children, Multiple&& multiple) {
    ChargeTree::GroupScratch& s = w.s;
    Room(w.near, 8, s.x, s.y, s.z, s.q);
    Room(w.far, 8, s.mx, s.my, s.mz, s.mq);
    for (std::int32_t c = child + children; c-- > child;) {
        const auto k = static_cast<std::size_t>(c);
        const double x = w.x[k], y = w.y[k], z = w.z[k], q = w.q[k];
        // Squared distance from the centre of charge to the nearest point of the box.
        const double dx = MaxOf(MaxOf(w.lo.x - x, 0.0), x - w.hi.x);
        const double dy = MaxOf(MaxOf(w.lo.y - y, 0.0), y - w.hi.y);
        const double dz = MaxOf(MaxOf(w.lo.z - z, 0.0), z - w.hi.z);
        const double d2 = dx * dx + dy * dy + dz * dz;
        // The group's own subtree is never one charge, however its rounded centres fall.
        const bool own = static_cast<std::uint32_t>(w.first[k]) - w.groupFirst < w.groupCount;
        const bool accepted = (d2 > 0) & (w.size2[k] < w.theta2 * d2) & !own;
        const bool charged = accepted & (q != 0);
        const bool veryNear = d2 < w.floatMinDistance2;
        s.mx[w.far] = static_cast<float>(x - w.centre.x);
        s.my[w.far] = static_cast<float>(y - w.centre.y);
        s.mz[w.far] = static_cast<float>(z - w.centre.z);
        s.mq[w.far] = static_cast<float>(q * w.chargeScale);
        w.far += charged & !veryNear;
        const bool open = !accepted, leaf = w.children[k] == 0, lone = w.count[k] == 1;
        s.x[w.near] = x, s.y[w.near] = y, s.z[w.near] = z, s.q[w.near] = q;
        w.near += (charged & veryNear) | (open & lone);
        if (open & leaf & !lone) [[unlikely]]
            multiple(c);
        w.stackChild[w.top] = w.child[k];
        w.stackChildren[w.top] = w.children[k];
        w.top += open & !leaf;
    }
}

#if MORVIK_SIMD_X86
// A family's field in lanes, turned; the lanes past its size are read as zeros.
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline __m512d
LoadFamily(const double* a, __mmask8 lanes, __m512i turn) {
    return _mm512_maskz_permutexvar_pd(0xFF, turn, _mm512_maskz_loadu_pd(lanes, a));
}
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline __m256i
LoadFamily(const std::int32_t* a, __mmask8 lanes, __m256i turn) {
    return _mm256_permutexvar_epi32(turn, _mm256_maskz_loadu_epi32(lanes, a));
}
// The masked form with every lane set: GCC 12 warns about the unmasked one's undefined input.
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline __m512d MaxLanes(__m512d a, __m512d b) {
    return _mm512_maskz_max_pd(0xFF, a, b);
}
// The taken lanes packed to the front, stored with the rest: the lists have room for eight.
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline void PackFar(float* to, __mmask8 take,
                                                                __m512d v) {
    _mm256_storeu_ps(to, _mm256_maskz_compress_ps(take, _mm512_maskz_cvtpd_ps(0xFF, v)));
}
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline void PackNear(double* to, __mmask8 take,
                                                                 __m512d v) {
    _mm512_storeu_pd(to, _mm512_maskz_compress_pd(take, v));
}
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline void PackFamilies(std::int32_t* to,
                                                                     __mmask8 take, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_maskz_compress_epi32(take, v));
}

// Takes the family on top of w's stack and tests it as WalkFamily does, the whole family in the
// lanes of one vector, turned so that lane l holds the child that WalkFamily tests l-th; the
// terms and families taken are packed in that order, so the lists are WalkFamily's to the bit.
// A family with a leaf of many particles left open is handed to WalkFamily.
template <class Multiple>
[[gnu::always_inline]] MORVIK_TARGET_AVX512 inline void WideFamily(GroupWalk& w,
                                                                   Multiple&& multiple) {
    ChargeTree::GroupScratch& s = w.s;
    const __m512i iota = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i iota32 = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512d zero = _mm512_setzero_pd();
    --w.top;
    const std::int32_t child = w.stackChild[w.top], children = w.stackChildren[w.top];
    Room(w.near, 8, s.x, s.y, s.z, s.q);
    Room(w.far, 8, s.mx, s.my, s.mz, s.mq);
    const auto lanes = static_cast<__mmask8>((1u << children) - 1u);
    const __m512i turn = _mm512_sub_epi64(_mm512_set1_epi64(children - 1), iota);
    const __m256i turn32 = _mm256_sub_epi32(_mm256_set1_epi32(children - 1), iota32);
    const __m512d x = LoadFamily(w.x + child, lanes, turn);
    const __m512d y = LoadFamily(w.y + child, lanes, turn);
    const __m512d z = LoadFamily(w.z + child, lanes, turn);
    const __m512d q = LoadFamily(w.q + child, lanes, turn);
    const __m512d size2 = LoadFamily(w.size2 + child, lanes, turn);
    const __m256i first = LoadFamily(w.first + child, lanes, turn32);
    const __m256i count = LoadFamily(w.count + child, lanes, turn32);
    const __m256i kid = LoadFamily(w.child + child, lanes, turn32);
    const __m256i kids = LoadFamily(w.children + child, lanes, turn32);
    // MaxOf's operands swapped: the maximum instruction returns its second operand where they
    // are equal, and a zero's sign does not reach d².
    const __m512d dx =
        MaxLanes(x - _mm512_set1_pd(w.hi.x), MaxLanes(zero, _mm512_set1_pd(w.lo.x) - x));
    const __m512d dy =
        MaxLanes(y - _mm512_set1_pd(w.hi.y), MaxLanes(zero, _mm512_set1_pd(w.lo.y) - y));
    const __m512d dz =
        MaxLanes(z - _mm512_set1_pd(w.hi.z), MaxLanes(zero, _mm512_set1_pd(w.lo.z) - z));
    const __m512d d2 = dx * dx + dy * dy + dz * dz;
    const __mmask8 own = _mm256_cmplt_epu32_mask(
        _mm256_sub_epi32(first, _mm256_set1_epi32(static_cast<std::int32_t>(w.groupFirst))),
        _mm256_set1_epi32(static_cast<std::int32_t>(w.groupCount)));
    const __mmask8 accepted = _mm512_cmp_pd_mask(d2, zero, _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(size2, _mm512_set1_pd(w.theta2) * d2, _CMP_LT_OQ) &
                              static_cast<__mmask8>(~own) & lanes;
    const __mmask8 charged = accepted & _mm512_cmp_pd_mask(q, zero, _CMP_NEQ_UQ);
    const __mmask8 veryNear =
        _mm512_cmp_pd_mask(d2, _mm512_set1_pd(w.floatMinDistance2), _CMP_LT_OQ);
    const __mmask8 open = static_cast<__mmask8>(~accepted) & lanes;
    const __mmask8 leaf = _mm256_cmpeq_epi32_mask(kids, _mm256_setzero_si256());
    const __mmask8 lone = _mm256_cmpeq_epi32_mask(count, _mm256_set1_epi32(1));
    if (open & leaf & static_cast<__mmask8>(~lone)) [[unlikely]] {
        WalkFamily(w, child, children, multiple);
        return;
    }
    const __mmask8 far = charged & static_cast<__mmask8>(~veryNear);
    const __mmask8 near = (charged & veryNear) | (open & lone);
    const __mmask8 walk = open & static_cast<__mmask8>(~leaf);
    PackFar(s.mx.data() + w.far, far, x - _mm512_set1_pd(w.centre.x));
    PackFar(s.my.data() + w.far, far, y - _mm512_set1_pd(w.centre.y));
    PackFar(s.mz.data() + w.far, far, z - _mm512_set1_pd(w.centre.z));
    PackFar(s.mq.data() + w.far, far, q * _mm512_set1_pd(w.chargeScale));
    PackNear(s.x.data() + w.near, near, x);
    PackNear(s.y.data() + w.near, near, y);
    PackNear(s.z.data() + w.near, near, z);
    PackNear(s.q.data() + w.near, near, q);
    PackFamilies(w.stackChild + w.top, walk, kid);
    PackFamilies(w.stackChildren + w.top, walk, kids);
    w.far += static_cast<std::size_t>(__builtin_popcount(far));
    w.near += static_cast<std::size_t>(__builtin_popcount(near));
    w.top += __builtin_popcount(walk);
}

// The walks of up to two groups, a family of each in turn: each family's loads wait on the
// one before it, and two walks give the processor two such chains to overlap.
template <class Multiple>
MORVIK_TARGET_AVX512 void WalkWide(GroupWalk* walks, int count, Multiple&& multiple) {
    if (count == 2) {
        GroupWalk &a = walks[0], &b = walks[1];
        while ((a.top > 0) & (b.top > 0)) {
            WideFamily(a, [&](std::int32_t node) { multiple(0, node); });
            WideFamily(b, [&](std::int32_t node) { multiple(1, node); });
        }
    }
    for (int k = 0; k < count; ++k)
        while (walks[k].top > 0)
            WideFamily(walks[k], [&](std::int32_t node) { multiple(k, node); });
}
#endif

} // namespace

void ChargeTree::GroupField(std::size_t index, double theta2, GroupScratch& s,
                            std::span<const std::int32_t>& particles) const {
    GroupScratch* scratch[1] = {&s};
    GroupFields(&index, 1, theta2, scratch, &particles);
}

void ChargeTree::GroupFields(const std::size_t* index, int count, double theta2,
                             GroupScratch* const* scratch,
                             std::span<const std::int32_t>* particles) const {
    // In single precision the charges are scaled to at most 1 and nodes nearer than 1e-6 mm
    // stay in double precision, so that Q/r³ neither under- nor overflows; distances are taken
    // from the group's centre, where they are small.
    // Sources within a hundredth of the box's diagonal of it stay in double precision too: the
    // particles' single-precision places relative to the centre are good to about 1e-7 of the
    // box, a term's direction and size then to about 1e-5.
    std::int32_t stacks[2][2][kWalkStack];
    alignas(GroupWalk) unsigned char room[2][sizeof(GroupWalk)];
    GroupWalk* walks = reinterpret_cast<GroupWalk*>(room);
    for (int k = 0; k < count; ++k) {
        const Group& g = groups_[index[k]];
        new (&walks[k]) GroupWalk{walk_.x.data(),
                                  walk_.y.data(),
                                  walk_.z.data(),
                                  walk_.q.data(),
                                  walk_.size2.data(),
                                  walk_.first.data(),
                                  walk_.count.data(),
                                  walk_.child.data(),
                                  walk_.children.data(),
                                  g.lo,
                                  g.hi,
                                  0.5 * (g.lo + g.hi),
                                  theta2,
                                  std::max(1e-12, 1e-4 * Norm2(g.hi - g.lo)),
                                  chargeScale_,
                                  static_cast<std::uint32_t>(g.first),
                                  static_cast<std::uint32_t>(g.count),
                                  *scratch[k],
                                  0,
                                  0,
                                  stacks[k][0],
                                  stacks[k][1],
                                  1};
        walks[k].stackChild[0] = nodes_[0].child;
        walks[k].stackChildren[0] = nodes_[0].children;
    }
    // Appends a node's particles to walk k's near sources, leaving room for eight more.
    const auto addParticles = [&](int k, const Node& n) {
        GroupWalk& w = walks[k];
        GroupScratch& s = w.s;
        Room(w.near, static_cast<std::size_t>(n.count) + 8, s.x, s.y, s.z, s.q);
        for (auto p = static_cast<std::size_t>(n.first);
             p < static_cast<std::size_t>(n.first + n.count); ++p, ++w.near)
            s.x[w.near] = sx_[p], s.y[w.near] = sy_[p], s.z[w.near] = sz_[p], s.q[w.near] = sq_[p];
    };
    const auto multiple = [&](int k, std::int32_t node) {
        addParticles(k, nodes_[static_cast<std::size_t>(node)]);
    };
    static_assert(kBucketSize == 1, "the walk takes a bucket as a leaf of one particle");
    if (nodes_[0].count <= kBucketSize) {
        // The whole tree is one bucket: every pair is summed directly.
        for (int k = 0; k < count; ++k) {
            addParticles(k, nodes_[0]);
            walks[k].top = 0;
        }
    }
#if MORVIK_SIMD_X86
    if (wideWalk_) WalkWide(walks, count, multiple);
#endif
    for (int k = 0; k < count; ++k) {
        GroupWalk& w = walks[k];
        while (w.top > 0) {
            --w.top;
            WalkFamily(w, w.stackChild[w.top], w.stackChildren[w.top],
                       [&](std::int32_t node) { multiple(k, node); });
        }
        Finish(index[k], w, particles[k]);
    }
}

template <class Walk>
void ChargeTree::Finish(std::size_t index, Walk& w,
                        std::span<const std::int32_t>& particles) const {
    const Group& g = groups_[index];
    GroupScratch& s = w.s;
    const double cx = w.centre.x, cy = w.centre.y, cz = w.centre.z;
    const std::size_t near = Pad(w.near, spacecharge::kNearLanes, 1e150, s.x, s.y, s.z, s.q);
    const std::size_t far = Pad(w.far, spacecharge::kFarLanes, 1e18f, s.mx, s.my, s.mz, s.mq);
    const auto count = static_cast<std::size_t>(g.count);
    const auto first = static_cast<std::size_t>(g.first);
    s.ex.resize(count), s.ey.resize(count), s.ez.resize(count);
    s.tx.resize(count), s.ty.resize(count), s.tz.resize(count);
    s.fx.resize(count), s.fy.resize(count), s.fz.resize(count);
    for (std::size_t m = 0; m < count; ++m) {
        s.tx[m] = static_cast<float>(sx_[first + m] - cx);
        s.ty[m] = static_cast<float>(sy_[first + m] - cy);
        s.tz[m] = static_cast<float>(sz_[first + m] - cz);
    }
    sums_.near(sx_.data() + first, sy_.data() + first, sz_.data() + first, g.count, s.x.data(),
               s.y.data(), s.z.data(), s.q.data(), static_cast<std::ptrdiff_t>(near), s.ex.data(),
               s.ey.data(), s.ez.data());
    sums_.far(s.tx.data(), s.ty.data(), s.tz.data(), g.count, s.mx.data(), s.my.data(), s.mz.data(),
              s.mq.data(), static_cast<std::ptrdiff_t>(far), s.fx.data(), s.fy.data(), s.fz.data());
    const double unscale = 1 / chargeScale_;
    s.fields.resize(count);
    for (std::size_t m = 0; m < count; ++m)
        s.fields[m] = Vec3{s.ex[m], s.ey[m], s.ez[m]} + unscale * Vec3{s.fx[m], s.fy[m], s.fz[m]};
    particles = std::span<const std::int32_t>(order_).subspan(first, count);
}

double ChargeTree::Potential(const Vec3& p, double theta2, double rmin) const {
    double v = 0;
    if (used_ == 0) return 0;
    std::int32_t stack[kStackSize];
    int top = 0;
    for (std::int32_t c = nodes_[0].child; c < nodes_[0].child + nodes_[0].children; ++c)
        stack[top++] = c;
    while (top > 0) {
        const Node& n = nodes_[static_cast<std::size_t>(stack[--top])];
        if (n.children == 0) {
            for (auto k = static_cast<std::size_t>(n.first);
                 k < static_cast<std::size_t>(n.first + n.count); ++k) {
                const double r = (p - Vec3{sx_[k], sy_[k], sz_[k]}).Norm();
                v += sq_[k] / std::max(r, rmin);
            }
            continue;
        }
        const double r2 = Norm2(p - Vec3{n.x, n.y, n.z});
        if (r2 <= 0 || n.size2 >= theta2 * r2) {
            for (std::int32_t c = n.child; c < n.child + n.children; ++c)
                stack[top++] = c;
        } else {
            v += n.charge / std::sqrt(r2);
        }
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The direct sum.

double DirectPairSums(std::span<const Vec3> positions, std::span<const double> charges, double rmin,
                      std::vector<Vec3>& fields) {
    const std::size_t n = std::min(positions.size(), charges.size());
    fields.assign(n, Vec3{});
    double smallest = std::numeric_limits<double>::infinity();
    const double rmin2 = rmin * rmin;
    // Each row's pairs go one by one up to a multiple of the lanes, then across the lanes; the
    // arrays are padded with particles at NaN, which every pair skips.
    constexpr std::size_t L = spacecharge::kNearLanes;
    const std::size_t padded = (n + L - 1) / L * L;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> X(padded, nan), Y(padded, nan), Z(padded, nan), Q(padded, 0.0);
    std::vector<double> FX(padded, 0.0), FY(padded, 0.0), FZ(padded, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        X[i] = positions[i].x, Y[i] = positions[i].y, Z[i] = positions[i].z, Q[i] = charges[i];
    const spacecharge::DirectRowFn row = spacecharge::SourceSumsFor(RunSimdLevel()).direct;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double px = X[i], py = Y[i], pz = Z[i], qi = Q[i];
        double ex = 0, ey = 0, ez = 0;
        const std::size_t lanes = std::min(padded, (i + L) / L * L);
        for (std::size_t j = i + 1; j < std::min(lanes, n); ++j) {
            const double dx = px - X[j], dy = py - Y[j], dz = pz - Z[j];
            const double r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 > 0)) continue;
            const double r = std::sqrt(r2);
            smallest = std::min(smallest, r);
            const double g = r >= rmin ? 1.0 / (r2 * r) : 1.0 / (r * rmin2);
            const double gj = g * Q[j], gi = g * qi;
            ex += gj * dx;
            ey += gj * dy;
            ez += gj * dz;
            FX[j] -= gi * dx;
            FY[j] -= gi * dy;
            FZ[j] -= gi * dz;
        }
        if (lanes < n) {
            double rx = 0, ry = 0, rz = 0;
            row(px, py, pz, qi, X.data() + lanes, Y.data() + lanes, Z.data() + lanes,
                Q.data() + lanes, static_cast<std::ptrdiff_t>(padded - lanes), rmin,
                FX.data() + lanes, FY.data() + lanes, FZ.data() + lanes, &rx, &ry, &rz, &smallest);
            ex += rx;
            ey += ry;
            ez += rz;
        }
        FX[i] += ex;
        FY[i] += ey;
        FZ[i] += ez;
    }
    for (std::size_t i = 0; i < n; ++i)
        fields[i] = {FX[i], FY[i], FZ[i]};
    return smallest;
}

// ---------------------------------------------------------------------------------------------
// The simulation's space charge.

void SpaceChargeState::Reset() {
    MinDistance = spacecharge::DefaultMinDistance;
    BuildTime = -1;
    TreeTime = -1;
    Participants.clear();
    Positions.clear();
    Charges.clear();
    Weights.clear();
}

int PrepareBornIons(Simulation& sim, double t) {
    const int n = Snapshot(sim, t);
    std::vector<TIon>& store = sim.IonStore();
    for (std::int32_t i : sim.spaceCharge.Participants)
        store[static_cast<std::size_t>(i)].SCField = {};
    return n;
}

void CoulombDirect(Simulation& sim, double t) {
    SpaceChargeState& sc = sim.spaceCharge;
    if (t != sc.BuildTime) PrepareBornIons(sim, t);
    const double smallest = DirectPairSums(sc.Positions, sc.Charges, sc.MinDistance, sc.Scratch);
    for (std::size_t i = 0; i < sc.Participants.size(); ++i)
        StoreFields(sim, i, sc.Scratch[i]);
    if (smallest <= spacecharge::DefaultMinDistance)
        sc.MinDistance = spacecharge::DefaultMinDistance;
    else if (std::isfinite(smallest))
        sc.SmallestDistance = smallest;
}

void BuildTree(Simulation& sim, double t, WorkPool* pool, int use) {
    SpaceChargeState& sc = sim.spaceCharge;
    if (t != sc.BuildTime) Snapshot(sim, t);
    sc.Tree.Build(sc.Positions, sc.Charges, pool, use);
    sc.TreeTime = t;
}

void CoulombTree(Simulation& sim, double t, WorkPool* pool, int use) {
    SpaceChargeState& sc = sim.spaceCharge;
    if (t != sc.BuildTime) Snapshot(sim, t, pool, use);
    const auto n = static_cast<std::int64_t>(sc.Participants.size());
    // A tree over a few thousand ions is worth sharing.
    if (!pool || n <= kSharedIons) use = 1;
    if (t != sc.TreeTime) BuildTree(sim, t, pool, use);
    if (n < 2) {
        if (n == 1) StoreFields(sim, 0, {});
        return;
    }
    const double theta = sim.settings.BarnsAndHutTheta;
    const double theta2 = theta * theta;
    const ChargeTree& tree = sc.Tree;
    const auto groups = static_cast<std::int64_t>(tree.Groups());
    const std::size_t threads = use > 1 && pool ? static_cast<std::size_t>(pool->Threads()) : 1;
    if (sc.GroupScratches.size() < 2 * threads) sc.GroupScratches.resize(2 * threads);
    std::vector<ChargeTree::GroupScratch>& scratch = sc.GroupScratches;
    // The processes of a cluster job share the groups, each noting whose fields it computed.
    IonExchange* exchange = sim.ionExchange;
    const std::pair<std::int64_t, std::int64_t> part =
        exchange ? exchange->FieldPart() : std::pair<std::int64_t, std::int64_t>(0, 1);
    const std::int64_t first = part.first, stride = part.second;
    std::vector<std::vector<std::int32_t>> computed(exchange ? threads : 0);
    // Alone, the fields are kept by participant and then written to the records in the store's
    // order: a group's ions sit anywhere in the store, and writing each where it is waited on
    // memory at every ion.
    std::vector<Vec3>& byParticipant = sc.Scratch;
    if (!exchange) byParticipant.resize(static_cast<std::size_t>(n));
    const auto storeGroup = [&](const ChargeTree::GroupScratch& mine,
                                std::span<const std::int32_t> particles, int thread) {
        if (!exchange) {
            for (std::size_t m = 0; m < particles.size(); ++m)
                byParticipant[static_cast<std::size_t>(particles[m])] = mine.fields[m];
            return;
        }
        // A group's ions sit anywhere in the store: their records are asked for a few ions
        // ahead of the writes, which would otherwise wait on memory one after another.
        constexpr std::size_t kAhead = 8;
        const std::vector<TIon>& store = sim.IonStore();
        for (std::size_t m = 0; m < particles.size(); ++m) {
            if (m + kAhead < particles.size()) {
                const auto s = static_cast<std::size_t>(
                    sc.Participants[static_cast<std::size_t>(particles[m + kAhead])]);
                if (s < store.size()) __builtin_prefetch(&store[s].SCField, 1);
            }
            StoreFields(sim, static_cast<std::size_t>(particles[m]), mine.fields[m]);
        }
        for (std::int32_t p : particles)
            computed[static_cast<std::size_t>(thread)].push_back(
                sc.Participants[static_cast<std::size_t>(p)]);
    };
    // Two groups at a time: their walks are interleaved.
    auto groupFields = [&](int thread, std::int64_t begin, std::int64_t end) {
        ChargeTree::GroupScratch* mine[2] = {&scratch[2 * static_cast<std::size_t>(thread)],
                                             &scratch[2 * static_cast<std::size_t>(thread) + 1]};
        std::span<const std::int32_t> taken[2];
        for (std::int64_t k = begin; k < end; k += 2) {
            const int pair = k + 1 < end ? 2 : 1;
            const std::size_t index[2] = {static_cast<std::size_t>(first + k * stride),
                                          static_cast<std::size_t>(first + (k + 1) * stride)};
            tree.GroupFields(index, pair, theta2, mine, taken);
            for (int j = 0; j < pair; ++j)
                storeGroup(*mine[j], taken[j], thread);
        }
    };
    const std::int64_t count = first < groups ? (groups - first + stride - 1) / stride : 0;
    if (use > 1)
        pool->For(count, 32, use, groupFields);
    else
        groupFields(0, 0, count);
    if (!exchange) {
        auto store = [&](int, std::int64_t begin, std::int64_t end) {
            for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i)
                StoreFields(sim, i, byParticipant[i]);
        };
        if (use > 1)
            pool->For(n, 4096, use, store);
        else
            store(0, 0, n);
    }
    if (exchange) {
        std::vector<std::int32_t> mine;
        for (const auto& c : computed)
            mine.insert(mine.end(), c.begin(), c.end());
        exchange->ShareFields(sim, mine);
    }
}

void UpdateSpaceCharge(Simulation& sim, double tEnd, WorkPool* pool, int use) {
    std::vector<TIon>& store = sim.IonStore();
    const int flying = std::min(sim.run.FlyingIons, static_cast<int>(sim.ActiveList.size()));
    auto zero = [&](int, std::int64_t begin, std::int64_t end) {
        for (std::int64_t k = begin; k < end; ++k) {
            const auto i = static_cast<std::size_t>(sim.ActiveList[static_cast<std::size_t>(k)]);
            if (i < store.size()) store[i].SCField = {};
        }
    };
    if (pool && use > 1 && flying >= kSharedIons)
        pool->For(flying, 1024, use, zero);
    else
        zero(0, 0, flying);
    switch (sim.settings.SpaceChargeModel) {
    case 1:
        CoulombDirect(sim, tEnd);
        break;
    case 2:
        CoulombTree(sim, tEnd, pool, use);
        break;
    default:
        break;
    }
    // The ions move next: a potential asked for at the end of this step must see where they
    // went, not where they started.
    sim.spaceCharge.BuildTime = -1;
    sim.spaceCharge.TreeTime = -1;
}

double SCPotential(Simulation& sim, double t, const Vec3& p) {
    SpaceChargeState& sc = sim.spaceCharge;
    switch (sim.settings.SpaceChargeModel) {
    case 1: {
        if (t != sc.BuildTime) Snapshot(sim, t);
        double v = 0;
        for (std::size_t j = 0; j < sc.Positions.size(); ++j)
            v += sc.Charges[j] / std::max((p - sc.Positions[j]).Norm(), sc.MinDistance);
        return CoulombConstant * v;
    }
    case 2: {
        if (t != sc.TreeTime || t != sc.BuildTime) BuildTree(sim, t);
        const double theta = sim.settings.BarnsAndHutTheta;
        return CoulombConstant * sc.Tree.Potential(p, theta * theta, sc.MinDistance);
    }
    default:
        return 0;
    }
}

SpaceChargeComparison CompareSpaceChargeMethods(Simulation& sim) {
    using Clock = std::chrono::steady_clock;
    SpaceChargeComparison out;
    SpaceChargeState& sc = sim.spaceCharge;
    std::vector<TIon>& store = sim.IonStore();
    const double t = sim.run.SimTime;
    // The comparison must not disturb a paused run: the ions keep the fields of their step.
    Snapshot(sim, t);
    std::vector<std::array<double, 3>> kept;
    kept.reserve(sc.Participants.size());
    for (std::int32_t i : sc.Participants)
        kept.push_back(store[static_cast<std::size_t>(i)].SCField);
    const auto magnitude = [&](std::int32_t i) {
        const auto& e = store[static_cast<std::size_t>(i)].SCField;
        return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    };

    const auto t0 = Clock::now();
    CoulombDirect(sim, t);
    const auto t1 = Clock::now();
    for (std::int32_t i : sc.Participants)
        out.DirectField.push_back(magnitude(i));
    sc.TreeTime = -1;
    const auto t2 = Clock::now();
    CoulombTree(sim, t);
    const auto t3 = Clock::now();
    for (std::int32_t i : sc.Participants)
        out.TreeField.push_back(magnitude(i));
    for (std::size_t k = 0; k < sc.Participants.size(); ++k)
        store[static_cast<std::size_t>(sc.Participants[k])].SCField = kept[k];

    out.Ions = static_cast<int>(sc.Participants.size());
    out.DirectSeconds = std::chrono::duration<double>(t1 - t0).count();
    out.TreeSeconds = std::chrono::duration<double>(t3 - t2).count();
    double sum = 0;
    int counted = 0;
    for (std::size_t k = 0; k < out.DirectField.size(); ++k) {
        // An ion without direct field (a lone or perfectly balanced one) has no relative error.
        double d = 0;
        if (out.DirectField[k] > 0) {
            d = (out.TreeField[k] - out.DirectField[k]) / out.DirectField[k] * 100.0;
            sum += std::fabs(d);
            ++counted;
        }
        out.DifferencePercent.push_back(d);
    }
    out.MeanDifferencePercent = counted > 0 ? sum / counted : 0;
    out.CpuText = FormatText("CPU_Coulomb = %.3f s, %d ions", out.DirectSeconds, out.Ions);
    out.TitleText = FormatText("Difference(%%) Aver=%g", out.MeanDifferencePercent);
    return out;
}

} // namespace morvik
