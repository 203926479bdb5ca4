#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

class Messages;
class Simulation;
class TextWriter;

// The codes of the models in CollisionModels.h, for the code that names one.
enum CollisionModel : int {
    ModelNoCollisions = 0,
    ModelLinearDrag = 1,
    ModelHardSphere = 2,
    ModelLangevin = 3,
    ModelEquation = 4,
    ModelDataFile = 5,
    ModelVariableSoftSphere = 6,
    ModelStatisticalDiffusion = 7
};

// Collision data of one ion species in the buffer gas: the model, its parameters and, for the
// velocity-dependent models, the tables that let the collision step sample a gas molecule from
// the Maxwell distribution weighted by cross section × relative speed.
//
// Speeds inside the tables are in units of the thermal speed c = sqrt(kT/M) of the gas the
// tables were made for; the relative speed is w, the ion speed relative to the gas flow s, the
// molecule speed f. The cumulative table holds S(w) = 2 ∫0..w σ(c·w')·w'² dw' (Å²), i.e. the
// integral of sqrt(x)·σ over squared speeds x = w².
//
// Tables are built at reset and only read while ions fly, so one object serves many threads.
class TCSection {
public:
    static constexpr double kTableStep = 0.02; // grid step of every table, thermal speeds
    static constexpr double kTailWidth = 5;    // highest molecule speed, thermal speeds
    // Beyond this the tables would grow past some ten megabytes for no physical gain.
    static constexpr double kMaxVionRange = 200;
    static constexpr int kMaxDataSamples = 1'000'000;
    static constexpr std::array<double, 15> kDefaultCoefficients = {
        2604.87927528876, -20600.9794007387, 82530.3211632925, -194626.023575509,
        294524.812591033, -300945.587388431, 214393.490807951, -108669.558022512,
        39615.0298364023, -10399.5991338875, 1946.49391420338, -253.205902550922,
        21.739820395228,  -1.10718977226,    0.025324068262};

    TCSection();

    int Model = ModelNoCollisions;
    std::string Title = "NoCollisions";
    std::string DataFile = "no file";
    int SplineType = 1; // 0 linear, 1 natural cubic, 2 cubic with end slopes of the end intervals
    double Vmax = 1.0;  // km/s
    double Vmin = 0.01; // km/s
    double Vref = 0.1;  // km/s
    double RefCS = 280; // Å²
    double VionRange = 20;
    double Mbuffer = 28;  // Da
    double TBuffer = 300; // K
    int CSequation = 4;
    std::array<double, 15> CScoeffs = kDefaultCoefficients;
    // Variable soft sphere: the reference diameter (Å; 0 takes the ion's own cross section as
    // π·d²) at the reference temperature (K), the viscosity exponent ω and the scattering
    // exponent α. The defaults are Bird's nitrogen.
    double VssDiameter = 0;
    double VssTref = 273;
    double VssOmega = 0.74;
    double VssAlpha = 1.36;
    // Statistical diffusion: the reduced mobility K0 (cm²/(V·s) at 273.15 K and 760 Torr); 0
    // takes the Mason–Schamp mobility of the ion's own cross section.
    double SdsK0 = 0;

    bool TablesReady = false;
    double ThermalSpeed = 0; // km/s, of TBuffer and Mbuffer
    int NRate = 0, NTail = 0, NSpeed = 0;

    // σ in Å² at the relative speed v (km/s) for the Langevin, equation and data-file models.
    double CrossSection(double v, Messages& msgs) const;
    // True for the models that need tables (CollisionKind(Model).tables).
    bool VelocityDependent() const;
    // True when the tables hold σ in the item's gas rather than a shape in thermal units.
    bool GasDependentTables() const;

    // Builds the tables for a gas of temperature T (K) and molecule mass M (Da). False (and no
    // tables) when T or M is not positive; the hard-sphere table does not depend on the gas and
    // is built all the same.
    bool PrepareTables(double T, double massDa, Messages& msgs);
    // True when the tables do not fit the gas or the object's parameters changed since.
    bool NeedsTables(double T, double massDa) const;

    // The data table of the data-file model. Both read the lines of a data file: speed (m/s) and
    // cross section (Å²), "%" lines are comments, an empty line or "END" ends the table.
    bool LoadFromFile(Simulation& sim, std::string_view name);
    void LoadFromStrings(Messages& msgs, const std::vector<std::string_view>& lines);
    int DataCount() const { return static_cast<int>(speeds_.size()) - 1; }
    double DataSpeed(int i) const { return speeds_[static_cast<std::size_t>(i)]; } // 1-based
    double DataSigma(int i) const { return sigmas_[static_cast<std::size_t>(i)]; } // 1-based
    // σ (Å²) of the data table at the speed w (m/s): the spline inside, σ(w1)·w1/w below the
    // first speed, the last σ beyond the last.
    double DataSigmaAt(double w, Messages& msgs) const;

    // Reads the lines after the "CSdata = <model>" header up to "end" (left on it).
    void ReadBlock(Simulation& sim, const std::vector<std::string_view>& lines, std::size_t& index);
    void WriteBlock(TextWriter& out, const std::string& indent) const;

    // Run-time access to the tables (valid when TablesReady).
    // Maxwell average of σ(w)·w over the molecule velocities for an ion at speed s, divided by
    // the factor sqrt(2/π)/4: the collision rate is Rate(s)·n·c·sqrt(2/π)/4.
    double Rate(double s) const;
    // A molecule speed f for an ion at speed s, from a uniform number u in [0, 1).
    double DrawGasSpeed(double s, double u) const;
    // S at relative speed w, and the relative speed at which S reaches a value.
    double Cumulative(double w) const;
    double RelativeSpeedAt(double cumulative) const;

private:
    struct TableKey {
        int model = -1, equation = 0, splineType = 0;
        double T = 0, M = 0, range = 0, vmin = 0, vmax = 0, vref = 0, refcs = 0, shape = 0;
        std::array<double, 15> coeffs{};
        std::uint64_t data = 0;
        bool operator==(const TableKey&) const = default;
    };
    TableKey CurrentKey(double T, double massDa) const;
    void ComputeSizes();
    double TableRange() const;
    void BuildCumulative(Messages& msgs);
    template <class DeltaS> void BuildRate(const DeltaS& deltaS, Messages& msgs);
    template <class DeltaS> void BuildGasSpeedTable(const DeltaS& deltaS);
    void ParseData(Messages& msgs, const std::vector<std::string_view>& lines);

    // Data table, 1-based (element 0 unused); second derivatives for the cubic forms.
    std::vector<double> speeds_{0.0}, sigmas_{0.0}, sigmas2_{0.0};
    std::uint64_t dataVersion_ = 0;

    TableKey builtFor_;
    std::vector<double> cum_, cum2_;   // S at w = (i-1)·Δ, i = 1..NSpeed; spline in w
    std::vector<double> rate_, rate2_; // Rate at s = (j-1)·Δ, j = 1..NRate
    std::vector<double> gasSpeed_;     // NRate rows of NTail + 1 quantiles of f
    double tailSigma_ = 0;             // σ beyond the cumulative table, Å²
};

// The model word of a block header and back ("NoCollisions" for anything unknown).
int CollisionModelFromWord(std::string_view word);
std::string_view CollisionModelWord(int model);

// Appends the cross section whose header is lines[index]; `index` is left on its "end".
int ReadCSectionBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                      std::size_t& index);

// At reset: builds the tables that do not fit region 0's buffer gas.
void CheckTables(Simulation& sim);

} // namespace morvik
