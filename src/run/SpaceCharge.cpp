#include "run/SpaceCharge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/WorkPool.h"
#include "core/text/Format.h"
#include "run/IonExchange.h"
#include "run/Simulation.h"

namespace morvik {

using spacecharge::CoulombConstant;

namespace {

// Bit 0: x below the split, bit 1: y below, bit 2: z below.
int Octant(const Vec3& p, const Vec3& split) {
    return (p.x < split.x ? 1 : 0) | (p.y < split.y ? 2 : 0) | (p.z < split.z ? 4 : 0);
}

double Norm2(const Vec3& d) {
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Σ Q·d/|d|³ at p over point sources; a source at distance 0 (the particle itself, or one at its
// place) adds nothing. Two sources at a time where SSE2 exists: the compiler does not vectorise
// the square root by itself.
Vec3 SumSources(double px, double py, double pz, const double* X, const double* Y, const double* Z,
                const double* Q, std::ptrdiff_t n) {
    double ex = 0, ey = 0, ez = 0;
    std::ptrdiff_t j = 0;
#if defined(__SSE2__)
    const __m128d vpx = _mm_set1_pd(px), vpy = _mm_set1_pd(py), vpz = _mm_set1_pd(pz);
    const __m128d zero = _mm_setzero_pd();
    __m128d sx = zero, sy = zero, sz = zero;
    for (; j + 2 <= n; j += 2) {
        const __m128d dx = _mm_sub_pd(vpx, _mm_loadu_pd(X + j));
        const __m128d dy = _mm_sub_pd(vpy, _mm_loadu_pd(Y + j));
        const __m128d dz = _mm_sub_pd(vpz, _mm_loadu_pd(Z + j));
        const __m128d r2 =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        const __m128d g =
            _mm_and_pd(_mm_cmpgt_pd(r2, zero),
                       _mm_div_pd(_mm_loadu_pd(Q + j), _mm_mul_pd(r2, _mm_sqrt_pd(r2))));
        sx = _mm_add_pd(sx, _mm_mul_pd(g, dx));
        sy = _mm_add_pd(sy, _mm_mul_pd(g, dy));
        sz = _mm_add_pd(sz, _mm_mul_pd(g, dz));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, sx);
    ex = lanes[0] + lanes[1];
    _mm_storeu_pd(lanes, sy);
    ey = lanes[0] + lanes[1];
    _mm_storeu_pd(lanes, sz);
    ez = lanes[0] + lanes[1];
#endif
    for (; j < n; ++j) {
        const double dx = px - X[j], dy = py - Y[j], dz = pz - Z[j];
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (!(r2 > 0)) continue;
        const double g = Q[j] / (r2 * std::sqrt(r2));
        ex += g * dx;
        ey += g * dy;
        ez += g * dz;
    }
    return {ex, ey, ez};
}

// Σ Q·d/|d|³ at p over point sources in single precision, positions relative to a common
// centre; sources at distance 0 add nothing.
Vec3 SumSourcesFloat(float px, float py, float pz, const float* X, const float* Y, const float* Z,
                     const float* Q, std::ptrdiff_t n) {
    float ex = 0, ey = 0, ez = 0;
    std::ptrdiff_t j = 0;
#if defined(__SSE2__)
    const __m128 vpx = _mm_set1_ps(px), vpy = _mm_set1_ps(py), vpz = _mm_set1_ps(pz);
    const __m128 zero = _mm_setzero_ps();
    __m128 sx = zero, sy = zero, sz = zero;
    for (; j + 4 <= n; j += 4) {
        const __m128 dx = _mm_sub_ps(vpx, _mm_loadu_ps(X + j));
        const __m128 dy = _mm_sub_ps(vpy, _mm_loadu_ps(Y + j));
        const __m128 dz = _mm_sub_ps(vpz, _mm_loadu_ps(Z + j));
        const __m128 r2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128 g =
            _mm_and_ps(_mm_cmpgt_ps(r2, zero),
                       _mm_div_ps(_mm_loadu_ps(Q + j), _mm_mul_ps(r2, _mm_sqrt_ps(r2))));
        sx = _mm_add_ps(sx, _mm_mul_ps(g, dx));
        sy = _mm_add_ps(sy, _mm_mul_ps(g, dy));
        sz = _mm_add_ps(sz, _mm_mul_ps(g, dz));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, sx);
    ex = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    _mm_storeu_ps(lanes, sy);
    ey = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    _mm_storeu_ps(lanes, sz);
    ez = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; j < n; ++j) {
        const float dx = px - X[j], dy = py - Y[j], dz = pz - Z[j];
        const float r2 = dx * dx + dy * dy + dz * dz;
        if (!(r2 > 0)) continue;
        const float g = Q[j] / (r2 * std::sqrt(r2));
        ex += g * dx;
        ey += g * dy;
        ez += g * dz;
    }
    return {ex, ey, ez};
}

// The evaluation stack keeps at most seven siblings per level plus the eight root children.
constexpr int kStackSize = 8 * (spacecharge::MaxTreeDepth + 2);

// Positions, charges and weights of the born flying ions, without touching the ions.
int Snapshot(Simulation& sim, double t) {
    SpaceChargeState& sc = sim.spaceCharge;
    const std::vector<TIon>& store = sim.IonStore();
    sc.Participants.clear();
    sc.Positions.clear();
    sc.Charges.clear();
    sc.Weights.clear();
    const int flying = std::min(sim.run.FlyingIons, static_cast<int>(sim.ActiveList.size()));
    for (int k = 0; k < flying; ++k) {
        const std::int32_t i = sim.ActiveList[static_cast<std::size_t>(k)];
        if (i < 0 || static_cast<std::size_t>(i) >= store.size()) continue;
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (!ion.Flying() || !(ion.State[0] <= t)) continue;
        sc.Participants.push_back(i);
        sc.Positions.push_back({ion.State[1], ion.State[2], ion.State[3]});
        sc.Charges.push_back(ion.Charge * ion.ChargeFactor);
        sc.Weights.push_back(ion.ChargeFactor);
    }
    sc.BuildTime = t;
    sc.TreeTime = -1;
    return static_cast<int>(sc.Participants.size());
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

std::int32_t ChargeTree::NewChild(std::int32_t parent, int octant) {
    if (used_ == nodes_.size()) nodes_.resize(nodes_.size() + spacecharge::TreeGrowth);
    const auto c = static_cast<std::int32_t>(used_++);
    TTree& n = nodes_[static_cast<std::size_t>(c)];
    const TTree& par = nodes_[static_cast<std::size_t>(parent)];
    n = TTree{};
    n.Size = par.Size / 2;
    n.Depth = par.Depth + 1;
    n.Parent = parent;
    n.Split = {par.Split.x + ((octant & 1) ? -n.Size : n.Size),
               par.Split.y + ((octant & 2) ? -n.Size : n.Size),
               par.Split.z + ((octant & 4) ? -n.Size : n.Size)};
    nodes_[static_cast<std::size_t>(parent)].Child[static_cast<std::size_t>(octant)] = c;
    return c;
}

void ChargeTree::Insert(std::int32_t particle) {
    const Vec3 p = pos_[static_cast<std::size_t>(particle)];
    std::int32_t node = 0;
    for (;;) {
        const int octant = Octant(p, nodes_[static_cast<std::size_t>(node)].Split);
        const std::int32_t c =
            nodes_[static_cast<std::size_t>(node)].Child[static_cast<std::size_t>(octant)];
        if (c == 0) {
            nodes_[static_cast<std::size_t>(NewChild(node, octant))].Particle = particle;
            return;
        }
        TTree& child = nodes_[static_cast<std::size_t>(c)];
        if (child.Leaf()) {
            const std::int32_t resident = child.Particle;
            if (child.Depth >= spacecharge::MaxTreeDepth ||
                pos_[static_cast<std::size_t>(resident)] == p) {
                next_[static_cast<std::size_t>(particle)] = resident;
                child.Particle = particle;
                return;
            }
            // The leaf becomes an inner node; its particles (all at one point) go one level down
            // and the new particle continues from here.
            child.Particle = -1;
            const int o = Octant(pos_[static_cast<std::size_t>(resident)], child.Split);
            const std::int32_t leaf = NewChild(c, o);
            nodes_[static_cast<std::size_t>(leaf)].Particle = resident;
        }
        node = c;
    }
}

void ChargeTree::Accumulate() {
    // Children always come after their parents in the array, so one backward pass sums every
    // subtree before its parent is reached.
    for (std::size_t c = used_; c-- > 0;) {
        TTree& n = nodes_[c];
        if (n.Leaf()) {
            for (std::int32_t j = n.Particle; j >= 0; j = next_[static_cast<std::size_t>(j)]) {
                const double q = q_[static_cast<std::size_t>(j)], a = std::fabs(q);
                const Vec3& p = pos_[static_cast<std::size_t>(j)];
                ++n.Count;
                n.Charge += q;
                n.AbsCharge += a;
                n.Centre += a * p;
            }
        }
        if (n.Parent >= 0) {
            TTree& par = nodes_[static_cast<std::size_t>(n.Parent)];
            par.Count += n.Count;
            par.Charge += n.Charge;
            par.AbsCharge += n.AbsCharge;
            par.Centre += n.Centre;
        }
        n.Centre = n.AbsCharge != 0 ? (1.0 / n.AbsCharge) * n.Centre : Vec3{};
    }
}

void ChargeTree::ListInOrder() {
    order_.clear();
    walk_.clear();
    groups_.clear();
    if (used_ == 0) return;
    AddWalkNode(0, false);
    const std::size_t n = order_.size();
    sx_.resize(n), sy_.resize(n), sz_.resize(n), sq_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto j = static_cast<std::size_t>(order_[k]);
        sx_[k] = pos_[j].x, sy_[k] = pos_[j].y, sz_[k] = pos_[j].z, sq_[k] = q_[j];
    }
    for (Group& g : groups_) {
        const auto f = static_cast<std::size_t>(g.first);
        g.lo = g.hi = {sx_[f], sy_[f], sz_[f]};
        for (std::size_t k = f + 1; k < f + static_cast<std::size_t>(g.count); ++k) {
            g.lo = {std::min(g.lo.x, sx_[k]), std::min(g.lo.y, sy_[k]), std::min(g.lo.z, sz_[k])};
            g.hi = {std::max(g.hi.x, sx_[k]), std::max(g.hi.y, sy_[k]), std::max(g.hi.z, sz_[k])};
        }
    }
}

// Appends the node's subtree to the walk and its particles to order_, children in octant order
// and the particles of a leaf in their list order.
void ChargeTree::AddWalkNode(std::int32_t node, bool inGroup) {
    const TTree& n = nodes_[static_cast<std::size_t>(node)];
    const auto at = walk_.size();
    const auto first = static_cast<std::int32_t>(order_.size());
    walk_.push_back({n.Centre.x, n.Centre.y, n.Centre.z, n.Charge,
                     n.Leaf() ? std::numeric_limits<double>::infinity() : n.Size * n.Size, 0, first,
                     0});
    const bool groupHere = !inGroup && (n.Leaf() || n.Count <= kGroupSize);
    if (n.Leaf() || n.Count <= kBucketSize) {
        // The particles of the subtree, in the order a depth-first walk meets them.
        std::int32_t stack[kStackSize];
        int top = 0;
        stack[top++] = node;
        while (top > 0) {
            const TTree& m = nodes_[static_cast<std::size_t>(stack[--top])];
            if (m.Leaf()) {
                for (std::int32_t j = m.Particle; j >= 0; j = next_[static_cast<std::size_t>(j)])
                    order_.push_back(j);
                continue;
            }
            for (int o = 7; o >= 0; --o)
                if (m.Child[static_cast<std::size_t>(o)] != 0)
                    stack[top++] = m.Child[static_cast<std::size_t>(o)];
        }
        walk_[at].count = static_cast<std::int32_t>(order_.size()) - first;
    } else {
        for (std::int32_t c : n.Child)
            if (c != 0) AddWalkNode(c, inGroup || groupHere);
    }
    walk_[at].skip = static_cast<std::int32_t>(walk_.size());
    const auto count = static_cast<std::int32_t>(order_.size()) - first;
    if (groupHere && count > 0) groups_.push_back({first, count, {}, {}});
}

void ChargeTree::Build(std::span<const Vec3> positions, std::span<const double> charges) {
    const std::size_t n = std::min(positions.size(), charges.size());
    pos_.assign(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(n));
    q_.assign(charges.begin(), charges.begin() + static_cast<std::ptrdiff_t>(n));
    next_.assign(n, -1);
    used_ = 0;
    // An octree holds about two nodes per particle; reserving them up front spares the copies of
    // a growing array on the first step.
    const std::size_t want = (2 * n / spacecharge::TreeGrowth + 1) * spacecharge::TreeGrowth;
    if (nodes_.size() < want) nodes_.resize(want);

    Vec3 lo{}, hi{};
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = pos_[i];
        if (i == 0) {
            lo = hi = p;
            continue;
        }
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    double qmax = 0;
    for (double q : q_)
        qmax = std::max(qmax, std::fabs(q));
    chargeScale_ = qmax > 0 && std::isfinite(qmax) ? 1 / qmax : 1;
    double s0 = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    if (!(s0 >= 1e-10)) s0 = 1e-10;
    TTree& root = nodes_[0];
    root = TTree{};
    root.Size = s0;
    root.Split = {lo.x + s0 / 2, lo.y + s0 / 2, lo.z + s0 / 2};
    used_ = 1;
    for (std::size_t i = 0; i < n; ++i)
        Insert(static_cast<std::int32_t>(i));
    Accumulate();
    ListInOrder();
}

Vec3 ChargeTree::Field(const Vec3& p, std::int32_t self, double theta2) const {
    double ex = 0, ey = 0, ez = 0;
    if (used_ == 0) return {};
    std::int32_t stack[kStackSize];
    int top = 0;
    for (std::int32_t c : nodes_[0].Child)
        if (c != 0) stack[top++] = c;
    while (top > 0) {
        const TTree& n = nodes_[static_cast<std::size_t>(stack[--top])];
        if (n.Leaf()) {
            for (std::int32_t j = n.Particle; j >= 0; j = next_[static_cast<std::size_t>(j)]) {
                if (j == self) continue;
                const Vec3& q = pos_[static_cast<std::size_t>(j)];
                const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (!(r2 > 0)) continue;
                const double g = q_[static_cast<std::size_t>(j)] / (r2 * std::sqrt(r2));
                ex += g * dx;
                ey += g * dy;
                ez += g * dz;
            }
            continue;
        }
        const double dx = p.x - n.Centre.x, dy = p.y - n.Centre.y, dz = p.z - n.Centre.z;
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (r2 <= 0 || n.Size * n.Size >= theta2 * r2) {
            for (std::int32_t c : n.Child)
                if (c != 0) stack[top++] = c;
        } else if (n.Charge != 0) {
            const double g = n.Charge / (r2 * std::sqrt(r2));
            ex += g * dx;
            ey += g * dy;
            ez += g * dz;
        }
    }
    return {ex, ey, ez};
}

void ChargeTree::GroupField(std::size_t index, double theta2, GroupScratch& s,
                            std::span<const std::int32_t>& particles) const {
    const Group& g = groups_[index];
    s.x.clear(), s.y.clear(), s.z.clear(), s.q.clear();
    s.mx.clear(), s.my.clear(), s.mz.clear(), s.mq.clear();
    // In single precision the charges are scaled to at most 1 and nodes nearer than 1e-6 mm
    // stay in double precision, so that Q/r³ neither under- nor overflows; distances are taken
    // from the group's centre, where they are small.
    constexpr double kFloatMinDistance2 = 1e-12;
    const double cx = 0.5 * (g.lo.x + g.hi.x), cy = 0.5 * (g.lo.y + g.hi.y),
                 cz = 0.5 * (g.lo.z + g.hi.z);
    const auto addParticles = [&](const WalkNode& w) {
        for (auto k = static_cast<std::size_t>(w.first);
             k < static_cast<std::size_t>(w.first + w.count); ++k)
            s.x.push_back(sx_[k]), s.y.push_back(sy_[k]), s.z.push_back(sz_[k]),
                s.q.push_back(sq_[k]);
    };
    if (walk_[0].count > 0) {
        // The whole tree is one bucket: every pair is summed directly.
        addParticles(walk_[0]);
    } else {
        const auto end = static_cast<std::int32_t>(walk_.size());
        for (std::int32_t i = 1; i < end;) {
            const WalkNode& w = walk_[static_cast<std::size_t>(i)];
            // Squared distance from the centre of charge to the nearest point of the group's box.
            const double dx = std::max({g.lo.x - w.x, 0.0, w.x - g.hi.x});
            const double dy = std::max({g.lo.y - w.y, 0.0, w.y - g.hi.y});
            const double dz = std::max({g.lo.z - w.z, 0.0, w.z - g.hi.z});
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > 0 && w.size2 < theta2 * d2) {
                if (w.charge != 0 && d2 < kFloatMinDistance2) {
                    s.x.push_back(w.x), s.y.push_back(w.y), s.z.push_back(w.z),
                        s.q.push_back(w.charge);
                } else if (w.charge != 0) {
                    s.mx.push_back(static_cast<float>(w.x - cx));
                    s.my.push_back(static_cast<float>(w.y - cy));
                    s.mz.push_back(static_cast<float>(w.z - cz));
                    s.mq.push_back(static_cast<float>(w.charge * chargeScale_));
                }
                i = w.skip;
            } else if (w.count > 0) {
                addParticles(w);
                i = w.skip;
            } else {
                ++i;
            }
        }
    }
    const auto near = static_cast<std::ptrdiff_t>(s.x.size());
    const auto far = static_cast<std::ptrdiff_t>(s.mx.size());
    const double unscale = 1 / chargeScale_;
    s.fields.resize(static_cast<std::size_t>(g.count));
    for (std::int32_t m = 0; m < g.count; ++m) {
        const auto k = static_cast<std::size_t>(g.first + m);
        const double px = sx_[k], py = sy_[k], pz = sz_[k];
        const Vec3 e = SumSources(px, py, pz, s.x.data(), s.y.data(), s.z.data(), s.q.data(), near);
        const Vec3 f = SumSourcesFloat(static_cast<float>(px - cx), static_cast<float>(py - cy),
                                       static_cast<float>(pz - cz), s.mx.data(), s.my.data(),
                                       s.mz.data(), s.mq.data(), far);
        s.fields[static_cast<std::size_t>(m)] = e + unscale * f;
    }
    particles = std::span<const std::int32_t>(order_).subspan(static_cast<std::size_t>(g.first),
                                                              static_cast<std::size_t>(g.count));
}

double ChargeTree::Potential(const Vec3& p, double theta2, double rmin) const {
    double v = 0;
    if (used_ == 0) return 0;
    std::int32_t stack[kStackSize];
    int top = 0;
    for (std::int32_t c : nodes_[0].Child)
        if (c != 0) stack[top++] = c;
    while (top > 0) {
        const TTree& n = nodes_[static_cast<std::size_t>(stack[--top])];
        if (n.Leaf()) {
            for (std::int32_t j = n.Particle; j >= 0; j = next_[static_cast<std::size_t>(j)]) {
                const double r = (p - pos_[static_cast<std::size_t>(j)]).Norm();
                v += q_[static_cast<std::size_t>(j)] / std::max(r, rmin);
            }
            continue;
        }
        const double r2 = Norm2(p - n.Centre);
        if (r2 <= 0 || n.Size * n.Size >= theta2 * r2) {
            for (std::int32_t c : n.Child)
                if (c != 0) stack[top++] = c;
        } else {
            v += n.Charge / std::sqrt(r2);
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
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Vec3 pi = positions[i];
        const double qi = charges[i];
        double ex = 0, ey = 0, ez = 0;
        for (std::size_t j = i + 1; j < n; ++j) {
            const double dx = pi.x - positions[j].x, dy = pi.y - positions[j].y,
                         dz = pi.z - positions[j].z;
            const double r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 > 0)) continue;
            const double r = std::sqrt(r2);
            smallest = std::min(smallest, r);
            const double g = r >= rmin ? 1.0 / (r2 * r) : 1.0 / (r * rmin2);
            const double gj = g * charges[j], gi = g * qi;
            ex += gj * dx;
            ey += gj * dy;
            ez += gj * dz;
            fields[j].x -= gi * dx;
            fields[j].y -= gi * dy;
            fields[j].z -= gi * dz;
        }
        fields[i] += Vec3{ex, ey, ez};
    }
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

void BuildTree(Simulation& sim, double t) {
    SpaceChargeState& sc = sim.spaceCharge;
    if (t != sc.BuildTime) Snapshot(sim, t);
    sc.Tree.Build(sc.Positions, sc.Charges);
    sc.TreeTime = t;
}

void CoulombTree(Simulation& sim, double t, WorkPool* pool, int use) {
    SpaceChargeState& sc = sim.spaceCharge;
    if (t != sc.TreeTime || t != sc.BuildTime) BuildTree(sim, t);
    const auto n = static_cast<std::int64_t>(sc.Participants.size());
    if (n < 2) {
        if (n == 1) StoreFields(sim, 0, {});
        return;
    }
    const double theta = sim.settings.BarnsAndHutTheta;
    const double theta2 = theta * theta;
    const ChargeTree& tree = sc.Tree;
    const auto groups = static_cast<std::int64_t>(tree.Groups());
    // A tree field over a few thousand ions is worth sharing.
    if (!pool || n <= 4096) use = 1;
    const std::size_t threads = use > 1 && pool ? static_cast<std::size_t>(pool->Threads()) : 1;
    std::vector<ChargeTree::GroupScratch> scratch(threads);
    // The processes of a cluster job share the groups, each noting whose fields it computed.
    IonExchange* exchange = sim.ionExchange;
    const std::pair<std::int64_t, std::int64_t> part =
        exchange ? exchange->FieldPart() : std::pair<std::int64_t, std::int64_t>(0, 1);
    const std::int64_t first = part.first, stride = part.second;
    std::vector<std::vector<std::int32_t>> computed(exchange ? threads : 0);
    auto groupFields = [&](int thread, std::int64_t begin, std::int64_t end) {
        ChargeTree::GroupScratch& mine = scratch[static_cast<std::size_t>(thread)];
        std::span<const std::int32_t> particles;
        for (std::int64_t k = begin; k < end; ++k) {
            tree.GroupField(static_cast<std::size_t>(first + k * stride), theta2, mine, particles);
            for (std::size_t m = 0; m < particles.size(); ++m)
                StoreFields(sim, static_cast<std::size_t>(particles[m]), mine.fields[m]);
            if (exchange)
                for (std::int32_t p : particles)
                    computed[static_cast<std::size_t>(thread)].push_back(
                        sc.Participants[static_cast<std::size_t>(p)]);
        }
    };
    const std::int64_t count = first < groups ? (groups - first + stride - 1) / stride : 0;
    if (use > 1)
        pool->For(count, 32, use, groupFields);
    else
        groupFields(0, 0, count);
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
    for (int k = 0; k < flying; ++k) {
        const auto i = static_cast<std::size_t>(sim.ActiveList[static_cast<std::size_t>(k)]);
        if (i < store.size()) store[i].SCField = {};
    }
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
