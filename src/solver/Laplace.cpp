/*
 * Solves Laplace's equation for the potential on a Geometry's array by multigrid, with a
 * single-level over-relaxation solver beside it. Build makes a hierarchy of levels, each with
 * twice the spacing of the one before. It marks every node free, grounded or an electrode's, and
 * gives free nodes next to surfaces, faces or the cylinder axis an irregular stencil of their own.
 * Solve first climbs from the coarsest level to the finest (full multigrid), then repeats V-cycles
 * on the finest until the largest residual, in volts, is within the tolerance. Sweeps relax the
 * two parities of i + j + k in turn, and each node reads only the other parity. Build must succeed
 * before Solve, and the geometry it received must stay alive because the solver keeps a pointer to
 * it.
 */
#include "solver/Laplace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <omp.h>

namespace morvik {

namespace {

// Node codes. Irregular nodes carry a stencil of their own; fixed nodes keep their value.
constexpr std::uint8_t kFree = 0, kIrregular = 1, kGround = 2, kElectrode0 = 3;
// Keeps every electrode code (3 + index) at most 254 and every owner (2 + index) at most 253,
// below kOwnNone.
constexpr int kMaxElectrodes = 255 - kElectrode0;
// What a stencil direction reads: a node's value, a boundary (ground or an electrode's voltage)
// or nothing (a reflection folded into the opposite direction).
constexpr std::uint8_t kOwnNode = 0, kOwnGround = 1, kOwnElectrode0 = 2, kOwnNone = 255;

// Electrode surfaces closer to a node than this fraction of the step are moved out to it: the
// difference formula stays well conditioned and the geometry moves by far less than the
// discretisation error.
constexpr double kMinFraction = 1e-4;

// The equation of an irregular node. It holds the weights of its six neighbours in the order -x,
// +x, -y, +y, -z, +z, what each direction reads, and the inverse of the centre weight. The node's
// value is (b + f + Σ c·u) · invDiag, where b carries the boundary terms.
struct Stencil {
    std::int64_t index = 0;
    double c[6]{};
    double invDiag = 0;
    std::uint8_t owner[6]{kOwnNone, kOwnNone, kOwnNone, kOwnNone, kOwnNone, kOwnNone};
};

// Mirrors an index about the first and last node for full weighting at the array edges: with n =
// 5, -1 becomes 1 and 5 becomes 3.
int Reflect(int t, int n) {
    if (t < 0) return -t;
    if (t >= n) return 2 * (n - 1) - t;
    return t;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

struct LaplaceSolver::Level {
    int n[3]{1, 1, 1};
    std::int64_t stride[3]{1, 1, 1};
    double h = 1;
    int scale = 1;
    // The part of a level step left between the last node and the far face. With 10 finest nodes
    // and scale 4, the level has 3 nodes and 0.25 remains.
    double farFraction[3]{0, 0, 0};
    std::vector<double> u, f, r;
    std::vector<std::uint8_t> code;
    std::vector<Stencil> irregular[2];
    std::vector<double> b[2];
    bool full = false; // boundary values in force (else the homogeneous correction problem)

    std::int64_t Count() const { return static_cast<std::int64_t>(n[0]) * n[1] * n[2]; }
    int threads = 1; // small levels run on one thread: a barrier costs more than their sweep
    // x varies fastest, then y, then z.
    std::int64_t Index(int i, int j, int k) const {
        return (static_cast<std::int64_t>(k) * n[1] + j) * n[0] + i;
    }
};

LaplaceSolver::LaplaceSolver() = default;
LaplaceSolver::~LaplaceSolver() = default;

int LaplaceSolver::Levels() const {
    return static_cast<int>(levels_.size());
}

// The finest level's values, indexed like Level::Index; empty before a successful Build.
std::span<const double> LaplaceSolver::Potential() const {
    if (levels_.empty()) return {};
    return levels_[0]->u;
}

// The electrode index that owns a finest-level node, or -1 for free, irregular and grounded nodes;
// the solver must be built.
int LaplaceSolver::ElectrodeAt(std::int64_t node) const {
    const std::uint8_t c = levels_[0]->code[static_cast<std::size_t>(node)];
    return c >= kElectrode0 ? c - kElectrode0 : -1;
}

// Counts reserved capacity, not used size, of every level's arrays and stencil lists.
std::size_t LaplaceSolver::MemoryBytes() const {
    std::size_t bytes = 0;
    for (const auto& l : levels_) {
        bytes += (l->u.capacity() + l->f.capacity() + l->r.capacity()) * sizeof(double) +
                 l->code.capacity();
        for (int c = 0; c < 2; ++c)
            bytes +=
                l->irregular[c].capacity() * sizeof(Stencil) + l->b[c].capacity() * sizeof(double);
    }
    return bytes;
}

// Keeps a pointer to g that every later call reads. Any failure leaves no levels, and Solve then
// returns its default result.
bool LaplaceSolver::Build(const Geometry& g, int threads, std::string& error) {
    geometry_ = &g;
    threads_ = threads > 0 ? threads : omp_get_max_threads();
    levels_.clear();
    // More electrodes than node codes can hold are refused before anything is built.
    if (g.electrodes.size() > static_cast<std::size_t>(kMaxElectrodes)) {
        error = g.fileName + ": more than " + std::to_string(kMaxElectrodes) + " electrodes";
        return false;
    }
    const int dims = g.Dimensions();
    for (int scale = 1;; scale *= 2) {
        auto level = std::make_unique<Level>();
        if (!BuildLevel(*level, scale, error)) {
            levels_.clear();
            return false;
        }
        // The first level with an axis below 5 nodes, or at scale 16384, is kept as the last. With
        // 65 nodes per axis the levels have 65, 33, 17, 9, 5 and 3 nodes.
        const bool last = std::any_of(level->n, level->n + dims, [](int n) { return n < 5; }) ||
                          scale >= (1 << 14);
        levels_.push_back(std::move(level));
        if (last) break;
    }
    return true;
}

bool LaplaceSolver::BuildLevel(Level& L, int scale, std::string& error) {
    const Geometry& g = *geometry_;
    const int dims = g.Dimensions();
    const bool cyl = g.kind == ArrayKind::Cylindrical;
    L.scale = scale;
    L.h = g.step * scale;
    for (int a = 0; a < 3; ++a) {
        const int n0 = g.nodes[a];
        // A used axis gets (n0 − 1) / scale + 1 nodes, and an axis the array lacks gets one.
        L.n[a] = a < dims ? (n0 - 1) / scale + 1 : 1;
        L.farFraction[a] =
            a < dims ? static_cast<double>((n0 - 1) - (L.n[a] - 1) * scale) / scale : 0.0;
    }
    // Below ~64 k nodes a level's sweep takes microseconds, while a barrier with a thread that a
    // busy machine has descheduled takes milliseconds.
    L.threads = L.Count() >= 65536 ? threads_ : 1;
    L.stride[0] = 1;
    L.stride[1] = L.n[0];
    L.stride[2] = static_cast<std::int64_t>(L.n[0]) * L.n[1];
    const std::int64_t count = L.Count();
    L.u.assign(static_cast<std::size_t>(count), 0.0);
    L.code.assign(static_cast<std::size_t>(count), kFree);
    // Only coarse levels carry a source; the sweeps see an empty f on the finest level and add
    // none.
    if (scale > 1) L.f.assign(static_cast<std::size_t>(count), 0.0);
    L.r.assign(static_cast<std::size_t>(count), 0.0);

    const std::size_t ne = g.electrodes.size();
    std::vector<Box3> bounds(ne);
    for (std::size_t e = 0; e < ne; ++e)
        bounds[e] = g.electrodes[e].Bounds();

    // Classify: electrode nodes, grounded face nodes, free nodes.
    std::int64_t conflictNode = -1;
    int conflictA = -1, conflictB = -1;
    // Counts the nodes each electrode owns. An electrode whose every node falls to an earlier
    // electrode also counts zero.
    std::vector<std::int64_t> covered(ne, 0);
    // Rows are (j, k) pairs, handed out dynamically because the electrode tests cost differently
    // per row.
    const int planes = L.n[2] * L.n[1];
#pragma omp parallel num_threads(L.threads)
    {
        std::vector<std::int64_t> myCovered(ne, 0);
        std::int64_t myConflict = -1;
        int myA = -1, myB = -1;
#pragma omp for schedule(dynamic, 8)
        for (int row = 0; row < planes; ++row) {
            const int j = row % L.n[1], k = row / L.n[1];
            for (int i = 0; i < L.n[0]; ++i) {
                const std::int64_t idx = L.Index(i, j, k);
                const Vec3 p =
                    g.NodePoint(static_cast<double>(i) * scale, static_cast<double>(j) * scale,
                                static_cast<double>(k) * scale);
                // The first electrode in file order that holds the node owns it. A later one at
                // the same voltage is merged, and one at another voltage is a conflict.
                int owner = -1;
                for (std::size_t e = 0; e < ne; ++e) {
                    const Box3& b = bounds[e];
                    if (p.x < b.lo.x || p.x > b.hi.x || p.y < b.lo.y || p.y > b.hi.y ||
                        p.z < b.lo.z || p.z > b.hi.z)
                        continue;
                    if (!g.electrodes[e].Contains(p)) continue;
                    if (owner < 0) {
                        owner = static_cast<int>(e);
                        ++myCovered[e];
                    } else if (g.electrodes[e].voltage != g.electrodes[owner].voltage &&
                               myConflict < 0) {
                        myConflict = idx;
                        myA = owner;
                        myB = static_cast<int>(e);
                    }
                }
                std::uint8_t c = kFree;
                if (owner >= 0) {
                    c = static_cast<std::uint8_t>(kElectrode0 + owner);
                } else {
                    const int ijk[3] = {i, j, k};
                    for (int a = 0; a < dims; ++a) {
                        // A min face grounds its nodes unless it is mirrored, the cylinder axis or
                        // Neumann. A max face grounds only when a node lies exactly on it, that
                        // is, when no fraction of a step remains. Electrode nodes are never turned
                        // into ground.
                        const bool minFace = ijk[a] == 0 && !g.mirror[a] && !(cyl && a == 1) &&
                                             g.faces[2 * a] == FaceRule::Grounded;
                        const bool maxFace = ijk[a] == L.n[a] - 1 && L.farFraction[a] == 0 &&
                                             g.faces[2 * a + 1] == FaceRule::Grounded;
                        if (minFace || maxFace) c = kGround;
                    }
                }
                L.code[static_cast<std::size_t>(idx)] = c;
            }
        }
#pragma omp critical
        {
            for (std::size_t e = 0; e < ne; ++e)
                covered[e] += myCovered[e];
            // Keeping the lowest node index makes the reported conflict independent of how rows
            // were shared among threads.
            if (myConflict >= 0 && (conflictNode < 0 || myConflict < conflictNode)) {
                conflictNode = myConflict;
                conflictA = myA;
                conflictB = myB;
            }
        }
    }
    // Only the finest level is judged, because coarse nodes skip finest nodes and a covered
    // electrode may own no coarse node; the walk below still sees such an electrode.
    if (scale == 1) {
        if (conflictNode >= 0) {
            const Electrode& a = g.electrodes[static_cast<std::size_t>(conflictA)];
            const Electrode& b = g.electrodes[static_cast<std::size_t>(conflictB)];
            const std::int64_t i = conflictNode % L.n[0], j = (conflictNode / L.n[0]) % L.n[1],
                               k = conflictNode / L.stride[2];
            const Vec3 p =
                g.NodePoint(static_cast<double>(i), static_cast<double>(j), static_cast<double>(k));
            error = g.fileName + ", lines " + std::to_string(a.line) + " and " +
                    std::to_string(b.line) + ": electrodes at " + std::to_string(a.voltage) +
                    " V and " + std::to_string(b.voltage) +
                    " V overlap (node at x = " + std::to_string(p.x) +
                    ", y = " + std::to_string(p.y) + ", z = " + std::to_string(p.z) + " mm)";
            return false;
        }
        for (std::size_t e = 0; e < ne; ++e)
            if (covered[e] == 0) {
                error = g.fileName + ", line " + std::to_string(g.electrodes[e].line) +
                        ": the electrode covers no grid node (is it thinner than the grid step "
                        "or outside the array?)";
                return false;
            }
    }

    // Gives the index of the first electrode holding p, or -1, in the same order the
    // classification used.
    auto electrodeAt = [&](const Vec3& p) {
        for (std::size_t e = 0; e < ne; ++e) {
            const Box3& b = bounds[e];
            if (p.x < b.lo.x || p.x > b.hi.x || p.y < b.lo.y || p.y > b.hi.y || p.z < b.lo.z ||
                p.z > b.hi.z)
                continue;
            if (g.electrodes[e].Contains(p)) return static_cast<int>(e);
        }
        return -1;
    };
    // Stencils of the free nodes next to something other than plain free nodes.
    std::vector<std::vector<Stencil>> found[2];
    found[0].resize(static_cast<std::size_t>(planes));
    found[1].resize(static_cast<std::size_t>(planes));
#pragma omp parallel for schedule(dynamic, 8) num_threads(L.threads)
    for (int row = 0; row < planes; ++row) {
        const int j = row % L.n[1], k = row / L.n[1];
        for (int i = 0; i < L.n[0]; ++i) {
            const std::int64_t idx = L.Index(i, j, k);
            if (L.code[static_cast<std::size_t>(idx)] != kFree) continue;
            const int ijk[3] = {i, j, k};
            Stencil st;
            st.index = idx;
            // Every free node on the cylinder axis is irregular, because its radial term needs the
            // axis form.
            bool irregular = cyl && j == 0;
            double diag = 0;
            for (int a = 0; a < dims; ++a) {
                struct Side {
                    double d;
                    std::uint8_t owner;
                    bool ghost;
                } side[2];
                for (int s = 0; s < 2; ++s) {
                    const int t = ijk[a] + (s ? 1 : -1);
                    Side& sd = side[s];
                    sd = {L.h, kOwnNode, false};
                    // Walk the fine-level points up to the neighbour (or the far face): a
                    // coarse level must see the electrodes the finest one sees, or its
                    // correction would treat a thin electrode as open space.
                    int steps = scale;
                    if (t < 0)
                        steps = 0;
                    else if (t >= L.n[a])
                        steps = static_cast<int>(std::lround(L.farFraction[a] * scale));
                    const Vec3 p0 =
                        g.NodePoint(static_cast<double>(i) * scale, static_cast<double>(j) * scale,
                                    static_cast<double>(k) * scale);
                    Vec3 dir{};
                    (a == 0 ? dir.x : a == 1 ? dir.y : dir.z) = (s ? 1.0 : -1.0) * g.step;
                    int hit = -1;
                    for (int walk = 1; walk <= steps && hit < 0; ++walk) {
                        const Vec3 p1 = p0 + static_cast<double>(walk) * dir;
                        hit = electrodeAt(p1);
                        if (hit < 0) continue;
                        const Electrode& e = g.electrodes[static_cast<std::size_t>(hit)];
                        // The previous point holds no electrode, so bisection between it (outside)
                        // and the hit point (inside) locates the surface to 2^-40 of a finest
                        // step.
                        const Vec3 from = p0 + static_cast<double>(walk - 1) * dir;
                        double lo = 0, hi = 1;
                        for (int it = 0; it < 40; ++it) {
                            const double mid = 0.5 * (lo + hi);
                            (e.Contains(from + mid * dir) ? hi : lo) = mid;
                        }
                        // The distance in level steps: at scale 4, a hit at walk 3 with the
                        // surface halfway into that finest step gives (2 + 0.5)/4 = 0.625.
                        const double theta =
                            std::max(kMinFraction, (walk - 1 + 0.5 * (lo + hi)) / scale);
                        sd = {theta * L.h, static_cast<std::uint8_t>(kOwnElectrode0 + hit), false};
                    }
                    // No electrode lies on the way. Below the min face the side is a reflection.
                    // Past the far face it is ground at the leftover distance when that face is
                    // grounded, and a reflection otherwise. An interior neighbour coded ground is
                    // read as 0.
                    if (hit < 0) {
                        if (t < 0) {
                            sd.ghost = true; // mirror plane, zero normal field, or the axis
                        } else if (t >= L.n[a]) {
                            if (steps > 0 && g.faces[2 * a + 1] == FaceRule::Grounded)
                                sd = {L.farFraction[a] * L.h, kOwnGround, false};
                            else
                                sd.ghost = true;
                        } else {
                            const std::int64_t q = idx + (s ? 1 : -1) * L.stride[a];
                            if (L.code[static_cast<std::size_t>(q)] == kGround)
                                sd.owner = kOwnGround;
                        }
                    }
                    // A ground neighbour at a full step keeps the node regular, since the plain
                    // sweep reads that neighbour's fixed 0.
                    if (sd.ghost || sd.d != L.h || sd.owner == kOwnElectrode0 ||
                        sd.owner > kOwnElectrode0)
                        irregular = true;
                }
                // A reflected side copies the other side's distance and owner, which gives the
                // zero-slope condition u(−d) = u(d).
                Side m = side[0], p = side[1];
                if (m.ghost) {
                    m.d = p.d;
                    m.owner = p.owner;
                }
                if (p.ghost) {
                    p.d = m.d;
                    p.owner = m.owner;
                }
                // A second difference on unequal spacings. With m = p = h each weight is 1/h² and
                // the centre 2/h², so three regular axes give 6/h².
                double cm = 2 / (m.d * (m.d + p.d)), cp = 2 / (p.d * (m.d + p.d));
                double dg = 2 / (m.d * p.d);
                // The cylinder's radial axis adds (1/r)·du/dr. On the axis that term tends to
                // d²u/dr², which doubles the weights. Elsewhere the spacing-aware difference
                // shifts the weights, and for m = p = h and r = jh they reduce to the regular
                // sweep's 1 ± 1/(2j).
                if (cyl && a == 1) {
                    if (j == 0) {
                        cm *= 2;
                        cp *= 2;
                        dg *= 2;
                    } else {
                        const double r = j * L.h;
                        cm -= p.d / (m.d * (m.d + p.d) * r);
                        cp += m.d / (p.d * (m.d + p.d) * r);
                        dg -= (p.d - m.d) / (m.d * p.d * r);
                    }
                }
                diag += dg;
                // The reflected neighbour equals the opposite one, so its weight moves there. On
                // the axis with m = p = h, the radial weights of 2/h² fold to 4/h² at +r with a
                // centre of 4/h²; adding the axial 2/h² gives a centre of 6/h².
                if (side[0].ghost) {
                    cp += cm;
                    cm = 0;
                }
                if (side[1].ghost) {
                    cm += cp;
                    cp = 0;
                }
                st.c[2 * a] = cm;
                st.owner[2 * a] = side[0].ghost ? kOwnNone : m.owner;
                st.c[2 * a + 1] = cp;
                st.owner[2 * a + 1] = side[1].ghost ? kOwnNone : p.owner;
            }
            if (!irregular) continue;
            st.invDiag = 1 / diag;
            // The node is marked irregular after the parallel walk: its neighbours' walks read
            // these codes, and a write among those reads would be a data race.
            found[(i + j + k) & 1][static_cast<std::size_t>(row)].push_back(st);
        }
    }
    // Concatenating the rows in order gives the same lists whatever the thread count.
    for (int c = 0; c < 2; ++c) {
        std::size_t total = 0;
        for (const auto& v : found[c])
            total += v.size();
        L.irregular[c].reserve(total);
        for (auto& v : found[c]) {
            for (const Stencil& st : v)
                L.code[static_cast<std::size_t>(st.index)] = kIrregular;
            L.irregular[c].insert(L.irregular[c].end(), v.begin(), v.end());
            // Releases each row's buffer as soon as it is copied.
            std::vector<Stencil>().swap(v);
        }
        L.b[c].assign(total, 0.0);
    }
    return true;
}

// Fixes a level's boundary nodes and boundary terms. A full level has the electrode voltages in
// force. Otherwise every boundary is 0, the homogeneous problem that a coarse-grid correction
// solves.
void LaplaceSolver::SetBoundary(Level& L, bool full, std::span<const double> voltages) const {
    const std::int64_t count = L.Count();
#pragma omp parallel for schedule(static) num_threads(Threads(L))
    for (std::int64_t idx = 0; idx < count; ++idx) {
        const std::uint8_t c = L.code[static_cast<std::size_t>(idx)];
        if (c == kGround)
            L.u[static_cast<std::size_t>(idx)] = 0;
        else if (c >= kElectrode0)
            L.u[static_cast<std::size_t>(idx)] = full ? voltages[c - kElectrode0] : 0.0;
    }
    // Each irregular node's b collects c·V over its sides that end on an electrode; ground sides
    // add 0.
    for (int colour = 0; colour < 2; ++colour) {
        const auto& list = L.irregular[colour];
        auto& b = L.b[colour];
        for (std::size_t s = 0; s < list.size(); ++s) {
            double sum = 0;
            if (full)
                for (int d = 0; d < 6; ++d)
                    if (list[s].owner[d] >= kOwnElectrode0 && list[s].owner[d] != kOwnNone)
                        sum += list[s].c[d] * voltages[list[s].owner[d] - kOwnElectrode0];
            b[s] = sum;
        }
    }
    // A full problem has no source, so anything an earlier correction restricted into f is
    // cleared.
    if (!L.f.empty() && full) std::fill(L.f.begin(), L.f.end(), 0.0);
    L.full = full;
}

namespace {

// One relaxation of the regular nodes of one colour in a row of the array; `omega` 1 is
// Gauss–Seidel, above 1 over-relaxation.
template <bool Cyl, bool Has3, bool HasF>
void RelaxRow(double* u, const std::uint8_t* code, const double* f, std::int64_t base, int i0,
              int nx, std::int64_t sy, std::int64_t sz, double h2, double up, double down,
              double omega) {
    // Starts at i0 and steps by 2, so only one colour is visited. The first and last columns are
    // never touched here, because free nodes there are always irregular.
    for (int i = i0; i <= nx - 2; i += 2) {
        const std::int64_t idx = base + i;
        if (code[idx] != kFree) continue;
        double sum = u[idx - 1] + u[idx + 1];
        double target;
        if constexpr (Cyl) {
            sum += up * u[idx + sy] + down * u[idx - sy];
            if constexpr (HasF) sum += h2 * f[idx];
            // For the cylinder, up and down weight the radial neighbours, and the four weights sum
            // to 4.
            target = 0.25 * sum;
        } else if constexpr (Has3) {
            sum += u[idx + sy] + u[idx - sy] + u[idx + sz] + u[idx - sz];
            if constexpr (HasF) sum += h2 * f[idx];
            target = sum * (1.0 / 6.0);
        } else {
            sum += u[idx + sy] + u[idx - sy];
            if constexpr (HasF) sum += h2 * f[idx];
            target = 0.25 * sum;
        }
        // Moves u omega of the way to its Gauss–Seidel value, relaxing toward Δu = −f.
        u[idx] += omega * (target - u[idx]);
    }
}

} // namespace

void LaplaceSolver::Sweep(Level& L, int colour) const {
    SweepRelaxed(L, colour, smoothingFactor_);
}

void LaplaceSolver::SweepRelaxed(Level& L, int colour, double omega) const {
    const Geometry& g = *geometry_;
    const bool cyl = g.kind == ArrayKind::Cylindrical;
    const bool three = g.Dimensions() == 3;
    const bool hasF = !L.f.empty();
    double* u = L.u.data();
    const std::uint8_t* code = L.code.data();
    const double* f = hasF ? L.f.data() : nullptr;
    const std::int64_t sy = L.stride[1], sz = L.stride[2];
    // In 3D the interior planes 1..n−2 are swept; 2D arrays have the single plane k = 0.
    const int kLo = three ? 1 : 0, kHi = three ? L.n[2] - 2 : 0;
    const int rows = (kHi - kLo + 1) * (L.n[1] - 2);
    const double h2 = L.h * L.h;
#pragma omp parallel num_threads(Threads(L))
    {
#pragma omp for schedule(static)
        for (int row = 0; row < rows; ++row) {
            const int j = 1 + row % (L.n[1] - 2), k = kLo + row / (L.n[1] - 2);
            // The first interior i whose (i + j + k) parity equals the colour.
            const int i0 = ((1 + j + k) & 1) == colour ? 1 : 2;
            const std::int64_t base = L.Index(0, j, k);
            // Radial weights are 1 ± 1/(2j) with r = j·h, so at j = 1 they are 1.5 and 0.5; only
            // the cylindrical branch uses them.
            const double up = 1 + 0.5 / j, down = 1 - 0.5 / j;
            if (cyl)
                hasF ? RelaxRow<true, false, true>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                   down, omega)
                     : RelaxRow<true, false, false>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                    down, omega);
            else if (three)
                hasF ? RelaxRow<false, true, true>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                   down, omega)
                     : RelaxRow<false, true, false>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                    down, omega);
            else
                hasF ? RelaxRow<false, false, true>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                    down, omega)
                     : RelaxRow<false, false, false>(u, code, f, base, i0, L.n[0], sy, sz, h2, up,
                                                     down, omega);
        }
        // Irregular nodes of the same colour follow in the same parallel region, and the implicit
        // barrier of the row loop runs them after the regular ones.
        const auto& list = L.irregular[colour];
        const double* b = L.b[colour].data();
        // Neighbour offsets in the stencil's direction order.
        const std::int64_t off[6] = {-1, 1, -sy, sy, -sz, sz};
        const std::int64_t count = static_cast<std::int64_t>(list.size());
