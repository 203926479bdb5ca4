#pragma once

// Multipole-expansion fields: a potential near an axis given by harmonics of order n, each with
// a cosine part A_n and a sine part B_n, V = Σ A_n·Re(X + iY)^n − B_n·Im(X + iY)^n. The 2D kind
// has constant harmonics (a plane multipole, invariant along z); the 3D kind has harmonics that
// vary along the field's z axis and rebuilds the off-axis potential with the series of
// AxialFields.h.
//
// Binary harmonic-distribution file (".AXX" and alike), little-endian:
//   101 bytes   description: a length byte and up to 100 characters
//   int32 ×5    Xo, Yo, Nz (z planes), 4·Nfft, M (highest order)
//   extended ×3 mm_per_gu, Rnorm [mm], Rcylinder [gu]
//   M + 1 bytes per order 0..M: non-zero when the harmonic is present
//   then per present order, ascending: the A block and the B block, 4·Nfft extended floats
//   each, of which the first Nz are the harmonic on each z plane (the rest pads the block to
//   its transform length).
// The reader takes the block length from the 4·Nfft word and refuses a file whose word cannot
// hold the planes or disagrees with the length of the file.
//
// ".AX2D" text file: the header text, an ignored line, Xo and Yo (integers), mm_per_gu and
// Rnorm [mm] (numbers), M, then "n A_n B_n" lines up to a line beginning with "=" or "E".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fields/AxialFields.h"

namespace morvik {

class Messages;

// Rows are derivative blocks (row 0 the samples), columns the z samples.
struct T_2D_Array {
    int Rows = 0, Cols = 0;
    std::vector<double> Values;
};

struct THarmonic {
    int Order = 0;
    int Samples = 0;
    int Derivs = 0;
    T_2D_Array Data;
};
using THarmonicsSet = std::vector<THarmonic>;

// One part of one harmonic as a file gives it: a value per z plane.
struct THarmonicData {
    int Order = 0;
    std::vector<double> Values;
};

// What a reader hands to PrepareData (and what our writers write).
struct TReconstructionData {
    std::string Description;
    int Xo = 0, Yo = 0;
    int Nz = 1;
    int Nfft = 0;
    int MaxOrder = 0;
    double mm_per_gu = 1;
    double Rnorm = 1;                // mm
    double Rcylinder = 1;            // grid units
    std::vector<std::uint8_t> Flags; // per order 0..MaxOrder: present
    std::vector<THarmonicData> A, B; // per present order, ascending
};

// The fixed part of a binary harmonic file, as the add-field dialog shows it.
struct HarmonicFileHeader {
    std::string Description;
    int Xo = 0, Yo = 0, Nz = 0, FftWord = 0, MaxOrder = 0;
    double mm_per_gu = 0, Rnorm = 0, Rcylinder = 0;
    std::vector<std::uint8_t> Present;
};

// Binary files larger than this are refused before anything is read.
inline constexpr std::size_t kMaxHarmonicFileBytes = std::size_t{1} << 30;
// The data bytes of `present` harmonics with the block-size word 4·Nfft = `fftWord`; UINT64_MAX
// when they do not fit in 64 bits.
std::uint64_t HarmonicDataBytes(std::uint64_t present, std::int32_t fftWord);

// Only the Nz word, for the kind detection; false when the file is too short for it.
bool ReadHarmonicNz(const std::filesystem::path& path, int& nz, std::string& error);
bool ReadHarmonicHeader(const std::filesystem::path& path, HarmonicFileHeader& header,
                        std::string& error);
// Readers check every count against the file before sizing anything by it.
bool ReadHarmonicFile(const std::filesystem::path& path, TReconstructionData& data,
                      std::string& error);
bool ReadAX2DTextFile(const std::filesystem::path& path, TReconstructionData& data,
                      std::string& error);
bool WriteHarmonicFile(const std::filesystem::path& path, const TReconstructionData& data,
                       std::string& error);
bool WriteAX2DTextFile(const std::filesystem::path& path, const TReconstructionData& data,
                       std::string& error);

class TField_AXX : public TEField {
public:
    int MaxOrder = 0;
    std::vector<std::uint8_t> ChosenFlags; // per order 0..MaxOrder
    int ChosenCount = 0;
    std::vector<int> ChosenOrders;
    THarmonicsSet HarmonicsA, HarmonicsB; // one per chosen order, same order as ChosenOrders
    int Nfft = 0;
    double Rnorm = 0, Rcylinder = 0;
    // GridStep/Rnorm: q^n turns a coefficient at the normalisation radius into one per grid
    // unit.
    double q = 1;
    std::vector<double> qPowers; // per order 0..MaxOrder
    std::string Description;

    // Reads the file (replacing what the field held), then PrepareData. On failure the field
    // keeps its path, holds no harmonics and answers zero.
    bool LoadDATA(const std::filesystem::path& path, Messages& messages) override;
    virtual bool PrepareData(const TReconstructionData& data, Messages& messages);

protected:
    virtual std::string KindName() const = 0;
    virtual bool ReadData(const std::filesystem::path& path, TReconstructionData& data,
                          std::string& error, Messages& messages) const;
    void ListCommonRows(ParameterList& rows) const;
    int HighestChosen() const { return ChosenOrders.empty() ? 0 : ChosenOrders.back(); }
};

// A plane multipole: constant harmonics, no z dependence.
class TField_AX2D : public TField_AXX {
public:
    TField_AX2D() { Title = "New AX2D field"; }
    std::vector<double> a, b; // per chosen order (as ChosenOrders): coefficients per grid unit

    bool PrepareData(const TReconstructionData& data, Messages& messages) override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "2D Multipole Expansion"; }

protected:
    std::string KindName() const override { return "TField_AX2D"; }
    bool ReadData(const std::filesystem::path& path, TReconstructionData& data, std::string& error,
                  Messages& messages) const override;
    void ListOwnParameters(ParameterList& rows) const override { ListCommonRows(rows); }

private:
    bool Evaluate(const Vec3& local, EvalCache& cache, ExpansionSum& sum) const;
};

// Harmonics on Nz planes along z, one grid unit apart from the plane z = 0, with their
// z-derivatives, read at |z| like the ".AX5" kinds: the plane z = 0 is a mirror plane (the
// samples continue evenly there) and the far end continues smoothly. The series is taken to
// the fourth derivative (terms up to r^(n+4)).
class TField_AX3D : public TField_AXX {
public:
    static constexpr int kDerivs = 4;

    TField_AX3D() { Title = "New AX3D field"; }
    double Zstep = 1; // grid units between planes
    double Lz = 0;    // grid units from the first plane to the last
    int Derivs = kDerivs;

    bool PrepareData(const TReconstructionData& data, Messages& messages) override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "3D Multipole Expansion"; }

protected:
    std::string KindName() const override { return "TField_AX3D"; }
    void ListOwnParameters(ParameterList& rows) const override;

private:
    bool Evaluate(const Vec3& local, EvalCache& cache, ExpansionSum& sum) const;
};

} // namespace morvik
