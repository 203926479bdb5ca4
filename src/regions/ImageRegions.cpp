/*
 * Loads, caches and queries electrode images for grid regions. Each image is a bit mask with one
 * bit per grid point, packed 32 to a word, and it is kept twice: FullImage holds every electrode
 * point, and Image is the copy from which RemoveIdealGrids may clear thin mesh points. LoadImage
 * picks a reader by extension. Arrays (".pa*", ".epa*") and ".ipa" images are converted and
 * written back as an ".ip7" cache holding both masks, which LoadImage_FromIP7 reads directly.
 * TImageRegion is a planar box, TImage3D thins grids in three dimensions, TImage2D gives the image
 * a thickness Lz, and TImageCYL maps the image onto a cylinder or sector; grid-step changes
 * rescale attached fields through the list stored by Bind.
 */
#include "regions/ImageRegions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/Messages.h"
#include "core/Version.h"
#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/grids/PAFile.h"
#include "regions/RegionList.h"
#include "regions/RegionStores.h"

namespace morvik {

namespace {

// Same case folding as in the ion files: ".pa1" becomes ".PA1", which LoadImage then matches by
// prefix.
std::string UpperExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

// Turns a did-it-change flag into EditResult::Changed or Unchanged; it never yields Rejected.
EditResult Changed(bool changed) {
    return changed ? EditResult::Changed : EditResult::Unchanged;
}

// The work-bench format version as the ".ip7" header stores it (× 1000, rounded).
std::int32_t VersionTimes1000() {
    // Reads the first number in kVersionLine and rounds version × 1000, so a line holding 8.1
    // stores 8100; a line with no digits stores 0.
    const std::string line(kVersionLine);
    const std::size_t start = line.find_first_of("0123456789");
    const double version =
        start == std::string::npos ? 0 : std::strtod(line.c_str() + start, nullptr);
    return static_cast<std::int32_t>(std::lround(version * 1000));
}

// Reads the 133-byte image header (potential-array words, then the title bytes).
bool ReadImageHeader(const std::filesystem::path& path, PAHeader& h, std::uintmax_t& size,
                     std::string& error) {
    // The size test comes first so ReadPAHeaderWords never parses a truncated header; size is also
    // handed back for the length test in ReadImageWords.
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    if (ec || size < kImageHeaderBytes) {
        error = path.string() + " is too short for an image header";
        return false;
    }
    return ReadPAHeaderWords(path, h, error);
}

long double ReduceDegrees(double d) {
    // Brings the angle into [-180, 180] before converting: 270 becomes -90, and 540 becomes 540 -
    // 720 = -180 because nearbyint rounds 1.5 to 2 under the default rounding mode.
    const double reduced = d - 360.0 * std::nearbyint(d / 360.0);
    return DegToRad(reduced);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TImageRegion::TImageRegion() {
    Title = "ImageRegion";
    Kind = 4;
}

// Resets to a one-point, one-word empty image marked as not loaded. The failure paths call this so
// that a shape set by SetShape does not outlive a later error.
void TImageRegion::ClearImage() {
    Nx = Ny = Nz = 1;
    NPoints = 1;
    NWords = 1;
    FullImage.assign(1, 0);
    Image.assign(1, 0);
    Loaded = false;
}

bool TImageRegion::SetShape(int nx, int ny, int nz, int symmetry, std::string& error) {
    if (nx < 1 || ny < 1 || nz < 1) {
        error = FormatText("image sizes %d*%d*%d are not valid", nx, ny, nz);
        return false;
    }
    // Counted in long double so three large sizes cannot overflow int before the limit test.
    const long double points = static_cast<long double>(nx) * ny * nz;
    if (points > kMaxGridPoints) {
        error = FormatText("%d*%d*%d points exceed the limit of %d points per image", nx, ny, nz,
                           static_cast<long long>(kMaxGridPoints));
        return false;
    }
    Nx = nx;
    Ny = ny;
    Nz = nz;
    Symmetry = symmetry;
    // Symmetry is a bit set: 1 mirrors X, 2 mirrors Y and 4 mirrors Z, so 5 mirrors X and Z.
    MirrorX = (symmetry & 1) != 0;
    MirrorY = (symmetry & 2) != 0;
    MirrorZ = (symmetry & 4) != 0;
    NPoints = static_cast<std::int64_t>(nx) * ny * nz;
    // One bit per point, 32 per word, plus one: 64 points take 3 words and 10 points take 1. Both
    // masks are zero-filled, so readers only need to set bits.
    NWords = NPoints / 32 + 1;
    FullImage.assign(static_cast<std::size_t>(NWords), 0);
    Image.assign(static_cast<std::size_t>(NWords), 0);
    return true;
}

void TImageRegion::Prepare() {
    // InvGridStep is made to match GridStep before the extent is refreshed and the base class
    // prepares.
    InvGridStep = 1.0 / GridStep;
    UpdateExtent();
    TARegion::Prepare();
}

void TImageRegion::UpdateExtent() {
    // Nodes span GridStep × (N - 1) from 0, and a mirrored axis reaches as far on the negative
    // side. For example, step 0.5 and Nx 11 give X from -5 to 5 with MirrorX, otherwise from 0 to
    // 5.
    Xmax = GridStep * (Nx - 1);
    Xmin = MirrorX ? -Xmax : 0;
    Ymax = GridStep * (Ny - 1);
    Ymin = MirrorY ? -Ymax : 0;
    Zmax = GridStep * (Nz - 1);
    Zmin = MirrorZ ? -Zmax : 0;
    UpdateGeometry();
}

bool TImageRegion::Contains(const Vec3& p, RegionProbe& probe) const {
    // probe.Local is filled even for points outside the box, and Probe runs only for points inside
    // it.
    probe.Local = ToLocal(p);
    if (!InBox(probe.Local)) return false;
    Probe(NearestPoint(probe.Local), probe);
    return true;
}

bool TImageRegion::IsElectrode(const Vec3& p) const {
    const Vec3 l = ToLocal(p);
    if (!InBox(l)) return false;
    // Tests FullImage, so points that grid removal cleared from Image still count as electrode.
    return Bit(FullImage, NearestPoint(l));
}

void TImageRegion::Bind(const RegionLoad& load) {
    // Only addresses are kept, so the fields and messages of load must outlive any later
    // SetGridStep or LogRemoved on this region.
    fields_ = &load.fields;
    messages_ = &load.messages;
}

void TImageRegion::LogRemoved(int removed) const {
    // Does nothing before the first Bind.
    if (!messages_) return;
    messages_->Log(removed > 0 ? FormatText("%10d Ideal Grid Points removed", removed)
                               : std::string("No Ideal Grid Points found"));
}

// Thins a planar image. An electrode point of FullImage with at most two electrode neighbours
// among its eight in-plane ones is cleared from Image, so isolated points and one-point-wide lines
// go while solid areas stay. Neighbours are counted in FullImage, so earlier removals do not
// change later decisions, and only the first Nx × Ny points are visited.
void TImageRegion::RemoveIdealGridsPlanar() {
    int removed = 0;
    for (int j = 0; j < Ny; ++j)
        for (int i = 0; i < Nx; ++i) {
            const std::int64_t index = static_cast<std::int64_t>(j) * Nx + i;
            if (!Bit(FullImage, index)) continue;
            int neighbours = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    if ((di || dj) && a >= 0 && a < Nx && b >= 0 && b < Ny)
                        neighbours += Bit(FullImage, static_cast<std::int64_t>(b) * Nx + a);
                }
            if (neighbours <= 2 && Bit(Image, index)) {
                // Clears bit index & 31 of word index >> 5: point 37 is bit 5 of word 1.
                Image[static_cast<std::size_t>(index >> 5)] &= ~(1u << (index & 31));
                ++removed;
            }
        }
    LogRemoved(removed);
}

void TImageRegion::RemoveIdealGrids() {
    // The base class thins in the plane; TImage3D overrides this for volumes.
    RemoveIdealGridsPlanar();
}

void TImageRegion::AddField(TEField& field, int slot) {
    // The slot is recorded so SetGridStep can rescale this field later, and the field's step
    // starts equal to the region's.
    Fields.push_back(slot);
    field.SetGridStep(GridStep);
}

void TImageRegion::AttachGasField(TEField& field) {
    // Gas fields get the region's step but are not added to Fields; SetGridStep reaches them
    // through PressureField, VelocityField and TemperatureField.
    field.SetGridStep(GridStep);
}

void TImageRegion::SetGridStep(double g) {
    // Zero, negative, NaN and infinite steps are ignored.
    if (!(g > 0) || !std::isfinite(g)) return;
    // r is the ratio new / old, taken before GridStep changes.
    const double r = g / GridStep;
    GridStep = g;
    InvGridStep = 1.0 / g;
    UpdateExtent();
    if (!fields_) return;
    // Gas fields take the new step directly and their origins scale by r. For example, going from
    // 0.1 to 0.2 gives r = 2, and an origin x of 1.5 becomes 3.
    for (int slot : {PressureField, VelocityField, TemperatureField}) {
        if (slot <= 0 || !fields_->Valid(slot)) continue;
        TEField& f = (*fields_)[slot];
        f.SetGridStep(g);
        f.Origin.x *= r, f.Origin.y *= r, f.Origin.z *= r;
    }
    for (int slot : Fields) {
        if (slot <= 0 || !fields_->Valid(slot)) continue;
        TEField& f = (*fields_)[slot];
        // Attached fields keep their step relative to the region: a field at 0.05 under a region
        // going from 0.1 to 0.2 becomes 0.1.
        f.SetGridStep(r * f.GridStep);
        f.Origin.x *= r, f.Origin.y *= r, f.Origin.z *= r;
    }
}

bool TImageRegion::LoadImage(const RegionLoad& load, const std::filesystem::path& path) {
    // Bound first so later SetGridStep and LogRemoved calls reach this load's fields and messages.
    Bind(load);
    const std::string ext = UpperExtension(path);
    // Extensions are compared upper-cased; ".PA" and ".EPA" match as prefixes, so ".pa1", ".paX"
    // and ".pa10" all go to the array reader.
    if (ext == ".IP7") return LoadImage_FromIP7(load, path);
    if (ext == ".IPA") return LoadImage_FromIPA(load, path);
    // An extended array begins with the same node block as a plain one.
    if (ext.rfind(".PA", 0) == 0 || ext.rfind(".EPA", 0) == 0) return LoadImage_FromPA(load, path);
    load.messages.ShowError("Stop in TImageRegion.LoadImage()\r\nUnknown Data Format for file " +
                            path.string() + "?");
    return false;
}

// Shared by the ".ip7" and ".ipa" readers. It checks that the file exists, reads the header and
// sets the shape from it. It then loads the whole file into bytes, provided the file covers the
// header plus `blocks` masks of NWords 4-byte words.
bool TImageRegion::ReadImageWords(const RegionLoad& load, const std::filesystem::path& path,
                                  const std::string& routine, int blocks, PAHeader& h,
                                  std::vector<std::byte>& bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        load.messages.ShowError("Stop in " + routine + "\r\nFile not found : " + path.string());
        return false;
    }
    load.messages.Log("Reading image from file: " + path.string() + " : ");
    std::uintmax_t size = 0;
    std::string error;
    // SetShape has to run before needed is computed because it sets NWords from the header sizes;
    // either failure clears the image so no half-set shape remains.
    if (!ReadImageHeader(path, h, size, error) || !SetShape(h.nx, h.ny, h.nz, h.mirror, error)) {
        ClearImage();
        load.messages.ShowError("Stop in " + routine + "\r\n" + error);
        return false;
    }
    // With blocks = 2 and NWords = 3, needed is 133 + 24 = 157 bytes.
    const std::uintmax_t needed =
        kImageHeaderBytes + 4 * static_cast<std::uintmax_t>(blocks) * NWords;
    if (size < needed || !ReadBinaryFile(path, bytes, error, needed + 4096)) {
        // A short file skips ReadBinaryFile and leaves error empty, so the message is built here
        // from the two sizes.
        if (error.empty())
            error = FormatText("%s has %d bytes but its header promises %d", path.string(),
                               static_cast<long long>(size), static_cast<long long>(needed));
        ClearImage();
        load.messages.ShowError("Stop in " + routine + "\r\n" + error);
        return false;
    }
    return true;
}

bool TImageRegion::LoadImage_FromIP7(const RegionLoad& load, const std::filesystem::path& path) {
    PAHeader h;
    std::vector<std::byte> bytes;
    if (!ReadImageWords(load, path, "LoadImage_FromIP7()", 2, h, bytes)) return false;
    BinaryReader r(bytes);
    r.Skip(kImageHeaderBytes);
    // The first block is FullImage and the second is Image, in the order SaveImage writes them.
    for (auto& w : FullImage)
        w = r.ReadUInt32("image word");
    // With grid removal the stored thinned mask is used; otherwise Image copies FullImage and the
    // second block is not read.
    if (load.removeGrids) {
        for (auto& w : Image)
            w = r.ReadUInt32("image word");
    } else {
        Image = FullImage;
    }
    // Mode comes from the header's symmetry field, while the mirror bits were set from its mirror
    // field by SetShape.
    Mode = h.symmetry;
    load.messages.Log(FormatText("nz=%4d nx=%4d ny=%4d;   %10.0d codes", Nz, Nx, Ny,
                                 static_cast<long long>(NPoints)));
    Loaded = true;
    FileName = path.filename().string();
    // Prepare runs after the shape and masks are final, so the extent and inverse step match the
    // loaded image.
    Prepare();
    return true;
}

bool TImageRegion::LoadImage_FromPA(const RegionLoad& load, const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        load.messages.ShowError("Stop in LoadImage_FromPA()\r\nFile not found : " + path.string());
        return false;
    }
    load.messages.Log("Reading image data from PAfile: " + path.string() + " : ");
    PAHeader h;
    std::string error;
    // SetShape zero-fills both masks, so the loop below only sets bits.
    if (!ReadPAHeader(path, h, error) || !SetShape(h.nx, h.ny, h.nz, h.mirror, error)) {
        ClearImage();
        load.messages.ShowError("Stop in LoadImage_FromPA()\r\n" + error);
        return false;
    }
    Mode = h.symmetry;
    // The node values are streamed in blocks: only their electrode bits are kept.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kPAHeaderBytes));
    std::vector<std::byte> block;
    std::int64_t electrodes = 0;
    // Nodes are read in chunks of at most 65536 eight-byte values (512 KiB), so memory stays
    // bounded whatever the array size; 100000 points are read as 65536 and then 34464.
    for (std::int64_t start = 0; start < NPoints;) {
        const std::int64_t count = std::min<std::int64_t>(NPoints - start, 1 << 16);
        block.resize(static_cast<std::size_t>(count * 8));
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(count * 8));
        // A short read in any chunk clears the image and fails the load.
        if (in.gcount() != static_cast<std::streamsize>(count * 8)) {
            ClearImage();
            load.messages.ShowError("Stop in LoadImage_FromPA()\r\n" + path.string() +
                                    " ends before the node values its header promises");
            return false;
        }
        BinaryReader r(block);
        for (std::int64_t n = 0; n < count; ++n, ++start)
            if (r.ReadDouble("node value") >= h.maxVoltage) {
                FullImage[static_cast<std::size_t>(start >> 5)] |= 1u << (start & 31);
                ++electrodes;
            }
    }
    load.messages.Log(FormatText("nz=%4d nx=%4d ny=%4d;  %10d Electrodes   %10d codes", Nz, Nx, Ny,
                                 static_cast<long long>(electrodes),
                                 static_cast<long long>(NWords)));
    // Image equals FullImage before SaveImage, so if the cache is not written, for instance
    // because the overwrite is declined, Image keeps every electrode point.
    Image = FullImage;
    Loaded = true;
    FileName = path.filename().string();
    // Writes the ".ip7" cache holding FullImage and the thinned Image. cache = true turns a write
    // failure into information rather than an error, and the load still succeeds.
    SaveImage(load, path, true);
    // The written file keeps both images; the region splats on mesh wires unless grids are
    // removed.
    if (!load.removeGrids) Image = FullImage;
    Prepare();
    return true;
}