#pragma omp for schedule(static)
        for (std::int64_t s = 0; s < count; ++s) {
            const Stencil& st = list[static_cast<std::size_t>(s)];
            double sum = b[s] + (hasF ? f[st.index] : 0.0);
            for (int d = 0; d < 6; ++d)
                if (st.owner[d] == kOwnNode) sum += st.c[d] * u[st.index + off[d]];
            u[st.index] += omega * (sum * st.invDiag - u[st.index]);
        }
    }
}

// Returns the largest residual as the volts a point relaxation would move a node by. With store
// set, residuals go into r for the restriction; an onlyColour of 0 or more limits the scan to that
// colour.
double LaplaceSolver::Residual(Level& L, bool store, int onlyColour) const {
    const Geometry& g = *geometry_;
    const bool cyl = g.kind == ArrayKind::Cylindrical;
    const bool three = g.Dimensions() == 3;
    const bool hasF = !L.f.empty();
    const double* u = L.u.data();
    const std::int64_t sy = L.stride[1], sz = L.stride[2];
    const int kLo = three ? 1 : 0, kHi = three ? L.n[2] - 2 : 0;
    const int rows = (kHi - kLo + 1) * (L.n[1] - 2);
    const double inv2 = 1 / (L.h * L.h);
    // h²/6 (or h²/4) turns a Laplacian residual into the update of a regular sweep, the same
    // measure that invDiag gives irregular nodes.
    const double scale = L.h * L.h / (three ? 6.0 : 4.0);
    double worst = 0;
#pragma omp parallel num_threads(Threads(L)) reduction(max : worst)
    {
#pragma omp for schedule(static)
        for (int row = 0; row < rows; ++row) {
            const int j = 1 + row % (L.n[1] - 2), k = kLo + row / (L.n[1] - 2);
            const std::int64_t base = L.Index(0, j, k);
            const double up = 1 + 0.5 / j, down = 1 - 0.5 / j;
            const int step = onlyColour < 0 ? 1 : 2;
            const int first = onlyColour < 0 || ((1 + j + k) & 1) == onlyColour ? 1 : 2;
            for (int i = first; i <= L.n[0] - 2; i += step) {
                const std::int64_t idx = base + i;
                if (L.code[static_cast<std::size_t>(idx)] != kFree) continue;
                double lap = u[idx - 1] + u[idx + 1];
                if (cyl)
                    lap += up * u[idx + sy] + down * u[idx - sy] - 4 * u[idx];
                else if (three)
                    lap += u[idx + sy] + u[idx - sy] + u[idx + sz] + u[idx - sz] - 6 * u[idx];
                else
                    lap += u[idx + sy] + u[idx - sy] - 4 * u[idx];
                // This is zero when Δu = −f, the equation the sweeps relax toward.
                const double res = lap * inv2 + (hasF ? L.f[static_cast<std::size_t>(idx)] : 0.0);
                if (store) L.r[static_cast<std::size_t>(idx)] = res;
                worst = std::max(worst, std::fabs(res) * scale);
            }
        }
        const std::int64_t off[6] = {-1, 1, -sy, sy, -sz, sz};
        for (int colour = 0; colour < 2; ++colour) {
            if (onlyColour >= 0 && colour != onlyColour) continue;
            const auto& list = L.irregular[colour];
            const double* b = L.b[colour].data();
            const std::int64_t count = static_cast<std::int64_t>(list.size());
#pragma omp for schedule(static)
            for (std::int64_t s = 0; s < count; ++s) {
                const Stencil& st = list[static_cast<std::size_t>(s)];
                double sum = b[s] + (hasF ? L.f[static_cast<std::size_t>(st.index)] : 0.0);
                for (int d = 0; d < 6; ++d)
                    if (st.owner[d] == kOwnNode) sum += st.c[d] * u[st.index + off[d]];
                // u / invDiag is u times the centre weight.
                const double res = sum - u[st.index] / st.invDiag;
                if (store) L.r[static_cast<std::size_t>(st.index)] = res;
                worst = std::max(worst, std::fabs(res) * st.invDiag);
            }
        }
    }
    return worst;
}

