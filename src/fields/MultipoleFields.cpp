/*
 * Reads and writes multipole coefficient files and turns them into the plane and 3D multipole
 * fields. The binary layout is a fixed header, one flag byte per order, and then, for each flagged
 * order, an A block and a B block of ten-byte extended values. The text layout is seven header
 * lines followed by one "order A B" row per harmonic. Both readers fill a TReconstructionData, and
 * the writers turn that back into the same layouts. TField_AXX::LoadDATA resets the field, reads
 * through the virtual ReadData and passes the data to PrepareData. The plane kind extends
 * PrepareData to pre-scale one coefficient per order, and the 3D kind extends it to build
 * z-derivative rows. Evaluate sums cosine and sine terms in grid units, and GetPotential and
 * GetField scale that sum.
 */
#include "fields/MultipoleFields.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

#include "core/Messages.h"
#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

// The description is a length byte followed by 100 character bytes, and values are ten-byte
// extended reals.
constexpr std::size_t kDescriptionBytes = 101;
constexpr std::size_t kDescriptionChars = 100;
constexpr std::size_t kExtendedBytes = 10;

// The header holds the description, five 32-bit integers (Xo, Yo, Nz, the block word, the highest
// order) and three extended values. Failure is checked after the description and again after the
// last value.
bool ReadFixedHeader(BinaryReader& in, HarmonicFileHeader& h) {
    const auto description = in.ReadBytes(kDescriptionBytes, "the description");
    if (in.Failed()) return false;
    // A length byte above 100 is clamped, so a length of 250 still reads only 100 characters.
    const std::size_t length =
        std::min<std::size_t>(std::to_integer<std::size_t>(description[0]), kDescriptionChars);
    h.Description.clear();
    for (std::size_t i = 1; i <= length; ++i)
        h.Description += static_cast<char>(description[i]);
    h.Xo = in.ReadInt32("Xo");
    h.Yo = in.ReadInt32("Yo");
    h.Nz = in.ReadInt32("Nz");
    h.FftWord = in.ReadInt32("4*Nfft");
    h.MaxOrder = in.ReadInt32("the highest order");
    h.mm_per_gu = in.ReadExtended("mm_per_gu");
    h.Rnorm = in.ReadExtended("Rnorm");
    h.Rcylinder = in.ReadExtended("Rcylinder");
    if (in.Failed()) return false;
    return true;
}

bool ReadPresence(BinaryReader& in, HarmonicFileHeader& h, std::string& error) {
    // A negative order is refused before it is cast to a count. Checking the count against the
    // bytes left, one byte per flag, keeps a huge order from sizing the vector; for example,
    // MaxOrder 10 needs 11 bytes.
    if (h.MaxOrder < 0) {
        error = FormatText("The highest order %d is negative", h.MaxOrder);
        return false;
    }
    const auto count = static_cast<std::size_t>(h.MaxOrder) + 1;
    if (count > in.Remaining()) {
        error = FormatText("The file is too short for the flags of %d harmonics",
                           static_cast<long long>(count));
        return false;
    }
    h.Present.resize(count);
    for (auto& flag : h.Present)
        flag = in.ReadUInt8("a harmonic flag");
    return true;
}

bool CheckScales(double mmPerGu, double rnorm, std::string& error) {
    // Written as !(x > 0), the test also rejects NaN, and isfinite rejects infinities.
    if (!(mmPerGu > 0) || !std::isfinite(mmPerGu)) {
        error = "mm_per_gu = " + FormatGeneral(mmPerGu) + " is not a positive grid step";
        return false;
    }
    if (!(rnorm > 0) || !std::isfinite(rnorm)) {
        error = "Rnorm = " + FormatGeneral(rnorm) + " is not a positive radius";
        return false;
    }
    return true;
}

std::string UpperExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

const THarmonicData* FindPart(const std::vector<THarmonicData>& parts, int order) {
    for (const auto& p : parts)
        if (p.Order == order) return &p;
    return nullptr;
}