bool TImageRegion::LoadImage_FromIPA(const RegionLoad& load, const std::filesystem::path& path) {
    PAHeader h;
    std::vector<std::byte> bytes;
    // An ".ipa" file holds only the full mask, so one block is required.
    if (!ReadImageWords(load, path, "LoadImage_FromIPA()", 1, h, bytes)) return false;
    BinaryReader r(bytes);
    r.Skip(kImageHeaderBytes);
    for (auto& w : FullImage)
        w = r.ReadUInt32("image word");
    Image = FullImage;
    Mode = h.symmetry;
    load.messages.Log(FormatText("nz=%4d nx=%4d ny=%4d;   %10.0d codes", Nz, Nx, Ny,
                                 static_cast<long long>(NWords)));
    Loaded = true;
    FileName = path.filename().string();
    // Converted ".ipa" images are cached as ".ip7" the same way arrays are.
    SaveImage(load, path, true);
    // The written file keeps both images; the region splats on mesh wires unless grids are
    // removed.
    if (!load.removeGrids) Image = FullImage;
    Prepare();
    return true;
}

// Writes the ".ip7" cache next to path. The header is int32 version × 1000, int32 Mode, a double,
// int32 Nx, Ny, Nz and Symmetry, a zero byte and 100 title bytes; FullImage and then Image follow
// as 32-bit words. The header adds up to 4 + 4 + 8 + 16 + 1 + 100 = 133 bytes, the size the
// readers skip.
bool TImageRegion::SaveImage(const RegionLoad& load, const std::filesystem::path& path,
                             bool cache) {
    Bind(load);
    std::filesystem::path target = path;
    target.replace_extension(".ip7");
    if (!load.messages.ConfirmOverwrite(target)) return false;
    // Image is rebuilt from FullImage and thinned here, so the second block is always the
    // grid-removed mask whatever Image held before, and Image leaves this method thinned.
    Image = FullImage;
    RemoveIdealGrids();
    BinaryWriter w;
    w.WriteInt32(VersionTimes1000());
    w.WriteInt32(Mode);
    w.WriteDouble(1e5);
    w.WriteInt32(Nx);
    w.WriteInt32(Ny);
    w.WriteInt32(Nz);
    w.WriteInt32(Symmetry);
    w.WriteUInt8(0);
    for (std::size_t c = 0; c < 100; ++c)
        w.WriteUInt8(c < Title.size() ? static_cast<std::uint8_t>(Title[c]) : 0);
    for (std::uint32_t word : FullImage)
        w.WriteUInt32(word);
    for (std::uint32_t word : Image)
        w.WriteUInt32(word);
    std::string error;
    if (!WriteFileAtomically(target, std::span<const std::byte>(w.Bytes()), error)) {
        // The cache only saves reading the array next time (a read-only folder is no reason
        // to refuse the model).
        if (cache)
            load.messages.ShowInfo("The image cache " + target.string() +
                                   " could not be written: " + error +
                                   "\r\nThe image is read from the array at every load.");
        else
            load.messages.ShowError("Stop in SaveImage()\r\n" + error);
        return false;
    }
    // From here on FileName names the ".ip7" file, not the file the image was read from.
    FileName = target.filename().string();
    load.messages.Log("Image file Saved under " + target.string());
    return true;
}