// Full weighting of the fine residual into the coarse source, with weights 1/4, 1/2, 1/4 per axis
// around fine node 2I, reflected at the edges and summing to 1. Coarse boundary nodes get no
// source.
void LaplaceSolver::Restrict(const Level& F, Level& C) const {
    const int dims = geometry_->Dimensions();
    const int planes = C.n[2] * C.n[1];
    static constexpr double w[3] = {0.25, 0.5, 0.25};
#pragma omp parallel for schedule(static) num_threads(Threads(C))
    for (int row = 0; row < planes; ++row) {
        const int J = row % C.n[1], K = row / C.n[1];
        for (int I = 0; I < C.n[0]; ++I) {
            const std::int64_t cidx = C.Index(I, J, K);
            const std::uint8_t code = C.code[static_cast<std::size_t>(cidx)];
            if (code != kFree && code != kIrregular) continue;
            double sum = 0;
            for (int dk = (dims == 3 ? -1 : 0); dk <= (dims == 3 ? 1 : 0); ++dk) {
                const int k = dims == 3 ? Reflect(2 * K + dk, F.n[2]) : 0;
                const double wk = dims == 3 ? w[dk + 1] : 1.0;
                for (int dj = -1; dj <= 1; ++dj) {
                    const int j = Reflect(2 * J + dj, F.n[1]);
                    const double wjk = wk * w[dj + 1];
                    // In 2D k is 0 and only the dk = 0 plane is weighted, with weight 1.
                    const double* r = F.r.data() + F.Index(0, j, k);
                    for (int di = -1; di <= 1; ++di)
                        sum += wjk * w[di + 1] * r[Reflect(2 * I + di, F.n[0])];
                }
            }
            C.f[static_cast<std::size_t>(cidx)] = sum;
        }
    }
}