// The harmonic has one row of samples and no derivative rows; the 3D kind widens it later.
THarmonic MakeHarmonic(int order, const std::vector<double>& values) {
    THarmonic h;
    h.Order = order;
    h.Samples = static_cast<int>(values.size());
    h.Derivs = 0;
    h.Data.Rows = 1;
    h.Data.Cols = h.Samples;
    h.Data.Values = values;
    return h;
}

} // namespace

std::uint64_t HarmonicDataBytes(std::uint64_t present, std::int32_t fftWord) {
    // A block word of zero or less gives 0 bytes. For example, a word of 8 gives 2·8·10 = 160
    // bytes per present harmonic.
    if (fftWord <= 0) return 0;
    // Two blocks of 4·Nfft ten-byte values per harmonic; the product saturates rather than wrap
    // around, which could make a huge count agree with a small file.
    const std::uint64_t perHarmonic = 2 * static_cast<std::uint64_t>(fftWord) * kExtendedBytes;
    if (present > UINT64_MAX / perHarmonic) return UINT64_MAX;
    return present * perHarmonic;
}

bool ReadHarmonicNz(const std::filesystem::path& path, int& nz, std::string& error) {
    // Only the description and three 32-bit integers are read; Nz is the third integer, after Xo
    // and Yo.
    constexpr std::size_t kBytes = kDescriptionBytes + 3 * 4;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::byte> bytes(kBytes);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), kBytes)) {
        error = "The file is too short for a harmonic header : " + path.string();
        return false;
    }
    BinaryReader reader(bytes);
    reader.Skip(kDescriptionBytes + 8);
    nz = reader.ReadInt32("Nz");
    return true;
}

bool ReadHarmonicHeader(const std::filesystem::path& path, HarmonicFileHeader& header,
                        std::string& error) {
    std::vector<std::byte> bytes;
    // The whole file is read at once, bounded by kMaxHarmonicFileBytes. Only the fixed header and
    // the flags are parsed here, without the Nz and scale checks that ReadHarmonicFile makes.
    if (!ReadBinaryFile(path, bytes, error, kMaxHarmonicFileBytes)) return false;
    BinaryReader in(bytes);
    HarmonicFileHeader h;
    if (!ReadFixedHeader(in, h)) {
        error = in.Error();
        return false;
    }
    if (!ReadPresence(in, h, error)) return false;
    header = std::move(h);
    return true;
}

bool ReadHarmonicFile(const std::filesystem::path& path, TReconstructionData& data,
                      std::string& error) {
    std::vector<std::byte> bytes;
    if (!ReadBinaryFile(path, bytes, error, kMaxHarmonicFileBytes)) return false;
    BinaryReader in(bytes);
    HarmonicFileHeader h;
    if (!ReadFixedHeader(in, h)) {
        error = in.Error();
        return false;
    }
    // Nz, the scales, the flags, the block word and the exact byte count are all checked before
    // any value vector is sized.
    if (h.Nz < 1) {
        error = FormatText("Nz = %d: no z planes", h.Nz);
        return false;
    }
    if (!CheckScales(h.mm_per_gu, h.Rnorm, error)) return false;
    if (!ReadPresence(in, h, error)) return false;
    const auto present = static_cast<std::size_t>(
        std::count_if(h.Present.begin(), h.Present.end(), [](std::uint8_t f) { return f != 0; }));
    // Each block reads Nz values and skips the rest, so the block must hold every plane; otherwise
    // block minus Nz would wrap around as unsigned.
    if (h.FftWord < h.Nz) {
        error = FormatText("The block-size word 4*Nfft = %d cannot hold the %d z planes", h.FftWord,
                           h.Nz);
        return false;
    }
    // Two blocks of 4·Nfft values per present harmonic; compared in 64 bits before sizing
    // anything. A word that does not account for the file to its last byte is a file read
    // with the wrong layout.
    const unsigned long long block = static_cast<unsigned long long>(h.FftWord);
    const std::uint64_t dataBytes = HarmonicDataBytes(present, h.FftWord);
    // For example, 3 present harmonics with a block word of 8 need 480 bytes, so a file holding
    // 479 or 481 bytes after the flags is refused.
    if (dataBytes != in.Remaining()) {
        error = FormatText("The block-size word 4*Nfft = %d disagrees with the file: %d "
                           "harmonics take %s bytes of data, the file holds %s",
                           h.FftWord, static_cast<long long>(present),
                           dataBytes == UINT64_MAX ? std::string("more than 2^64")
                                                   : std::to_string(dataBytes),
                           std::to_string(in.Remaining()));
        return false;
    }
    TReconstructionData d;
    d.Description = h.Description;
    d.Xo = h.Xo;
    d.Yo = h.Yo;
    d.Nz = h.Nz;
    // Nfft is the block word divided by four, truncated when the word is not a multiple of four.
    d.Nfft = h.FftWord / 4;
    d.MaxOrder = h.MaxOrder;
    d.mm_per_gu = h.mm_per_gu;
    d.Rnorm = h.Rnorm;
    d.Rcylinder = h.Rcylinder;
    d.Flags = h.Present;
    for (int n = 0; n <= h.MaxOrder; ++n) {
        if (h.Present[static_cast<std::size_t>(n)] == 0) continue;
        // For each order, A is read before B, each as Nz values followed by the block's padding;
        // this is the order WriteHarmonicFile writes in.
        for (auto* part : {&d.A, &d.B}) {
            THarmonicData& hd = part->emplace_back();
            hd.Order = n;
            hd.Values.resize(static_cast<std::size_t>(h.Nz));
            for (auto& v : hd.Values)
                v = in.ReadExtended("a harmonic value");
            in.Skip(static_cast<std::size_t>(block - hd.Values.size()) * kExtendedBytes);
        }
    }
    // Reads past the end are caught here, once. On any failure `data` is left unchanged, because
    // it is only assigned at the end.
    if (in.Failed()) {
        error = in.Error();
        return false;
    }
    data = std::move(d);
    return true;
}