std::string TImageRegion::ShapeText() const {
    return FormatText("Planar3D %d*%d*%d", Nx, Ny, Nz);
}

std::string TImageRegion::LoadKey(std::string_view line, double fileVersion,
                                  const RegionLoad& load) {
    // Bound before parsing because SetGridStep rescales fields through the bound list.
    Bind(load);
    const KeyValueLine kv = SplitLine(line);
    double number = 0;
    if (kv.key == "GridStep") {
        // An unparsable value leaves the step as it was, but the key is still returned as handled.
        if (TryParseDouble(kv.value, number)) SetGridStep(number);
        return kv.key;
    }
    return TARegion::LoadKey(line, fileVersion, load);
}

void TImageRegion::SaveBlock(TextWriter& out, const std::string& in,
                             const ModelList<TEField>& fields) const {
    // Lines are written in this order: base lines, grid step, subclass lines from SaveOwnLines,
    // then fields.
    SaveBaseLines(out, in);
    out.Line(in + "GridStep [mm] = " + FormatGeneral(GridStep));
    SaveOwnLines(out, in);
    SaveFields(out, in, fields);
}

void TImageRegion::ListParameters(ParameterList& rows) const {
    TARegion::ListParameters(rows);
    const std::string c = "c. Region Size";
    auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
    rows.Add("Shape", "stat_text", ShapeText(), c);
    rows.Add("GridStep [mm]", "float", GridStep, c);
    rows.Add("MirrorX", "stat_text", flag(MirrorX), c);
    rows.Add("MirrorY", "stat_text", flag(MirrorY), c);
    rows.Add("MirrorZ", "stat_text", flag(MirrorZ), c);
}

