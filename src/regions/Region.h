#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/EvalCache.h"
#include "core/ModelList.h"
#include "core/ParameterRows.h"
#include "core/Placement.h"
#include "core/Units.h"
#include "core/Vec3.h"

namespace morvik {

class TEField;
struct RegionFields;
struct RegionLoad;
class TextWriter;

// What a containment test found, kept by the caller so that lookups change no region.
struct RegionProbe {
    Vec3 Local;                // the point in the region frame
    bool HitElectrode = false; // the point is an electrode point of the region
    bool GridPoint = true;
};

// Switches of the work-bench view that change the potential and field sums shown there.
struct PreviewSwitches {
    bool DCOnly = false;         // only constant signals count
    bool SelectedFields = false; // sum the selected fields with weight 1
};

// Base of the region kinds: a part of the work bench with its own frame, fields and buffer gas.
// A region refers to its fields by slot in the simulation's field list; it owns none of them.
class TARegion : public ParameterEditable, public Placement {
public:
    TARegion();
    virtual ~TARegion() = default;

    std::string FileName = "No File";
    std::string Title = "New Region";
    int Kind = 0;
    int Order = 0; // priority, 1 = highest
    bool Enabled = true;
    int Color = 0;
    double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
    double Lx = 0, Ly = 0, Lz = 0;
    double BufferMass = 4 * units::AtomicMassUnit;                  // kg
    double BufferPressure = 1;                                      // mTorr
    double BufferTempreture = 300;                                  // K
    int PressureField = 0, VelocityField = 0, TemperatureField = 0; // field slots, 0: none
    std::vector<int> Fields;                                        // field slots
    std::vector<int> Selected;
    std::vector<int> OverlapList;   // candidates for point search; the last is the region itself
    std::array<Vec3, 12> Corners{}; // 8 box corners, origin, 3 axis ends (work-bench frame)

    // Geometry.
    bool InBox(const Vec3& local) const {
        return Xmin <= local.x && local.x <= Xmax && Ymin <= local.y && local.y <= Ymax &&
               Zmin <= local.z && local.z <= Zmax;
    }
    void SetBox(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax);
    void SetOrigin(double x, double y, double z);
    void SetAnglesDeg(double phi, double thet, double psi);

    virtual void Prepare();
    // Work-bench point; fills probe.Local and the electrode flags.
    virtual bool Contains(const Vec3& p, RegionProbe& probe) const;
    virtual bool IsElectrode(const Vec3& p) const { return false; }
    virtual void UpdateGeometry();
    virtual void AddField(TEField& field, int slot);
    virtual void AttachGasField(TEField& field);
    virtual void RemoveIdealGrids() {}

    // Sums over the region's enabled fields at the region-frame point `local`, each field scaled
    // by its signal's value at t; the results are in the work-bench frame. A simulation passes
    // itself as the RegionFields.
    void FieldSum(const RegionFields& model, double t, const Vec3& local, EvalCache& cache, Vec3& E,
                  Vec3& B) const;
    double PotentialSum(const RegionFields& model, double t, const Vec3& local, EvalCache& cache,
                        const PreviewSwitches& view = {}) const;
    double FieldComponentSum(const RegionFields& model, double t, const Vec3& local, int component,
                             bool magnetic, EvalCache& cache,
                             const PreviewSwitches& view = {}) const;

    // Buffer gas at the region-frame point `local`.
    double Pressure(const RegionFields& model, double t, const Vec3& local, EvalCache& cache) const;
    double Tempreture(const RegionFields& model, double t, const Vec3& local,
                      EvalCache& cache) const;
    Vec3 GasVelocity(const RegionFields& model, double t, const Vec3& local,
                     EvalCache& cache) const;
    double GasVelocityComponent(const RegionFields& model, int component, double t,
                                const Vec3& local, EvalCache& cache) const;
    // The region's own quantity that a view shows: potential (0), field components (1..3),
    // pressure (4), gas velocity components (5..7), temperature (8), magnetic components
    // (10..12). The space-charge potential (9) belongs to the run's ions, not to the region:
    // views ask `PreviewValue` (run/PreviewValue.h), which adds it; here it is 0.
    double RegionValue(const RegionFields& model, int variable, double t, const Vec3& local,
                       EvalCache& cache, const PreviewSwitches& view = {}) const;

    void SelectField(int index);
    void SelectFieldsOfSignal(const ModelList<TEField>& fields, int signal);

    // Block lines. LoadKey returns the line's key.
    virtual std::string LoadKey(std::string_view line, double fileVersion, const RegionLoad& load);
    virtual void SaveBlock(TextWriter& out, const std::string& indent,
                           const ModelList<TEField>& fields) const;
    void SaveFields(TextWriter& out, const std::string& indent,
                    const ModelList<TEField>& fields) const;
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

protected:
    void SaveBaseLines(TextWriter& out, const std::string& indent) const;
};

// A rectangular box. Slot 0 of the region list is the whole work bench.
class TBoxRegion : public TARegion {
public:
    TBoxRegion();
    std::string LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) override;
    void SaveBlock(TextWriter& out, const std::string& indent,
                   const ModelList<TEField>& fields) const override;
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;
};

// Replaces a colour number below 16 by its palette colour (0x00BBGGRR).
int PaletteColor(int color);

} // namespace morvik
