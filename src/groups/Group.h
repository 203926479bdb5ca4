#pragma once

// Ion groups: descriptions of ion populations (a species with distributions of its initial
// conditions, or an explicit list of ions) and the generation of their ions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Ion.h"
#include "core/ParameterRows.h"
#include "groups/GroupContext.h"

namespace morvik {

class Random;
class TextWriter;

// Largest number of ions one simple group or MALDI plume generates, and the ceiling of a mass
// range's total: beyond it a typing slip in a count would make a reset allocate gigabytes.
inline constexpr int kMaxGroupIons = 1000001;

// Tries of the position loop per ion when the shape ellipsoid is on. Fixed positions outside
// the ellipsoid (an incremental style or a zero spread) would otherwise retry for ever; a
// million tries still finds an ellipsoid that takes one random draw in 10^4 with certainty.
inline constexpr int kMaxShapeTries = 1000000;

// Whether the ions the enabled groups announce fit the memory budget beside what the model
// holds already (a reset holds them twice: in the groups and in the store); `error` names the
// count when they do not.
bool IonsFitMemory(const GroupContext& model, std::string& error);

// Distribution styles.
enum DrawStyle : int { StyleIncremental = 0, StyleUniform = 1, StyleNormal = 2 };

// Group kind codes (`GroupType`).
enum GroupKind : std::uint8_t {
    KindCollection = 0,
    KindSimpleGroup = 1,
    KindMassRange = 2,
    KindMALDIplum = 3
};

// One distribution of an initial condition: value, spread and style.
struct TDistribution {
    double Value = 0;
    double Spread = 0;
    int Style = StyleNormal;
    friend bool operator==(const TDistribution&, const TDistribution&) = default;
};

// Base of the ion-group kinds: a description of an ion population. Units inside a group: Da, e,
// Å², µs, mm, km/s (= mm/µs), eV and degrees; the ions it generates carry SI mass, charge and
// cross section.
class TAGroup {
public:
    virtual ~TAGroup() = default;

    std::uint8_t GroupType = KindSimpleGroup;
    std::string Title = "All Ions";
    std::string FileName = "No File";
    bool Enabled = true;
    std::int32_t Color = 32768; // 0x00BBGGRR
    double Mass = 609;          // Da
    double Charge = 1;          // e
    double ChFactor = 1;
    double CSection = 280; // Å²
    int CSdata = 0;        // slot in CSections, 0: no collisions

    TDistribution ToB{0, 0};                                // µs
    TDistribution Xo{0, 0.1}, Yo{0, 0.1}, Zo{0, 0.1};       // mm
    TDistribution Ex{0, 0.025}, Ey{0, 0.025}, Ez{0, 0.025}; // eV
    TDistribution Etot{0, 0.1};                             // eV
    TDistribution Vx{0, 65}, Vy{0, 65}, Vz{0, 65};          // km/s
    TDistribution Vtot{0, 0};                               // km/s
    TDistribution Phi{0, 0};                                // degrees, in the x-y plane
    TDistribution Thet{0, 0};                               // degrees, from the z axis

    int EVreference = 1; // 0: velocities are given, 1: kinetic energies are given
    int GroupStyle = 0;  // 0: Cartesian components, 1: speed and two angles
    int RelativeTo = 0;  // region slot whose placement the ions follow, 0: work bench
    double Mstart = 100, Mstop = 1000, Mstep = 100; // Da
    int IonCapacity = 100;                          // ions generated into Ions
    int Nions = 100;                                // ions handed to the store (see IonCount)
    bool ShapeEnabled = false;
    double ShapeA = 0.5, ShapeB = 0.5, ShapeC = 0.5; // mm, semi-axes along x, y, z

    int FirstStoreIndex = 0; // 0-based store indices of the group's ions after generation
    int LastStoreIndex = -1;

    std::vector<TIon> Ions; // the ions of the last generation

    // --- Generation ---------------------------------------------------------------------------

    // How many ions go to the ion store.
    virtual int IonCount() const;
    // Fills Ions with the group's IonCapacity ions (random distributions are drawn anew).
    virtual void GenerateIons(const GroupContext& model);
    // Generates and hands the first IonCount() ions to `out` (the caller numbers and locates them).
    void GenerateIons(const GroupContext& model, std::vector<TIon>& out);

