/*
 * Reads a geometry text into a Geometry, checks it, and answers the point and box questions the
 * solver asks of electrodes. LoadGeometry reads the file and hands its text to ParseGeometry,
 * which walks the lines once. Top-level keys set the array, and an "Electrode =" line opens a
 * block whose title, voltage, solids and subtracted solids fill that electrode until "end". After
 * the walk the whole geometry is checked: required keys, node counts, memory, electrode numbers
 * and solid placement. Only a geometry that passes every check replaces the caller's.
 */
#include "solver/Geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <unistd.h>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "fields/grids/Grid.h"

namespace morvik {

namespace {

// Compares without regard to letter case, so keys and value words match however they are written;
// bytes go through unsigned char because std::tolower on a negative char is undefined.
bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// In the order of Geometry::faces, so face f is axis f / 2, its min side for even f and its max
// side for odd f.
constexpr std::array<std::string_view, 6> kFaceKeys{"Xmin", "Xmax", "Ymin", "Ymax", "Zmin", "Zmax"};

// Decimal gigabytes with one decimal: 2.4e10 bytes prints as "24.0 GB".
std::string GigaBytes(double bytes) {
    return FormatText("%.1f GB", bytes / 1e9);
}

} // namespace

// A point is inside when any solid holds it and no subtracted solid does; an electrode without
// solids contains nothing.
bool Electrode::Contains(const Vec3& p) const {
    bool inside = false;
    for (const Solid& s : solids)
        if (s.Contains(p)) {
            inside = true;
            break;
        }
    if (!inside) return false;
    for (const Solid& s : subtracted)
        if (s.Contains(p)) return false;
    return true;
}

// The box around the added solids alone: subtracted solids do not shrink it, so it may be larger
// than the electrode. That is enough for the quick rejection test the solver runs before Contains.
Box3 Electrode::Bounds() const {
    Box3 box;
    for (const Solid& s : solids) {
        const Box3 b = s.Bounds();
        box.Add(b.lo);
        box.Add(b.hi);
    }
    return box;
}

// Axes the array does not have (z of a 2D or cylindrical array) span 0 to 0, and a mirrored axis
// runs from -extent to extent. With 11 nodes at step 0.5 and an x mirror, x spans -5 to 5 mm.
Box3 Geometry::Domain() const {
    Box3 box;
    for (int a = 0; a < 3; ++a) {
        const double hi = a < Dimensions() ? Extent(a) : 0.0;
        const double lo = mirror[a] ? -hi : 0.0;
        (a == 0 ? box.lo.x : a == 1 ? box.lo.y : box.lo.z) = lo;
        (a == 0 ? box.hi.x : a == 1 ? box.hi.y : box.hi.z) = hi;
    }
    return box;
}

// Takes the largest magnitude, so -500 V and 200 V give 500; no electrodes give 0.
double Geometry::LargestVoltage() const {
    double v = 0;
    for (const Electrode& e : electrodes)
        v = std::max(v, std::fabs(e.voltage));
    return v;
}

// An explicit tolerance wins. Otherwise it is 1e-6 of the largest voltage but never below 1e-6 V:
// 1000 V gives 1e-3 V, and 0.5 V gives 1e-6 V.
double Geometry::Tolerance() const {
    if (tolerance > 0) return tolerance;
    return 1e-6 * std::max(1.0, LargestVoltage());
}

// Multiplies the physical page count by the page size from sysconf; a failed or non-positive
// answer gives 0.
std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

// Builds into a local Geometry so that `out` is untouched on any failure; a `memoryBytes` of 0
// asks the machine instead.
bool ParseGeometry(std::string_view text, std::string_view fileName, Geometry& out,
                   std::string& error, std::uint64_t memoryBytes) {
    Geometry g;
    g.fileName = std::string(fileName);
    const std::vector<std::string_view> lines = SplitLines(text);
    int lineNo = 0;
    auto fail = [&](int line, const std::string& why) {
        error =
            std::string(fileName) + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + why;
        return false;
    };
    bool haveKind = false, haveNodes = false, haveStep = false;
    // The last Mirror line, cited by the mirror checks after the walk; 0 when the file has none.
    int mirrorLine = 0;
    // The electrode whose block is open, or null at top level. It points into g.electrodes, which
    // only grows while no block is open, so the pointer stays valid.
    Electrode* current = nullptr;
    for (std::string_view raw : lines) {
        ++lineNo;
        const KeyValueLine kv = SplitLine(raw);
        // Lines without a key, such as blank or comment-only lines, are skipped.
        if (kv.key.empty()) continue;
        if (current) {
            if (IsEnd(kv.key)) {
                // Closing a block needs at least one added solid; subtracted solids alone do not
                // count.
                if (current->solids.empty())
                    return fail(current->line,
                                "electrode " + std::to_string(current->number) + " has no solid");
                current = nullptr;
            } else if (SameWord(kv.key, "Title") || SameWord(kv.key, "Description")) {
                current->title = std::string(Trim(kv.value));
            } else if (SameWord(kv.key, "Voltage")) {
                if (!TryParseDouble(kv.value, current->voltage) || !std::isfinite(current->voltage))
                    return fail(lineNo, "the voltage is not a number: \"" + kv.value + "\"");
            } else if (SameWord(kv.key, "Fixed")) {
                // Fixed moves the electrode to number 0; a false flag leaves the number as
                // entered.
                if (ParseFlag(kv.value)) current->number = 0;
            } else {
                // Any other key is a solid word, or "Subtract" followed by one. In that case the
                // first token of the value names the solid and the text after it holds the solid's
                // parameters.
                bool subtract = SameWord(kv.key, "Subtract");
                std::string_view word = kv.key, value = kv.value;
                std::string first;
                if (subtract) {
                    const std::vector<std::string> tokens = SplitTokens(kv.value);
                    if (tokens.empty()) return fail(lineNo, "Subtract needs a solid");
                    first = tokens[0];
                    word = first;
                    const std::size_t at = kv.value.find(first);
                    value = std::string_view(kv.value).substr(at + first.size());
                }
                const SolidKindInfo* info = FindSolidKind(word);
                if (!info) {
                    std::string known;
                    for (const SolidKindInfo& k : SolidKinds())
                        known += (known.empty() ? "" : ", ") + std::string(k.word);
                    return fail(lineNo, "unknown solid or key \"" + std::string(word) +
                                            "\" (solids: " + known + ")");
                }
                Solid s;
                std::string why;
                if (!ParseSolid(*info, value, s, why)) return fail(lineNo, why);
                (subtract ? current->subtracted : current->solids).push_back(s);
                (subtract ? current->subtractedLines : current->solidLines).push_back(lineNo);
            }
            continue;
        }
        // An "end" at top level ends the file, and lines after it are not read.
        if (IsEnd(kv.key)) break;
        if (SameWord(kv.key, "Array")) {
            const std::string v(Trim(kv.value));
            if (SameWord(v, "Planar3D"))
                g.kind = ArrayKind::Planar3D;
            else if (SameWord(v, "Planar2D"))
                g.kind = ArrayKind::Planar2D;
            else if (SameWord(v, "Cylindrical"))
                g.kind = ArrayKind::Cylindrical;
            else
                return fail(lineNo, "the array kind must be Planar3D, Planar2D or Cylindrical, "
                                    "not \"" +
                                        v + "\"");
            haveKind = true;
        } else if (SameWord(kv.key, "Nodes")) {
            const std::vector<std::string> t = SplitTokens(kv.value);
            if (t.size() < 2 || t.size() > 3)
                return fail(lineNo, "Nodes needs nx, ny and, for a 3D array, nz");
            for (std::size_t a = 0; a < t.size(); ++a)
                if (!TryParseInt(t[a], g.nodes[a]))
                    return fail(lineNo, "node count \"" + t[a] + "\" is not a whole number");
            // Two counts make a single z layer.
            if (t.size() == 2) g.nodes[2] = 1;
            haveNodes = true;
            g.nodesLine = lineNo;
        } else if (SameWord(kv.key, "GridStep")) {
            if (!TryParseDouble(kv.value, g.step) || !(g.step > 0) || !std::isfinite(g.step))
                return fail(lineNo, "the grid step must be a positive number of millimetres");
            haveStep = true;
        } else if (SameWord(kv.key, "Mirror")) {
            mirrorLine = lineNo;
            // "None" is skipped, so "Mirror = None" sets nothing; mirrors accumulate across Mirror
            // lines.
            for (const std::string& t : SplitTokens(kv.value)) {
                if (SameWord(t, "None")) continue;
                if (t.size() != 1 || !std::strchr("xyzXYZ", t[0]))
                    return fail(lineNo, "mirror planes are named x, y or z, not \"" + t + "\"");
                // x, y and z map to indices 0, 1 and 2.
                g.mirror[static_cast<std::size_t>(std::tolower(t[0]) - 'x')] = true;
            }
        } else if (SameWord(kv.key, "Faces") || SameWord(kv.key, "Xmin") ||
                   SameWord(kv.key, "Xmax") || SameWord(kv.key, "Ymin") ||
                   SameWord(kv.key, "Ymax") || SameWord(kv.key, "Zmin") ||
                   SameWord(kv.key, "Zmax")) {
            const std::string v(Trim(kv.value));
            FaceRule rule;
            if (SameWord(v, "Grounded"))
                rule = FaceRule::Grounded;
            else if (SameWord(v, "Neumann"))
                rule = FaceRule::Neumann;
            else
                return fail(lineNo, "a face is Grounded or Neumann, not \"" + v + "\"");
            // "Faces" sets all six, and a face key sets only its own. Lines apply in order, so
            // "Faces = Grounded" then "Xmax = Neumann" leaves only xmax Neumann.
            for (std::size_t f = 0; f < kFaceKeys.size(); ++f)
                if (SameWord(kv.key, "Faces") || SameWord(kv.key, kFaceKeys[f])) g.faces[f] = rule;
        } else if (SameWord(kv.key, "Tolerance")) {
            if (!TryParseDouble(kv.value, g.tolerance) || !(g.tolerance > 0))
                return fail(lineNo, "the tolerance must be a positive number of volts");
        } else if (SameWord(kv.key, "Electrode")) {
            Electrode e;
            e.line = lineNo;
            // Numbers 0 to 29 are accepted; the same number may appear in several blocks, which
            // the final check handles.
            if (!TryParseInt(kv.value, e.number) || e.number < 0 || e.number > 29)
                return fail(lineNo, "an electrode number is a whole number from 0 (fixed) to 29");
            g.electrodes.push_back(e);
            current = &g.electrodes.back();
        } else {
            return fail(lineNo, "unknown key \"" + kv.key + "\"");
        }
    }
    if (current) return fail(current->line, "the electrode block has no \"end\"");
    if (!haveKind) return fail(0, "no \"Array =\" line (Planar3D, Planar2D or Cylindrical)");
    if (!haveNodes) return fail(0, "no \"Nodes =\" line");
    if (!haveStep) return fail(0, "no \"GridStep [mm] =\" line");

    const int dims = g.Dimensions();
    // Only the axes the array uses are checked; z of a 2D array is held to exactly one layer just
    // below.
    for (int a = 0; a < dims; ++a)
        if (g.nodes[a] <= 2)
            return fail(g.nodesLine, "every axis needs at least 3 nodes, " +
                                         std::string(1, static_cast<char>('x' + a)) + " has " +
                                         std::to_string(g.nodes[a]));
    // A third count other than 1 on a 2D or cylindrical array is refused rather than ignored.
    if (dims == 2 && g.nodes[2] != 1)
        return fail(g.nodesLine, "a 2D or cylindrical array has one node layer in z");
    if (dims == 2 && g.mirror[2])
        return fail(mirrorLine, "a 2D or cylindrical array has no z mirror");
    // In a cylindrical array y is the radius, whose min face is the axis.
    if (g.kind == ArrayKind::Cylindrical && g.mirror[1])
        return fail(mirrorLine, "the radius of a cylindrical array needs no mirror");
    // The product is taken in long double, so it cannot overflow even for three counts near the
    // int limit.
    const long double count = static_cast<long double>(g.nodes[0]) * g.nodes[1] * g.nodes[2];
    if (count > static_cast<long double>(kMaxGridPoints))
        return fail(g.nodesLine,
                    FormatText("%.0f nodes are more than a potential array may "
                               "hold (%d)",
                               static_cast<double>(count), static_cast<long long>(kMaxGridPoints)));
    // When no memory size is given, the machine's own is used; if that is unknown too, the memory
    // check is skipped.
    if (memoryBytes == 0) memoryBytes = PhysicalMemoryBytes();
    const double need = static_cast<double>(count) * kSolverBytesPerNode;
    // Refuses any array needing more than 80% of memory: 100 million nodes need 2.4 GB, which is
    // more than 0.8 of a 2 GB machine.
    if (memoryBytes > 0 && need > 0.8 * static_cast<double>(memoryBytes))
        return fail(g.nodesLine, FormatText("%.0f nodes need about ", static_cast<double>(count)) +
                                     GigaBytes(need) + " of memory; this machine has " +
                                     GigaBytes(static_cast<double>(memoryBytes)));

    if (g.electrodes.empty()) return fail(0, "the geometry has no electrode");
    // Electrodes sharing a positive number must share a voltage, while fixed electrodes (number 0)
    // may differ.
    std::map<int, const Electrode*> byNumber;
    const Box3 domain = g.Domain();
    for (const Electrode& e : g.electrodes) {
        if (e.number > 0) {
            auto [it, fresh] = byNumber.emplace(e.number, &e);
            if (!fresh && it->second->voltage != e.voltage)
                return fail(e.line, "electrode " + std::to_string(e.number) + " is also at line " +
                                        std::to_string(it->second->line) +
                                        " with another voltage; one number, one voltage");
        }
        // Only added solids must reach into the domain; subtracted ones may lie anywhere.
        for (std::size_t s = 0; s < e.solids.size(); ++s)
            if (!e.solids[s].MayIntersect(domain))
                return fail(e.solidLines[s], "the solid lies outside the array");
    }
    out = std::move(g);
    return true;
}

bool LoadGeometry(const std::filesystem::path& path, Geometry& geometry, std::string& error) {
    std::string text;
    // Files over 16 MiB are refused unread, and errors name the file by its file-name part only.
    if (!ReadTextFile(path, text, error, std::size_t{16} << 20)) return false;
    return ParseGeometry(text, path.filename().string(), geometry, error);
}

} // namespace morvik
