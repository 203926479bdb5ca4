#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/EvalCache.h"
#include "core/ParameterRows.h"
#include "core/Placement.h"
#include "core/Vec3.h"

namespace morvik {

class Messages;
class TextWriter;

// The 34 potential-derivative coefficients a planar array can give at a point.
using DerivativeCoefficients = std::array<double, 34>;

// Base of every field source. Evaluation is const and takes the point in mm in the frame of the
// region holding the field; the caller multiplies by the value of the field's signal. The
// placeholder in slot 0 of the field list answers zero everywhere.
class TEField : public ParameterEditable, public Placement {
public:
    virtual ~TEField() = default;

    std::string FileName;
    std::string Title;
    bool Loaded = false;
    bool Enabled = true;
    bool ImageCharge = false;
    bool MAGNETIC = false;
    int Nx = 0, Ny = 0, Nz = 0;
    double GridStep = 1, InvGridStep = 1;
    int Xmirror = 0, Ymirror = 0, Zmirror = 0;
    double NormVoltage = 1, InvNormVoltage = 1;
    double Reference = 0;
    int SignalIndex = 0; // slot of the signal that scales this field; 0: none
    int FieldIndex = 0;  // own slot in the field list

    virtual void SetXmirror(int m) { Xmirror = (m > 0) - (m < 0); }
    virtual void SetYmirror(int m) { Ymirror = (m > 0) - (m < 0); }
    virtual void SetZmirror(int m) { Zmirror = (m > 0) - (m < 0); }
    virtual void GetDerivatives(const Vec3& p, DerivativeCoefficients& out,
                                EvalCache& cache) const {
        out.fill(0);
    }
    // −∇(V/NormVoltage) in V/mm per unit signal, in the region frame.
    virtual Vec3 GetField(const Vec3& p, EvalCache& cache) const { return {}; }
    // V/NormVoltage + Reference per unit signal.
    virtual double GetPotential(const Vec3& p, EvalCache& cache) const { return 0; }
    // Applies one line of the field's block; returns the line's key so the reader can stop at
    // "end". `fileVersion` decides the old angle order.
    virtual std::string LoadKey(std::string_view line, double fileVersion);
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;
    // The header, the base lines, the kind's own lines and "end".
    virtual void SaveBlock(TextWriter& out, std::string_view keyword,
                           const std::string& indent) const;
    virtual bool LoadDATA(const std::filesystem::path& path, Messages& messages);
    // The kind's caption in the parameter grid ("Type" row).
    virtual std::string TypeCaption() const { return "Base field"; }
    // What follows "Field = " in the block header.
    virtual std::string HeaderValue() const { return FileNameOnly(); }

    // "AssignedSignal" picks a signal by its title in the list the grid offers ("No signal
    // assigned" first).
    EditResult SetAssignedSignal(std::string_view title,
                                 const std::vector<std::string>& offeredTitles);

    void SetGridStep(double g);
    void SetNormVoltage(double v);
    void SetPhiDeg(double d);
    void SetThetDeg(double d);
    void SetPsiDeg(double d);
    std::string FileNameOnly() const;

protected:
    // The kind's own lines between the base lines and "end".
    virtual void SaveOwnLines(TextWriter& out, const std::string& indent) const {}
    virtual void ListOwnParameters(ParameterList& rows) const {}
};

// Analytic potentials with three coefficients.
class TField_Analitical : public TEField {
public:
    double parA = 0, parB = 0, parC = 0;
    std::string LoadKey(std::string_view line, double fileVersion) override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

protected:
    void SaveOwnLines(TextWriter& out, const std::string& indent) const override;
    void ListOwnParameters(ParameterList& rows) const override;
    // The local point in grid units.
    Vec3 GridPoint(const Vec3& p) const { return InvGridStep * ToLocal(p); }
};

// Logarithmic potential of a charged line along z.
class TField_LN : public TField_Analitical {
public:
    TField_LN() { Title = "New LN field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "Ln(r) charged line potential"; }
    std::string HeaderValue() const override { return "LN"; }

protected:
    void SaveOwnLines(TextWriter&, const std::string&) const override {}
    void ListOwnParameters(ParameterList&) const override {}
};

class TField_Uniform : public TField_Analitical {
public:
    TField_Uniform() { Title = "New UNIFORM field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "UNIFORM potential"; }
    std::string HeaderValue() const override { return "UNIFORM"; }
};

class TField_Quad : public TField_Analitical {
public:
    TField_Quad() { Title = "New QUAD field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "QUADratic potential"; }
    std::string HeaderValue() const override { return "QUAD"; }
};

} // namespace morvik