    // One sample of a distribution for the ion of 0-based index k. A zero spread gives the value
    // without drawing a random number.
    static double Draw(Random& random, int style, int k, double spread, double value);
    static double Draw(Random& random, const TDistribution& d, int k) {
        return Draw(random, d.Style, k, d.Spread, d.Value);
    }
    // One ion. `shapeTries` bounds the position loop; false when the shape ellipsoid was on and
    // no position inside it was found (the ion keeps the last position drawn).
    bool GenerateIon(const GroupContext& model, int k, TIon& ion,
                     int shapeTries = kMaxShapeTries) const;
    // Signed conversions between an energy (eV) and a speed (km/s) of a mass in kg.
    static double EnergyToSpeed(double energyEV, double massKg);
    static double SpeedToEnergy(double speed, double massKg);
    // Maps the generated ions into the work bench frame of region RelativeTo.
    void ApplyRelativeTo(const GroupContext& model);

    // `IonCapacity` = n and `Nions` capped at it; ignored unless n > 0. Ions is sized when the
    // group generates, not here, so a large count costs nothing until it is used.
    virtual void SetCapacity(int n);
    // `CSdata` = n when n is a cross-section slot, else 0; the generated ions follow.
    void SetCSdata(const GroupContext& model, int n);
    // The file-name part of `path`; the collection loads the ion file instead.
    virtual bool SetFileName(const GroupContext& model, const std::filesystem::path& path);

    // --- Work bench block ---------------------------------------------------------------------

    // The whole block at the writer's indentation: header, lines, "end".
    virtual void WriteWB(TextWriter& out) const = 0;
    // Reads the lines after the block header from `index` up to the line whose key is "end",
    // leaves `index` on that line (or at lines.size() when the text ends first) and returns its
    // key.
    virtual std::string ReadWBBlock(const GroupContext& model,
                                    const std::vector<std::string_view>& lines, std::size_t& index);

    // --- Parameter grid -----------------------------------------------------------------------

    // `ionIndex` is the 1-based ion chosen in the main window (used by collections).
    virtual void ListParameters(const GroupContext& model, ParameterList& rows,
                                int ionIndex = 0) const = 0;
    virtual EditResult SetParameter(const GroupContext& model, std::string_view name,
                                    std::string_view text, int ionIndex = 0) = 0;

    // The data a change of kind carries over (see ChangeGroupType).
    void CopyDataFrom(const TAGroup& other);

protected:
    TAGroup() = default;

    void WriteBaseLines(TextWriter& out) const;
    // Applies one base key; false when the key is not a base key.
    bool ReadBaseKey(std::string_view key, std::string_view value);
    // Reads the base keys from `index` up to the exact key "end".
    std::string ReadBaseBlock(const std::vector<std::string_view>& lines, std::size_t& index);

    void ListBaseRows(const GroupContext& model, ParameterList& rows) const;
    void ListIonParameterRows(ParameterList& rows, bool maldi) const;
    // Name handlers: nullopt when the name is not theirs.
    std::optional<EditResult> SetBaseParameter(const GroupContext& model, std::string_view name,
                                               std::string_view text);
    std::optional<EditResult> SetIonParameter(const GroupContext& model, std::string_view name,
                                              std::string_view text);
    // "Nions" of the simple group and the MALDI plume.
    std::optional<EditResult> SetSimpleCount(const GroupContext& model, std::string_view text);
    // Caps a count read from a block at kMaxGroupIons with the grid's warning.
    void LimitReadCount(const GroupContext& model);
    // GenerateIon(k) for k = 0..count-1 into Ions[first + k]. The first ion that finds no place
    // inside the shape ellipsoid is warned about, and later ones get a single try (`shapeTries`
    // carries that over between series), so a hopeless shape costs one bounded search.
    void GenerateSeries(const GroupContext& model, std::size_t first, int count, int& shapeTries);
};

// A species with statistical initial conditions.
class TGSimple : public TAGroup {
public:
    TGSimple();
    void WriteWB(TextWriter& out) const override;
    std::string ReadWBBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                            std::size_t& index) override;
    void ListParameters(const GroupContext& model, ParameterList& rows,
                        int ionIndex = 0) const override;
    EditResult SetParameter(const GroupContext& model, std::string_view name, std::string_view text,
                            int ionIndex = 0) override;
};

// The same initial conditions repeated for the masses Mstart, Mstart + Mstep, ... up to Mstop.
class TGMRange : public TAGroup {
public:
    TGMRange();
    int Nmasses = 10;