// Interpolates coarse values onto fine free and irregular nodes, so boundary nodes keep what
// SetBoundary put there. With add the values are added as a correction; otherwise they replace u.
void LaplaceSolver::Prolong(const Level& C, Level& F, bool add) const {
    const int planes = F.n[2] * F.n[1];
    const int dims = geometry_->Dimensions();
#pragma omp parallel for schedule(static) num_threads(Threads(F))
    for (int row = 0; row < planes; ++row) {
        const int j = row % F.n[1], k = row / F.n[1];
        // Even fine indices sit on a coarse node (j0 = j1), and odd ones average two. The minimum
        // clamps an odd last node past the coarse grid: with 10 fine nodes over 5 coarse, fine 9
        // takes coarse 4 alone.
        const int j0 = j / 2, j1 = std::min(j0 + (j & 1), C.n[1] - 1);
        const int k0 = dims == 3 ? k / 2 : 0,
                  k1 = dims == 3 ? std::min(k0 + (k & 1), C.n[2] - 1) : 0;
        const double* c00 = C.u.data() + C.Index(0, j0, k0);
        const double* c10 = C.u.data() + C.Index(0, j1, k0);
        const double* c01 = C.u.data() + C.Index(0, j0, k1);
        const double* c11 = C.u.data() + C.Index(0, j1, k1);
        const std::int64_t base = F.Index(0, j, k);
        for (int i = 0; i < F.n[0]; ++i) {
            const std::uint8_t code = F.code[static_cast<std::size_t>(base + i)];
            if (code != kFree && code != kIrregular) continue;
            const int i0 = i / 2, i1 = std::min(i0 + (i & 1), C.n[0] - 1);
            // Eight terms with repeats: in 2D k0 = k1, so this is the bilinear average, and in 3D
            // the trilinear one.
            const double v = 0.125 * (c00[i0] + c00[i1] + c10[i0] + c10[i1] + c01[i0] + c01[i1] +
                                      c11[i0] + c11[i1]);
            double& target = F.u[static_cast<std::size_t>(base + i)];
            target = add ? target + v : v;
        }
    }
}

