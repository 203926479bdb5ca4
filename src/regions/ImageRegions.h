#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "regions/Region.h"

namespace morvik {

class Messages;
struct PAHeader;
struct RegionStore;

// The electrode image file header is 133 bytes: eight header words as in a potential array,
// then 101 title bytes.
inline constexpr std::size_t kImageHeaderBytes = 133;

// A region whose box is the extent of a potential array and which knows, for every grid point,
// whether it belongs to an electrode. Ions reaching an electrode point splat there. The base
// holds the image and the planar 3D rules.
class TImageRegion : public TARegion {
public:
    TImageRegion();

    double GridStep = 1, InvGridStep = 1;
    int Nx = 1, Ny = 1, Nz = 1;
    int Mode = 0;     // the source array's symmetry word, written back to image files
    int Symmetry = 0; // bit 0: mirrored in x, bit 1: in y, bit 2: in z
    bool MirrorX = false, MirrorY = false, MirrorZ = false;
    std::int64_t NPoints = 1, NWords = 1;
    std::vector<std::uint32_t> FullImage{0}; // electrode bits as read
    std::vector<std::uint32_t> Image{0};     // the bits ions splat on (ideal grids removed)
    bool Loaded = false;

    // The fields SetGridStep rescales when the grid step is edited, and where the ideal-grid
    // count is logged.
    void Bind(const RegionLoad& load);

    void Prepare() override;
    virtual void UpdateExtent();
    bool Contains(const Vec3& p, RegionProbe& probe) const override;
    bool IsElectrode(const Vec3& p) const override;
    // Planar rule in the plane k = 0: a point with at most 2 electrode points among its 8
    // neighbours is an ideal grid point.
    void RemoveIdealGrids() override;
    void AddField(TEField& field, int slot) override;
    void AttachGasField(TEField& field) override;
    // g > 0 only: the extent follows, and every field of the region is rescaled with it.
    void SetGridStep(double g);

    // By extension: ".ip7", ".IPA", or a potential array (".PA..." or ".EPA"); the path is used
    // as given.
    bool LoadImage(const RegionLoad& load, const std::filesystem::path& path);
    bool LoadImage_FromIP7(const RegionLoad& load, const std::filesystem::path& path);
    bool LoadImage_FromPA(const RegionLoad& load, const std::filesystem::path& path);
    bool LoadImage_FromIPA(const RegionLoad& load, const std::filesystem::path& path);
    // Writes the ".ip7" file beside `path`; the second block is the image after ideal-grid
    // removal.
    // `cache`: the copy written beside an array after reading it, whose failure is a note.
    bool SaveImage(const RegionLoad& load, const std::filesystem::path& path, bool cache = false);

    // The image point that Contains probes for a local point in the box of a planar 3D image
    // (TImage2D has its own): the nearest node; -1 beyond the image.
    std::int64_t NearestPoint(const Vec3& local) const {
        const std::int64_t i = NearestNode(std::fabs(local.x) * InvGridStep);
        const std::int64_t j = NearestNode(std::fabs(local.y) * InvGridStep);
        const std::int64_t k = NearestNode(std::fabs(local.z) * InvGridStep);
        return i < Nx && j < Ny && k < Nz ? (j + k * Ny) * Nx + i : -1;
    }
    // Whether ions splat at an image point (ideal grids removed).
    bool SplatPoint(std::int64_t index) const { return Bit(Image, index); }

    bool Bit(const std::vector<std::uint32_t>& words, std::int64_t index) const {
        return index >= 0 && index < NPoints &&
               ((words[static_cast<std::size_t>(index >> 5)] >> (index & 31)) & 1u);
    }

    std::string LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) override;
    void SaveBlock(TextWriter& out, const std::string& indent,
                   const ModelList<TEField>& fields) const override;
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

protected:
    virtual std::string ShapeText() const;
    virtual void SaveOwnLines(TextWriter& out, const std::string& in) const {}
    // Reads an image file's header and its `blocks` blocks of words into `bytes`; false, with
    // the routine's message, when the file is missing, damaged or shorter than it says.
    bool ReadImageWords(const RegionLoad& load, const std::filesystem::path& path,
                        const std::string& routine, int blocks, PAHeader& h,
                        std::vector<std::byte>& bytes);
    // Installs the header counts; false with an error when they are not usable.
    bool SetShape(int nx, int ny, int nz, int symmetry, std::string& error);
    static std::int64_t NearestNode(double x) {
        return static_cast<std::int64_t>(std::floor(x + 0.5));
    }
    // Electrode test shared by the kinds: the point's bits in both images.
    void Probe(std::int64_t index, RegionProbe& probe) const {
        probe.HitElectrode = Bit(Image, index);
        probe.GridPoint = !Bit(FullImage, index);
    }
    void ClearImage();
    // 8-neighbour rule in the plane k = 0.
    void RemoveIdealGridsPlanar();
    void LogRemoved(int removed) const;

    ModelList<TEField>* fields_ = nullptr;
    Messages* messages_ = nullptr;
};

class TImage3D : public TImageRegion {
public:
    TImage3D();
    // A point with at most 8 electrode points among its 26 neighbours is an ideal grid point.
    void RemoveIdealGrids() override;
};

// Planar 2D image, extruded along z from 0 to Lz.
class TImage2D : public TImageRegion {
public:
    TImage2D();
    double LzThickness = 0; // Lz of the image, mm
    void SetLz(double lz);
    void UpdateExtent() override;
    bool Contains(const Vec3& p, RegionProbe& probe) const override;
    bool IsElectrode(const Vec3& p) const override;
    std::string LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) override;
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;
    // The image point Contains probes for a local point in the box; -1 beyond the image.
    std::int64_t NearestPoint(const Vec3& local) const {
        const std::int64_t i = NearestNode(std::fabs(local.x) * InvGridStep);
        const std::int64_t j = NearestNode(std::fabs(local.y) * InvGridStep);
        return i < Nx && j < Ny ? i + j * Nx : -1;
    }

protected:
    std::string ShapeText() const override;
    void SaveOwnLines(TextWriter& out, const std::string& in) const override;
};

// Cylindrical image: the grid's x axis is the cylinder axis along the local z, its y axis the
// radius. An optional sector limits the azimuth and starts the radius at MinRadius.
class TImageCYL : public TImageRegion {
public:
    TImageCYL();
    double MinRadius = 0;                            // mm
    long double PhiMin = -kPiLong, PhiMax = kPiLong; // radians, from the local y axis to x
    double Rmax = 0;
    bool Sector = false;
    // Degrees, reduced to -180..180.
    void SetPhiMinDeg(double d);
    void SetPhiMaxDeg(double d);
    void UpdateExtent() override;
    bool Contains(const Vec3& p, RegionProbe& probe) const override;
    // Contains for a local point: whether it lies in the cylinder (or its sector), and then the
    // image point probed for it, -1 beyond the image. The box holds the cylinder.
    bool InCylinder(const Vec3& local, std::int64_t& index) const;
    bool IsElectrode(const Vec3& p) const override;
    std::string LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) override;
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

protected:
    std::string ShapeText() const override;
    void SaveOwnLines(TextWriter& out, const std::string& in) const override;
};

// AddRegion, the work-bench box, and on the user's Yes the fast-adjust arrays beside the file
// (".PA", ".PA1".. ".PA9", ".PAA".. ".PAZ", ".PA10".. ".PA29") as fields of the new region.
int AddRegionFromArray(const RegionStore& store, const std::filesystem::path& file);

} // namespace morvik