    int IonCount() const override;
    using TAGroup::GenerateIons;
    void GenerateIons(const GroupContext& model) override;
    void WriteWB(TextWriter& out) const override;
    std::string ReadWBBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                            std::size_t& index) override;
    void ListParameters(const GroupContext& model, ParameterList& rows,
                        int ionIndex = 0) const override;
    EditResult SetParameter(const GroupContext& model, std::string_view name, std::string_view text,
                            int ionIndex = 0) override;

    // The limit setters: true when the value was taken (a refusal for size is warned about).
    bool SetMstart(const GroupContext& model, double v);
    bool SetMstop(const GroupContext& model, double v);
    bool SetMstep(const GroupContext& model, double v);
    // Nmasses and IonCapacity from the range and Nions.
    void Recount();

private:
    bool RangeFits(const GroupContext& model, double start, double stop, double step) const;
};

// Ions leaving a surface with one velocity distribution whatever their mass: energies are given
// per 1000 Da and the azimuth is uniform.
class TGMALDIplum : public TAGroup {
public:
    TGMALDIplum();
    void WriteWB(TextWriter& out) const override;
    std::string ReadWBBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                            std::size_t& index) override;
    void ListParameters(const GroupContext& model, ParameterList& rows,
                        int ionIndex = 0) const override;
    EditResult SetParameter(const GroupContext& model, std::string_view name, std::string_view text,
                            int ionIndex = 0) override;
};

// Explicitly stored ions, from an ion file or a work bench block. The slot-0 collection's
// StoredIons is the simulation's ion store.
class TGCollection : public TAGroup {
public:
    TGCollection();
    std::vector<TIon> StoredIons;

    int IonCount() const override;
    using TAGroup::GenerateIons;
    void GenerateIons(const GroupContext& model) override;
    void SetCapacity(int n) override;
    bool SetFileName(const GroupContext& model, const std::filesystem::path& path) override;
    void WriteWB(TextWriter& out) const override;
    std::string ReadWBBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                            std::size_t& index) override;
    void ListParameters(const GroupContext& model, ParameterList& rows,
                        int ionIndex = 0) const override;
    EditResult SetParameter(const GroupContext& model, std::string_view name, std::string_view text,
                            int ionIndex = 0) override;

    // The ion list's records brought to their loaded state: birth = current state, waiting to be
    // located (splat until then), bookkeeping cleared.
    void PrepareLoadedIons();

private:
    bool IsIonStore(const GroupContext& model) const;
    // The ion the rows of index k (1-based) show, or null.
    const TIon* ShownIon(const GroupContext& model, int k) const;
};

// One row of the group kind table: what a kind is called where a user or a file meets it, and
// how it is made. Every reader, writer, grid list and tree icon reads this table.
struct GroupKindInfo {
    std::uint8_t code;
    std::string_view key;      // block header value ("IonGroup = <key>") and CreateGroup key
    std::string_view gridName; // the grid's "GroupType" item
    int treeIcon;              // model tree image of an enabled group; the next one when disabled
    std::unique_ptr<TAGroup> (*create)();
};

// The kind table, indexed by code.
std::span<const GroupKindInfo> GroupKinds();
// The row of a code; an unknown code is the collection.
const GroupKindInfo& GroupKindOf(int code);

// A new group for a block header value ("SimpleGroup", "MassRange", "MALDIplum"; anything else
// gives a collection).
std::unique_ptr<TAGroup> CreateGroup(std::string_view key);
// The header value of a kind code.
std::string_view GroupKey(int kind);

// Reads the group block whose header line ("IonGroup = <kind>") is lines[index] into a new slot
// and generates its ions when the block was complete. `index` is left on the block's "end" line.
// Returns the new slot.
int ReadIonGroupBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                      std::size_t& index);

// Replaces group `slot` by one of the kind named as in the grid ("Simple Group", "Mass Range",
// "MALDI Plum", anything else a collection) that carries over the old group's data.
EditResult ChangeGroupType(const GroupContext& model, int slot, std::string_view kindName);

// The grid's view of one group slot; "GroupType" changes the kind.
class GroupEditor : public ParameterEditable {
public:
    GroupEditor(const GroupContext& model, int slot, int ionIndex = 0)
        : model_(model), slot_(slot), ionIndex_(ionIndex) {}
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

private:
    GroupContext model_; // made for one edit: the counts it holds are those of that moment
    int slot_;
    int ionIndex_;
};

// The text after the last "/" or "\" (ion and work bench files travel between systems).
std::string FileNamePart(std::string_view path);

} // namespace morvik