// Up to 2000 red-black sweeps, testing every 16th for a residual of 1e-6 of the starting one.
void LaplaceSolver::SolveCoarsest(Level& L) const {
    const double first = Residual(L, false);
    for (int sweep = 0; sweep < 2000; ++sweep) {
        Sweep(L, 0);
        Sweep(L, 1);
        if (sweep % 16 == 15 && Residual(L, false) <= 1e-6 * first) break;
    }
}

// The level's own thread count, limited by this solve's calibration cap.
int LaplaceSolver::Threads(const Level& L) const {
    return std::min(L.threads, threadCap_);
}

void LaplaceSolver::CalibrateThreads(Level& L) {
    // Another busy process on one of our cores stalls every barrier for a time slice, and a
    // cycle has hundreds of them: then one thread is many times faster than all. One sweep with
    // each count, on the first level large enough to share, decides for this solve.
    calibrated_ = true;
    // Sets the cap before timing, so both half sweeps run with that many threads.
    auto timed = [&](int threads) {
        threadCap_ = threads;
        const auto start = std::chrono::steady_clock::now();
        Sweep(L, 0);
        Sweep(L, 1);
        return Seconds(start);
    };
    const double shared = timed(threads_);
    const double alone = timed(1);
    // The faster choice caps every level for the rest of this solve.
    threadCap_ = alone < shared ? 1 : threads_;
}