bool ReadAX2DTextFile(const std::filesystem::path& path, TReconstructionData& data,
                      std::string& error) {
    std::string text;
    if (!ReadTextFile(path, text, error)) return false;
    const std::vector<std::string_view> lines = SplitLines(text);
    // The second line is a title and is not read. The third to seventh lines each give one value
    // as their first word, so trailing labels such as "Xo" are ignored.
    if (lines.size() < 7) {
        error = "The file has fewer than the 7 header lines : " + path.string();
        return false;
    }
    const auto firstWord = [](std::string_view line) {
        const std::string_view t = Trim(line);
        return std::string(t.substr(0, t.find_first_of(" \t")));
    };
    TReconstructionData d;
    d.Description = std::string(lines[0].substr(0, kDescriptionChars));
    if (!TryParseInt(firstWord(lines[2]), d.Xo) || !TryParseInt(firstWord(lines[3]), d.Yo) ||
        !TryParseDouble(firstWord(lines[4]), d.mm_per_gu) ||
        !TryParseDouble(firstWord(lines[5]), d.Rnorm) ||
        !TryParseInt(firstWord(lines[6]), d.MaxOrder)) {
        error = "Lines 3 to 7 must hold Xo, Yo, mm_per_gu, Rnorm and the highest order";
        return false;
    }
    if (!CheckScales(d.mm_per_gu, d.Rnorm, error)) return false;
    // The order is bounded by the text length, which keeps a huge order from sizing Flags, A and
    // B.
    if (d.MaxOrder < 0 || static_cast<std::size_t>(d.MaxOrder) >= text.size()) {
        error = FormatText("The highest order %d does not fit the file", d.MaxOrder);
        return false;
    }
    // Rcylinder is not stored in the text file; it is derived as Rnorm over mm_per_gu, so Rnorm 10
    // at 0.5 mm per grid unit gives 20.
    d.Rcylinder = d.Rnorm / d.mm_per_gu;
    d.Nz = 1;
    d.Flags.assign(static_cast<std::size_t>(d.MaxOrder) + 1, 0);
    std::vector<double> A(d.Flags.size(), 0.0), B(d.Flags.size(), 0.0);
    for (std::size_t i = 7; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i]);
        // A line starting with '=', 'E' or 'e', such as the writer's "END", ends the rows.
        if (!line.empty() && (line[0] == '=' || line[0] == 'E' || line[0] == 'e')) break;
        const std::vector<std::string> words = SplitTokens(line);
        int n = -1;
        double a = 0, b = 0;
        // Rows with fewer than three words, an order outside 0..MaxOrder or an unparsable number
        // are skipped; a repeated order keeps its last row.
        if (words.size() < 3 || !TryParseInt(words[0], n) || n < 0 || n > d.MaxOrder ||
            !TryParseDouble(words[1], a) || !TryParseDouble(words[2], b))
            continue;
        const auto k = static_cast<std::size_t>(n);
        d.Flags[k] = 1;
        A[k] = a;
        B[k] = b;
    }
    // Parts are made only for orders that had a row, in ascending order, each holding one value.
    for (int n = 0; n <= d.MaxOrder; ++n) {
        const auto k = static_cast<std::size_t>(n);
        if (!d.Flags[k]) continue;
        d.A.push_back({n, {A[k]}});
        d.B.push_back({n, {B[k]}});
    }
    data = std::move(d);
    return true;
}