EditResult TImageRegion::SetParameter(std::string_view name, std::string_view text) {
    if (name == "GridStep [mm]") {
        double g = 0;
        // Unparsable or non-positive steps are Rejected; an equal step is Unchanged and leaves the
        // fields unscaled.
        if (!TryParseDouble(text, g) || !(g > 0)) return EditResult::Rejected;
        if (g == GridStep) return EditResult::Unchanged;
        SetGridStep(g);
        return EditResult::Changed;
    }
    return TARegion::SetParameter(name, text);
}

// ---------------------------------------------------------------------------------------------

TImage3D::TImage3D() {
    Title = "Planar 3D Region";
    Kind = 4;
}

// Applies the planar rule to all 26 neighbours: a point with at most 8 electrode neighbours in
// FullImage is cleared from Image. A point inside a one-point-thick sheet has 8 neighbours and is
// removed. A point on the face of a solid block has 17 and stays.
void TImage3D::RemoveIdealGrids() {
    int removed = 0;
    for (int k = 0; k < Nz; ++k)
        for (int j = 0; j < Ny; ++j)
            for (int i = 0; i < Nx; ++i) {
                // Points run with x fastest, then y, then z: index = (k × Ny + j) × Nx + i.
                const std::int64_t index = (static_cast<std::int64_t>(k) * Ny + j) * Nx + i;
                if (!Bit(FullImage, index)) continue;
                int neighbours = 0;
                for (int dk = -1; dk <= 1; ++dk)
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            const int a = i + di, b = j + dj, c = k + dk;
                            if ((di || dj || dk) && a >= 0 && a < Nx && b >= 0 && b < Ny &&
                                c >= 0 && c < Nz)
                                neighbours += Bit(FullImage,
                                                  (static_cast<std::int64_t>(c) * Ny + b) * Nx + a);
                        }
                if (neighbours <= 8 && Bit(Image, index)) {
                    Image[static_cast<std::size_t>(index >> 5)] &= ~(1u << (index & 31));
                    ++removed;
                }
            }
    LogRemoved(removed);
}