// One V-cycle from level index downward. It returns the residual measured before the correction,
// and a stopAt below 0 never stops early, so only the finest level passes a real tolerance.
double LaplaceSolver::VCycle(std::size_t index, double stopAt) {
    Level& L = *levels_[index];
    // The coarsest level is solved by sweeps alone.
    if (index + 1 == levels_.size()) {
        SolveCoarsest(L);
        return 0;
    }
    int s = 0;
    // Runs at most once per solve, on the first level that runs threaded. It needs two pre-sweeps
    // because its timed sweeps stand in for them.
    if (!calibrated_ && L.threads > 1 && preSweeps_ >= 2) {
        CalibrateThreads(L); // the first two sweeps, so any thread count gives the same bits
        s = 2;
    }
    for (; s < preSweeps_; ++s) {
        Sweep(L, 0);
        Sweep(L, 1);
    }
    // The residual the restriction needs is also the convergence test of the finest level, so
    // a converged solve costs no extra pass and ends before its last correction.
    // A Gauss–Seidel sweep leaves no residual at the nodes it just relaxed: after the last
    // (black) half sweep only the red nodes have one. The black entries of the stored residual
    // are never written, so they stay zero.
    const double residual = Residual(L, true, 0);
    if (residual <= stopAt) return residual;
    Level& C = *levels_[index + 1];
    // The coarse level may still hold the full problem from the climb in Solve, but the correction
    // needs zero boundaries.
    if (C.full) SetBoundary(C, false, {});
    Restrict(L, C);
    // The correction starts from zero.
    std::fill(C.u.begin(), C.u.end(), 0.0);
    VCycle(index + 1, -1);
    Prolong(C, L, true);
    // Post-sweeps run black then red, mirroring the pre-sweeps.
    for (int s = 0; s < postSweeps_; ++s) {
        Sweep(L, 1);
        Sweep(L, 0);
    }
    return residual;
}