bool WriteHarmonicFile(const std::filesystem::path& path, const TReconstructionData& d,
                       std::string& error) {
    BinaryWriter out;
    // Descriptions longer than 100 characters are cut, and the unused description bytes are
    // written as zeros.
    const std::size_t length = std::min(d.Description.size(), kDescriptionChars);
    out.WriteUInt8(static_cast<std::uint8_t>(length));
    for (std::size_t i = 0; i < kDescriptionChars; ++i)
        out.WriteUInt8(i < length ? static_cast<std::uint8_t>(d.Description[i]) : 0);
    out.WriteInt32(d.Xo);
    out.WriteInt32(d.Yo);
    // Blocks of 4·Nfft values, widened to a multiple of four that holds every plane.
    const int block = std::max(4 * d.Nfft, (d.Nz + 3) / 4 * 4);
    out.WriteInt32(d.Nz);
    out.WriteInt32(block);
    out.WriteInt32(d.MaxOrder);
    out.WriteExtended(d.mm_per_gu);
    out.WriteExtended(d.Rnorm);
    out.WriteExtended(d.Rcylinder);
    // One flag byte is written per order up to MaxOrder, and orders beyond Flags are written as
    // absent.
    for (int n = 0; n <= d.MaxOrder; ++n)
        out.WriteUInt8(static_cast<std::size_t>(n) < d.Flags.size() ? d.Flags[n] : 0);
    for (int n = 0; n <= d.MaxOrder; ++n) {
        if (static_cast<std::size_t>(n) >= d.Flags.size() || d.Flags[n] == 0) continue;
        for (const auto* parts : {&d.A, &d.B}) {
            const THarmonicData* part = FindPart(*parts, n);
            // Values past Nz, past a part's length, or belonging to a missing part are written as
            // zeros, so the data always fills the block word written above.
            for (int k = 0; k < block; ++k) {
                const bool have =
                    part && k < d.Nz && static_cast<std::size_t>(k) < part->Values.size();
                out.WriteExtended(have ? part->Values[static_cast<std::size_t>(k)] : 0.0);
            }
        }
    }
    return WriteFileAtomically(path, out.Bytes(), error);
}

bool WriteAX2DTextFile(const std::filesystem::path& path, const TReconstructionData& d,
                       std::string& error) {
    TextWriter out;
    // Seventeen significant digits let each double be read back as the same value.
    const auto number = [](double v) { return FormatGeneral(v, 17); };
    out.Line(d.Description);
    out.Line("2D multipole coefficients");
    out.Line(FormatInt(d.Xo) + "   Xo");
    out.Line(FormatInt(d.Yo) + "   Yo");
    out.Line(number(d.mm_per_gu) + "   mm_per_gu");
    out.Line(number(d.Rnorm) + "   Rnorm [mm]");
    out.Line(FormatInt(d.MaxOrder) + "   MaxOrder");
    // Rows follow the order of d.A, and Flags are not consulted. An order with no B part writes 0
    // for B. The lines match what ReadAX2DTextFile reads back.
    for (const auto& a : d.A) {
        const THarmonicData* b = FindPart(d.B, a.Order);
        const double bn = b && !b->Values.empty() ? b->Values[0] : 0.0;
        out.Line(FormatInt(a.Order) + " " + number(a.Values.empty() ? 0.0 : a.Values[0]) + " " +
                 number(bn));
    }
    out.Line("END");
    return WriteFileAtomically(path, out.Text(), error);
}