// ---------------------------------------------------------------------------------------------

TImage2D::TImage2D() {
    Title = "Planar 2D Region";
    Kind = 3;
}

void TImage2D::SetLz(double lz) {
    // Stored as an absolute value, so -2 and 2 give the same thickness.
    LzThickness = std::fabs(lz);
    UpdateExtent();
}

void TImage2D::UpdateExtent() {
    Xmax = GridStep * (Nx - 1);
    Xmin = MirrorX ? -Xmax : 0;
    Ymax = GridStep * (Ny - 1);
    Ymin = MirrorY ? -Ymax : 0;
    // z spans 0 to Lz, independent of the grid and never mirrored.
    Zmin = 0;
    Zmax = LzThickness;
    UpdateGeometry();
}

bool TImage2D::Contains(const Vec3& p, RegionProbe& probe) const {
    probe.Local = ToLocal(p);
    if (!InBox(probe.Local)) return false;
    Probe(NearestPoint(probe.Local), probe);
    return true;
}

bool TImage2D::IsElectrode(const Vec3& p) const {
    // Works from the distance to Origin rather than ToLocal, folding negative x and y onto the
    // image by absolute value. Only x and y are tested, and the index is j × Nx + i in the first
    // plane.
    const std::int64_t i = NearestNode(std::fabs(p.x - Origin.x) * InvGridStep);
    if (i >= Nx) return false;
    const std::int64_t j = NearestNode(std::fabs(p.y - Origin.y) * InvGridStep);
    return j < Ny && Bit(FullImage, j * Nx + i);
}