// Needs a successful Build, or it returns the default result. A progress callback returning false
// ends the solve after the current cycle with status Stopped.
SolveResult LaplaceSolver::Solve(std::span<const double> voltages, double tolerance,
                                 const std::function<bool(const SolveProgress&)>& progress,
                                 int maxCycles) {
    const auto start = std::chrono::steady_clock::now();
    SolveResult result;
    if (levels_.empty()) return result;
    // Calibration is redone on each solve.
    calibrated_ = false;
    threadCap_ = threads_;
    // Full multigrid: solve the coarsest level, carry each solution up as the start of the
    // next finer one, one cycle per level on the way.
    for (std::size_t index = levels_.size(); index-- > 0;) {
        Level& L = *levels_[index];
        // Every level is reset to the full problem with these voltages, which also clears sources
        // left by earlier solves.
        SetBoundary(L, true, voltages);
        if (index + 1 == levels_.size()) {
            // Free and irregular nodes, the codes below kGround, start at 0.
            for (std::size_t n = 0; n < L.u.size(); ++n)
                if (L.code[n] < kGround) L.u[n] = 0;
            SolveCoarsest(L);
        } else {
            // The interpolated coarser solution replaces the start values. Level 0 gets its cycles
            // in the loop below, which tests convergence.
            Prolong(*levels_[index + 1], L, false);
            if (index > 0) VCycle(index, -1);
        }
    }
    // Infinity, so that a maxCycles of 0 or less reports NotConverged.
    result.residual = std::numeric_limits<double>::infinity();
    while (result.cycles < maxCycles) {
        // The residual is measured before the cycle's correction, and a converged cycle returns
        // before correcting, so the reported residual belongs to the potential left in u.
        result.residual = VCycle(0, tolerance);
        ++result.cycles;
        result.seconds = Seconds(start);
        if (progress && !progress({result.cycles, result.residual, result.seconds})) {
            result.status = SolveStatus::Stopped;
            return result;
        }
        if (result.residual <= tolerance) break;
    }
    result.seconds = Seconds(start);
    result.status =
        result.residual <= tolerance ? SolveStatus::Converged : SolveStatus::NotConverged;
    return result;
}