// ---------------------------------------------------------------------------------------------

bool TField_AXX::ReadData(const std::filesystem::path& path, TReconstructionData& data,
                          std::string& error, Messages& messages) const {
    messages.Log("AXIAL Distribution DATA");
    return ReadHarmonicFile(path, data, error);
}

bool TField_AXX::LoadDATA(const std::filesystem::path& path, Messages& messages) {
    // State is reset before reading, so a failed read leaves an unloaded field with no harmonics
    // but with its FileName kept.
    FileName = path.string();
    Loaded = false;
    ChosenFlags.clear();
    ChosenOrders.clear();
    ChosenCount = 0;
    HarmonicsA.clear();
    HarmonicsB.clear();
    TReconstructionData data;
    std::string error;
    // ReadData is virtual; the plane kind reads the text layout for ".AX2D" names.
    if (!ReadData(path, data, error, messages)) {
        messages.ShowError("STOP in " + KindName() + ".LoadDATA()\r\n" + error);
        return false;
    }
    return PrepareData(data, messages);
}

bool TField_AXX::PrepareData(const TReconstructionData& data, Messages& messages) {
    Loaded = false;
    Origin.x = data.Xo;
    Origin.y = data.Yo;
    Nz = data.Nz;
    Nfft = data.Nfft;
    SetGridStep(data.mm_per_gu);
    Rnorm = data.Rnorm;
    Rcylinder = data.Rcylinder;
    Description = data.Description;
    MaxOrder = data.MaxOrder;
    ChosenFlags = data.Flags;
    ChosenOrders.clear();
    HarmonicsA.clear();
    HarmonicsB.clear();
    // An order whose flag is set but that lacks an A or B part, or has no A values, is skipped, so
    // ChosenOrders can hold fewer orders than the flags set.
    for (int n = 0; n <= MaxOrder && static_cast<std::size_t>(n) < ChosenFlags.size(); ++n) {
        if (ChosenFlags[static_cast<std::size_t>(n)] == 0) continue;
        const THarmonicData* a = FindPart(data.A, n);
        const THarmonicData* b = FindPart(data.B, n);
        if (!a || !b || a->Values.empty()) continue;
        ChosenOrders.push_back(n);
        HarmonicsA.push_back(MakeHarmonic(n, a->Values));
        HarmonicsB.push_back(MakeHarmonic(n, b->Values));
    }
    ChosenCount = static_cast<int>(ChosenOrders.size());
    if (ChosenCount == 0) {
        messages.ShowError("STOP in TField_AXX.PrepareData()\r\nNo harmonics for "
                           "reconstruction is chosen!");
        return false;
    }
    // A radius that is not positive would make every q^n infinite; the readers refuse it, and a
    // caller's own data falls back to coefficients per grid unit.
    q = Rnorm > 0 && std::isfinite(Rnorm) ? GridStep / Rnorm : 1.0;
    qPowers.assign(static_cast<std::size_t>(MaxOrder) + 1, 1.0);
    for (std::size_t n = 1; n < qPowers.size(); ++n)
        qPowers[n] = qPowers[n - 1] * q;
    return true;
}

void TField_AXX::ListCommonRows(ParameterList& rows) const {
    const std::string cat = "c. Multipole Expansion";
    rows.Add("Harmonics", "stat_text", FormatInt(ChosenCount), cat);
    rows.Add("Harm. Map", "stat_text", HarmonicMapText(ChosenOrders), cat);
    rows.Add("Rcylinder [gu]", "stat_text", FormatGeneral(Rcylinder), cat);
    rows.Add("Rnorm [mm]", "stat_text", FormatGeneral(Rnorm), cat);
}

// ---------------------------------------------------------------------------------------------