std::string TImage2D::ShapeText() const {
    return FormatText("Planar2D %d*%d", Nx, Ny);
}

void TImage2D::SaveOwnLines(TextWriter& out, const std::string& in) const {
    out.Line(in + "Lz [mm] = " + FormatGeneral(LzThickness));
}

std::string TImage2D::LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) {
    const KeyValueLine kv = SplitLine(line);
    double number = 0;
    if (kv.key == "Lz") {
        if (TryParseDouble(kv.value, number)) SetLz(number);
        return kv.key;
    }
    return TImageRegion::LoadKey(line, fileVersion, load);
}

void TImage2D::ListParameters(ParameterList& rows) const {
    TImageRegion::ListParameters(rows);
    rows.Add("Lz [mm]", "float", LzThickness, "c. Region Size");
}

EditResult TImage2D::SetParameter(std::string_view name, std::string_view text) {
    if (name == "Lz [mm]") {
        double v = 0;
        // Unparsable input returns Unchanged rather than Rejected, and a sign change alone is
        // Unchanged because only the magnitude is stored.
        if (!TryParseDouble(text, v) || std::fabs(v) == LzThickness) return EditResult::Unchanged;
        SetLz(v);
        return EditResult::Changed;
    }
    return TImageRegion::SetParameter(name, text);
}

// ---------------------------------------------------------------------------------------------

TImageCYL::TImageCYL() {
    Title = "Cylindrical Region";
    Kind = 1;
}

void TImageCYL::SetPhiMinDeg(double d) {
    PhiMin = ReduceDegrees(d);
    UpdateExtent();
}

void TImageCYL::SetPhiMaxDeg(double d) {
    PhiMax = ReduceDegrees(d);
    UpdateExtent();
}