// Plain over-relaxation on the finest level from a zero start, without the hierarchy.
SolveResult LaplaceSolver::SolveSOR(std::span<const double> voltages, double tolerance,
                                    int maxSweeps) {
    const auto start = std::chrono::steady_clock::now();
    SolveResult result;
    if (levels_.empty()) return result;
    Level& L = *levels_[0];
    SetBoundary(L, true, voltages);
    for (std::size_t n = 0; n < L.u.size(); ++n)
        if (L.code[n] < kGround) L.u[n] = 0;
    // The optimal factor of the box: 2 / (1 + sqrt(1 - rho²)) with rho the Jacobi radius.
    const int dims = geometry_->Dimensions();
    // rho averages cos(π/(n−1)) over the axes: with 101 nodes per axis, rho ≈ 0.99951 and omega ≈
    // 1.94.
    double rho = 0;
    for (int a = 0; a < dims; ++a)
        rho += std::cos(std::numbers::pi / (L.n[a] - 1));
    rho /= dims;
    const double omega = 2 / (1 + std::sqrt(1 - rho * rho));
    result.residual = Residual(L, false);
    while (result.residual > tolerance && result.cycles < maxSweeps) {
        SweepRelaxed(L, 0, omega);
        SweepRelaxed(L, 1, omega);
        // The residual is checked only every tenth sweep, so up to nine sweeps may run after
        // convergence.
        if (++result.cycles % 10 == 0) result.residual = Residual(L, false);
    }
    // A final measurement, so the result reflects the last sweep.
    result.residual = Residual(L, false);
    result.seconds = Seconds(start);
    result.status =
        result.residual <= tolerance ? SolveStatus::Converged : SolveStatus::NotConverged;
    return result;
}

} // namespace morvik