bool TField_AX2D::ReadData(const std::filesystem::path& path, TReconstructionData& data,
                           std::string& error, Messages& messages) const {
    if (UpperExtension(path) != ".AX2D") return TField_AXX::ReadData(path, data, error, messages);
    messages.Log("2D Multipole Field");
    return ReadAX2DTextFile(path, data, error);
}

bool TField_AX2D::PrepareData(const TReconstructionData& data, Messages& messages) {
    // These are cleared before the base call, so a failed preparation leaves a and b empty and
    // Evaluate returns false.
    a.clear();
    b.clear();
    if (!TField_AXX::PrepareData(data, messages)) return false;
    for (std::size_t i = 0; i < ChosenOrders.size(); ++i) {
        const int n = ChosenOrders[i];
        // A file with several planes gives its first plane to the plane multipole.
        const double A = HarmonicsA[i].Data.Values[0];
        const double B = HarmonicsB[i].Data.Values[0];
        // Each coefficient is multiplied by q^n once here rather than on every evaluation.
        a.push_back(A * qPowers[static_cast<std::size_t>(n)]);
        b.push_back(B * qPowers[static_cast<std::size_t>(n)]);
        messages.Log(FormatText("     A%d Harmonic: %14.8e ", n, A));
        messages.Log(FormatText("     B%d Harmonic: %14.8e ", n, B));
    }
    Loaded = true;
    return true;
}

bool TField_AX2D::Evaluate(const Vec3& l, EvalCache& cache, ExpansionSum& sum) const {
    if (!Loaded || a.empty()) return false;
    // Coordinates are turned into grid units, and the powers up to the highest chosen order come
    // from ComplexPowers through the cache.
    const double X = l.x * InvGridStep, Y = l.y * InvGridStep;
    const auto P = ComplexPowers(X, Y, HighestChosen(), cache);
    for (std::size_t i = 0; i < ChosenOrders.size(); ++i) {
        const int n = ChosenOrders[i];
        AddCosineTerm(sum, n, P, AxialSeries{a[i], 0, 0}, X, Y);
        AddSineTerm(sum, n, P, AxialSeries{b[i], 0, 0}, X, Y);
    }
    return true;
}

double TField_AX2D::GetPotential(const Vec3& p, EvalCache& cache) const {
    ExpansionSum sum;
    // An unloaded field answers its Reference potential; a loaded one adds Reference to the scaled
    // sum.
    if (!Evaluate(ToLocal(p), cache, sum)) return Reference;
    return sum.V * InvNormVoltage + Reference;
}

Vec3 TField_AX2D::GetField(const Vec3& p, EvalCache& cache) const {
    ExpansionSum sum;
    if (!Evaluate(ToLocal(p), cache, sum)) return {};
    // The gradient is in grid units, so it is multiplied by InvGridStep and negated to give the
    // field; the plane field has no z component.
    const double scale = -InvGridStep * InvNormVoltage;
    return VectorToWorkBench({sum.dX * scale, sum.dY * scale, 0.0});
}

// ---------------------------------------------------------------------------------------------