void TImageCYL::UpdateExtent() {
    // The image's Nx axis runs along z and its Ny axis along the radius, starting at MinRadius;
    // without a sector the box is the square of side 2 × Rmax.
    Zmax = GridStep * (Nx - 1);
    Zmin = MirrorX ? -Zmax : 0;
    Rmax = GridStep * (Ny - 1) + MinRadius;
    Xmin = Ymin = -Rmax;
    Xmax = Ymax = Rmax;
    if (Sector) {
        // The sector box is built from the points at both radii of each limit angle, plus any axis
        // direction strictly between the limits. Angles follow x = r sin φ, y = r cos φ, so φ = 0
        // points along +y. For example, -90° to 90° with MinRadius 0 and Rmax 10 gives x in [-10,
        // 10] and, through φ = 0, y in [0, 10].
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        auto add = [&](long double phi) {
            for (double r : {MinRadius, Rmax}) {
                const double x = r * std::sin(static_cast<double>(phi));
                const double y = r * std::cos(static_cast<double>(phi));
                lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
                lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
            }
        };
        add(PhiMin);
        add(PhiMax);
        // ±180° can never lie strictly inside a reduced range, so only the three inner axis
        // directions are tested.
        for (long double phi : {-kPiLong / 2, 0.0L, kPiLong / 2})
            if (PhiMin < phi && phi < PhiMax) add(phi);
        Xmin = lo[0], Xmax = hi[0], Ymin = lo[1], Ymax = hi[1];
    }
    UpdateGeometry();
}

bool TImageCYL::Contains(const Vec3& p, RegionProbe& probe) const {
    probe.Local = ToLocal(p);
    std::int64_t index = -1;
    if (!InCylinder(probe.Local, index)) return false;
    Probe(index, probe);
    return true;
}

bool TImageCYL::InCylinder(const Vec3& l, std::int64_t& index) const {
    const double r = std::sqrt(l.x * l.x + l.y * l.y);
    // The isnan test is needed because a NaN radius passes every comparison above.
    if (l.z < Zmin || l.z > Zmax || r > Rmax || std::isnan(r)) return false;
    double h = r;
    if (Sector) {
        // Uses the same angle convention as UpdateExtent; in a sector, points inside MinRadius are
        // outside the region and the radial index is counted from MinRadius.
        const double phi = std::atan2(l.x, l.y);
        if (r < MinRadius || phi < PhiMin || phi > PhiMax) return false;
        h = r - MinRadius;
    }
    // The axial index uses |z|, so a mirrored half reads the same image columns.
    const std::int64_t i = NearestNode(std::fabs(l.z) * InvGridStep);
    const std::int64_t j = NearestNode(h * InvGridStep);
    // Without the sector a positive MinRadius reaches beyond the image's last row: no image
    // there.
    index = i < Nx && j < Ny ? i + j * Nx : -1;
    return true;
}

bool TImageCYL::IsElectrode(const Vec3& p) const {
    const std::int64_t i = NearestNode(std::fabs(p.z - Origin.z) * InvGridStep);
    if (i >= Nx) return false;
    const double dx = p.x - Origin.x, dy = p.y - Origin.y;
    // In a sector h is counted from MinRadius and becomes negative for points inside it, since no
    // MinRadius test is made here.
    double h = std::sqrt(dx * dx + dy * dy);
    if (Sector) {
        const double phi = std::atan2(dx, dy);
        if (phi < PhiMin || phi > PhiMax) return false;
        h -= MinRadius;
    }
    const std::int64_t j = NearestNode(h * InvGridStep);
    return j >= 0 && j < Ny && Bit(FullImage, i + j * Nx);
}

std::string TImageCYL::ShapeText() const {
    return FormatText("Cylinder %d*%d", Nx, Ny);
}

void TImageCYL::SaveOwnLines(TextWriter& out, const std::string& in) const {
    // Nothing is written for a full cylinder; in a sector, limits of -180° and 180° and a zero
    // MinRadius are left out.
    if (!Sector) return;
    out.Line(in + "Sector = True");
    if (RadToDeg(PhiMin) != -180)
        out.Line(in + "PhiMin [deg] = " + FormatGeneral(RadToDeg(PhiMin)));
    if (RadToDeg(PhiMax) != 180) out.Line(in + "PhiMax [deg] = " + FormatGeneral(RadToDeg(PhiMax)));
    if (MinRadius > 0) out.Line(in + "MinRadius [mm] = " + FormatGeneral(MinRadius));
}

std::string TImageCYL::LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) {
    const KeyValueLine kv = SplitLine(line);
    double number = 0;
    if (kv.key == "Sector") {
        // Any value starting with T or t turns the sector on; anything else, including an empty
        // value, turns it off.
        Sector = !kv.value.empty() && std::toupper(static_cast<unsigned char>(kv.value[0])) == 'T';
        UpdateExtent();
    } else if (kv.key == "PhiMin") {
        if (TryParseDouble(kv.value, number)) SetPhiMinDeg(number);
    } else if (kv.key == "PhiMax") {
        if (TryParseDouble(kv.value, number)) SetPhiMaxDeg(number);
    } else if (kv.key == "MinRadius") {
        // Negative or unparsable radii are ignored.
        if (TryParseDouble(kv.value, number) && number >= 0) {
            MinRadius = number;
            UpdateExtent();
        }
    } else {
        return TImageRegion::LoadKey(line, fileVersion, load);
    }
    return kv.key;
}

void TImageCYL::ListParameters(ParameterList& rows) const {
    TImageRegion::ListParameters(rows);
    const std::string c = "c. Region Size";
    rows.Add("Sector", "boolean", Sector, c);
    rows.Add("PhiMin", "float", RadToDeg(PhiMin), c);
    rows.Add("PhiMax", "float", RadToDeg(PhiMax), c);
}

EditResult TImageCYL::SetParameter(std::string_view name, std::string_view text) {
    double v = 0;
    if (name == "Sector") {
        // Only the exact text "True" turns the sector on; the extent is rebuilt either way, but
        // Changed is reported only when the flag flips.
        const bool on = text == "True";
        const bool flipped = on != Sector;
        Sector = on;
        UpdateExtent();
        return Changed(flipped);
    }
    if (name == "PhiMin" || name == "PhiMax") {
        if (!TryParseDouble(text, v)) return EditResult::Unchanged;
        // Compared after reduction, so entering 370 when PhiMin is 10° gives Unchanged.
        const long double before = name == "PhiMin" ? PhiMin : PhiMax;
        name == "PhiMin" ? SetPhiMinDeg(v) : SetPhiMaxDeg(v);
        return Changed((name == "PhiMin" ? PhiMin : PhiMax) != before);
    }
    return TImageRegion::SetParameter(name, text);
}

// ---------------------------------------------------------------------------------------------

int AddRegionFromArray(const RegionStore& store, const std::filesystem::path& file) {
    // The region is added and the work-bench box recomputed before its associated arrays are
    // searched for.
    const int slot = AddRegion(store, file);
    ComputeWorkBenchBox(store);
    // 1 + 9 + 26 + 20 = 56 candidate extensions: ".PA", ".PA1" to ".PA9", ".PAA" to ".PAZ" and
    // ".PA10" to ".PA29".
    std::vector<std::string> extensions{".PA"};
    for (char c = '1'; c <= '9'; ++c)
        extensions.push_back(std::string(".PA") + c);
    for (char c = 'A'; c <= 'Z'; ++c)
        extensions.push_back(std::string(".PA") + c);
    for (int n = 10; n <= 29; ++n)
        extensions.push_back(".PA" + std::to_string(n));
    const std::filesystem::path folder = file.parent_path();
    std::vector<std::string> found;
    for (const std::string& ext : extensions) {
        std::string lower = ext;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Upper case is tried first and the first hit ends the search, so a file is listed once
        // even where both spellings reach it.
        for (const std::string& e : {ext, lower}) {
            std::error_code ec;
            // Candidates share the stem of file and sit in its folder.
            const std::filesystem::path candidate = folder / (file.stem().string() + e);
            if (std::filesystem::is_regular_file(candidate, ec)) {
                found.push_back(candidate.filename().string());
                break;
            }
        }
    }
    // With no matches, or when the user declines, only the region itself is added.
    if (found.empty()) return slot;
    std::string question = "Load all associated FastAdjustable Arrays? \r\n";
    for (const std::string& name : found)
        question += name + ", \r\n";
    if (!store.messages.AskYesNo(question)) return slot;
    for (const std::string& name : found) {
        // Each file becomes a field through its header and is attached with AddField, which
        // records the slot and sets the field's step to the region's.
        const int field = CreateFieldFromHeader(store.fields, name, folder);
        store.regions[slot].AddField(store.fields.fields[field], field);
    }
    return slot;
}

} // namespace morvik