bool TField_AX3D::PrepareData(const TReconstructionData& data, Messages& messages) {
    if (!TField_AXX::PrepareData(data, messages)) return false;
    // Planes are one grid unit apart, so Lz is Nz - 1; for example, 10 planes span 9.
    Zstep = 1;
    Lz = (Nz - 1) * Zstep;
    // The series continues from the plane z = 0, where the field is read at |z|, so the
    // harmonics are even there; beyond the last plane they go on smoothly.
    const AxialEnd left{true, false, false};
    const AxialEnd right{false, false, true};
    // The count is formed in 64 bits before anything is resized. On refusal the chosen harmonics
    // are cleared, so Evaluate returns false.
    const long long values = 2LL * ChosenCount * Nz * (Derivs + 1);
    if (values > kMaxExpansionValues) {
        messages.ShowError(FormatText("STOP in TField_AX3D.PrepareData()\r\n%d harmonics on %d "
                                      "z planes are more than Morvik can hold",
                                      ChosenCount, Nz));
        ChosenOrders.clear();
        ChosenCount = 0;
        HarmonicsA.clear();
        HarmonicsB.clear();
        return false;
    }
    for (std::size_t i = 0; i < ChosenOrders.size(); ++i) {
        const int n = ChosenOrders[i];
        const double qn = qPowers[static_cast<std::size_t>(n)];
        for (THarmonic* h : {&HarmonicsA[i], &HarmonicsB[i]}) {
            // Each harmonic is scaled by q^n and widened to Derivs + 1 rows of Cols values, with
            // row 0 holding the samples. BuildZDerivatives then works on the whole table; row d
            // starts at d·Cols.
            for (double& v : h->Data.Values)
                v *= qn;
            h->Derivs = Derivs;
            h->Data.Rows = Derivs + 1;
            h->Data.Values.resize(static_cast<std::size_t>(h->Data.Rows) *
                                  static_cast<std::size_t>(h->Data.Cols));
            BuildZDerivatives(h->Data.Values, h->Data.Cols, Derivs, Zstep, left, right);
        }
        const auto& A = HarmonicsA[i].Data;
        // The log shows the largest magnitude of each derivative row, for A only.
        for (int d = 1; d <= Derivs; ++d) {
            double amax = 0;
            for (int k = 0; k < A.Cols; ++k)
                amax =
                    std::max(amax, std::fabs(A.Values[static_cast<std::size_t>(d * A.Cols + k)]));
            messages.Log(FormatText("     dA%d /dz_%d: AMax=%12.8f", n, d, amax));
        }
    }
    Loaded = true;
    return true;
}

bool TField_AX3D::Evaluate(const Vec3& l, EvalCache& cache, ExpansionSum& sum) const {
    if (ChosenOrders.empty() || !Loaded) return false;
    const double g = InvGridStep;
    // The axis position is |z| in grid units over Zstep, so the field is mirrored about z = 0. A
    // position that LocateOnAxis refuses gives no sum.
    const auto at = LocateOnAxis(std::fabs(l.z * g) / Zstep, Nz);
    if (!at) return false;
    const double X = l.x * g, Y = l.y * g;
    // s is a quarter of X² + Y² in grid units, the value passed to each axial series.
    const double s = 0.25 * (X * X + Y * Y);
    const auto P = ComplexPowers(X, Y, HighestChosen(), cache);
    for (std::size_t i = 0; i < ChosenOrders.size(); ++i) {
        const int n = ChosenOrders[i];
        const auto& A = HarmonicsA[i].Data;
        const auto& B = HarmonicsB[i].Data;
        AddCosineTerm(sum, n, P, EvaluateAxialSeries(n, s, A.Values, A.Cols, Derivs, *at), X, Y);
        AddSineTerm(sum, n, P, EvaluateAxialSeries(n, s, B.Values, B.Cols, Derivs, *at), X, Y);
    }
    return true;
}

// Like the axial expansion, and unlike the plane multipole: no Reference offset, and zero
// beyond the last plane.
double TField_AX3D::GetPotential(const Vec3& p, EvalCache& cache) const {
    ExpansionSum sum;
    if (!Evaluate(ToLocal(p), cache, sum)) return 0;
    return sum.V * InvNormVoltage;
}

Vec3 TField_AX3D::GetField(const Vec3& p, EvalCache& cache) const {
    const Vec3 l = ToLocal(p);
    ExpansionSum sum;
    if (!Evaluate(l, cache, sum)) return {};
    // The z derivative was taken at |z|, so its sign is restored for points below z = 0.
    const double zSign = l.z > 0 ? 1.0 : -1.0;
    const double scale = -InvGridStep * InvNormVoltage;
    return VectorToWorkBench({sum.dX * scale, sum.dY * scale, zSign * sum.dZ * scale});
}

void TField_AX3D::ListOwnParameters(ParameterList& rows) const {
    ListCommonRows(rows);
    const std::string cat = "c. Multipole Expansion";
    rows.Add("Nz", "stat_text", FormatInt(Nz), cat);
    rows.Add("Zstep [gu]", "stat_text", FormatGeneral(Zstep), cat);
    rows.Add("Nfft", "stat_text", FormatInt(Nfft), cat);
}

} // namespace morvik
