/*
 * Reads and writes little-endian binary data: 32-bit and 8-bit integers, doubles, and 80-bit
 * extended floats converted to and from double. BinaryReader walks a byte span through Take. On
 * the first short read, Take records an error, and every later read then returns zero or empty, so
 * a caller can read a whole record and check for failure once. BinaryWriter appends to a byte
 * vector in the same byte order.
 */
#include "core/text/BinaryIO.h"

#include "core/text/ReadWholeFile.h"

#include <algorithm>

#include <bit>
#include <cmath>

namespace morvik {

namespace {

// Assembles from the last byte to the first, so bytes[0] lands in the low bits. Every caller here
// passes 1 to 8 bytes.
std::uint64_t LoadLittleEndian(std::span<const std::byte> bytes) {
    std::uint64_t bits = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        bits = (bits << 8) | static_cast<std::uint64_t>(bytes[i]);
    }
    return bits;
}

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr std::uint64_t kDoubleFractionMask = (std::uint64_t{1} << 52) - 1;

// The double nearest to mantissa * 2^exponent (mantissa != 0), ties to even.
std::uint64_t RoundToDoubleBits(std::uint64_t mantissa, int exponent) {
    // Normalises so that bit 63 is set. For example, mantissa 1 with exponent 0 shifts by 63,
    // giving exponent -63 and binaryExponent 0, and the result is 1.0.
    const int shiftUp = std::countl_zero(mantissa);
    mantissa <<= shiftUp;
    exponent -= shiftUp;
    // Now value = 1.fff (63 fraction bits) * 2^binaryExponent.
    const int binaryExponent = exponent + 63;
    // Values of 2^1024 and above become infinity; the caller adds the sign.
    if (binaryExponent > kDoubleBias) return std::uint64_t{0x7FF} << 52;

    // Keep 53 bits for a normal result, fewer for a denormal one.
    int drop = 11;
    // Below the smallest normal exponent, -1022, each step down drops one more bit. For example,
    // binaryExponent -1030 drops 19 bits.
    if (binaryExponent < 1 - kDoubleBias) drop += (1 - kDoubleBias) - binaryExponent;
    // A drop of 65 or more means the value is below half the smallest denormal, so it rounds to
    // zero.
    if (drop > 64) return 0;
    const std::uint64_t kept = drop == 64 ? 0 : mantissa >> drop;
    const std::uint64_t rest = drop == 64 ? mantissa : mantissa & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    std::uint64_t rounded = kept;
    // Rounds to nearest, ties to even: rest is compared with half the weight of the last kept bit.
    if (rest > half || (rest == half && (kept & 1) != 0)) ++rounded;

    if (drop > 11) {
        // Denormal: the bit pattern is the mantissa itself; rounding up into 2^52 yields the
        // smallest normal, which has exactly that pattern.
        return rounded;
    }
    int biased = binaryExponent + kDoubleBias;
    // Rounding 1.11…1 up carries into bit 53. Halving restores 53 bits and raises the exponent,
    // which may reach infinity.
    if (rounded == (std::uint64_t{1} << 53)) {
        rounded >>= 1;
        ++biased;
        if (biased >= 0x7FF) return std::uint64_t{0x7FF} << 52;
    }
    // The leading 1 of a normal double is implicit, so the mask drops it.
    return (static_cast<std::uint64_t>(biased) << 52) | (rounded & kDoubleFractionMask);
}

} // namespace

// An extended is a 64-bit mantissa with an explicit integer bit in bytes 0 to 7, then the 15-bit
// exponent and the sign in bytes 8 and 9.
double ExtendedToDouble(const ExtendedBytes& bytes) {
    const std::uint64_t mantissa = LoadLittleEndian(std::span(bytes).first(8));
    const auto signAndExponent =
        static_cast<std::uint32_t>(LoadLittleEndian(std::span(bytes).last(2)));
    const std::uint64_t sign = static_cast<std::uint64_t>(signAndExponent >> 15) << 63;
    const int exponent = static_cast<int>(signAndExponent & 0x7FFF);

    // A zero mantissa gives a signed zero, whatever its exponent.
    std::uint64_t bits = 0;
    if (exponent == 0x7FFF) {
        // With only the integer bit set, or no bit at all, the value is infinity. Anything else is
        // a NaN, made quiet and keeping the top 52 fraction bits.
        const bool infinity = (mantissa << 1) == 0;
        bits = infinity ? std::uint64_t{0x7FF} << 52
                        : (std::uint64_t{0x7FF} << 52) | (std::uint64_t{1} << 51) |
                              ((mantissa >> 11) & kDoubleFractionMask);
    } else if (mantissa != 0) {
        // Denormal extendeds (exponent 0) share the scale of exponent 1.
        const int unbiased = (exponent == 0 ? 1 : exponent) - kExtendedBias;
        // The value is mantissa·2^(unbiased−63), because the integer bit sits at bit 63. For
        // example, 1.0 has exponent 16383 and mantissa 2^63.
        bits = RoundToDoubleBits(mantissa, unbiased - 63);
    }
    return std::bit_cast<double>(bits | sign);
}

// Every double fits in an extended, so this direction needs no rounding.
ExtendedBytes DoubleToExtended(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t fraction = bits & kDoubleFractionMask;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint32_t signAndExponent = static_cast<std::uint32_t>(bits >> 63) << 15;
    // Zero, including -0.0, keeps a zero mantissa and exponent, with only the sign bit possibly
    // set.
    std::uint64_t mantissa = 0;

    if (exponent == 0x7FF) {
        signAndExponent |= 0x7FFF;
        // Infinity keeps just the explicit integer bit. A NaN also sets the quiet bit and carries
        // its fraction in the bits below it.
        mantissa = std::uint64_t{1} << 63;
        if (fraction != 0) mantissa |= (std::uint64_t{1} << 62) | (fraction << 11);
    } else if (exponent != 0 || fraction != 0) {
        int unbiased = exponent - kDoubleBias;
        // The implicit 1 of a normal double becomes the extended's explicit integer bit at bit 63.
        mantissa = exponent != 0 ? ((std::uint64_t{1} << 52) | fraction) << 11 : fraction << 11;
        if (exponent == 0) {
            // A denormal double: normalise, the extended's wider exponent has room for it.
            unbiased = 1 - kDoubleBias;
            // For example, the smallest denormal has its only bit at 11: the shift is 52, unbiased
            // becomes -1074, and the stored exponent is 15309.
            const int shift = std::countl_zero(mantissa);
            mantissa <<= shift;
            unbiased -= shift;
        }
        signAndExponent |= static_cast<std::uint32_t>(unbiased + kExtendedBias);
    }

    ExtendedBytes out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::byte>(mantissa >> (8 * i));
    out[8] = static_cast<std::byte>(signAndExponent);
    out[9] = static_cast<std::byte>(signAndExponent >> 8);
    return out;
}

// Once the reader has failed, every read returns an empty span without moving the offset, so the
// first error message is the one kept.
std::span<const std::byte> BinaryReader::Take(std::size_t count, std::string_view what) {
    if (failed_) return {};
    // offset_ never passes data_.size(), so left cannot wrap.
    const std::size_t left = data_.size() - offset_;
    if (count > left) {
        failed_ = true;
        error_ = "truncated file: expected " + std::to_string(count) + " bytes for " +
                 std::string(what) + " at offset " + std::to_string(offset_) + ", only " +
                 std::to_string(left) + " left";
        return {};
    }
    auto bytes = data_.subspan(offset_, count);
    offset_ += count;
    return bytes;
}

std::int32_t BinaryReader::ReadInt32(std::string_view what) {
    // Reinterprets the bits as two's complement, so FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(ReadUInt32(what));
}

std::uint32_t BinaryReader::ReadUInt32(std::string_view what) {
    auto bytes = Take(4, what);
    // A failed read gives 0, which looks the same as a stored zero; only the reader's failure
    // state tells them apart.
    return bytes.empty() ? 0 : static_cast<std::uint32_t>(LoadLittleEndian(bytes));
}

std::uint8_t BinaryReader::ReadUInt8(std::string_view what) {
    auto bytes = Take(1, what);
    return bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
}

double BinaryReader::ReadDouble(std::string_view what) {
    auto bytes = Take(8, what);
    return bytes.empty() ? 0 : std::bit_cast<double>(LoadLittleEndian(bytes));
}

double BinaryReader::ReadExtended(std::string_view what) {
    auto bytes = Take(10, what);
    if (bytes.empty()) return 0;
    ExtendedBytes raw;
    // Take has already checked that there are 10 bytes, so the copy fills raw exactly.
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return ExtendedToDouble(raw);
}

std::vector<std::byte> BinaryReader::ReadBytes(std::size_t count, std::string_view what) {
    auto bytes = Take(count, what);
    // On failure the vector is empty rather than count bytes long.
    return {bytes.begin(), bytes.end()};
}

bool BinaryReader::ReadDoubles(std::span<double> out, std::string_view what) {
    // A span of doubles can never hold more than SIZE_MAX / 8 of them: no overflow here.
    auto bytes = Take(out.size() * 8, what);
    // A zero count succeeds without touching out. On failure, out is left unchanged.
    if (failed_) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = std::bit_cast<double>(LoadLittleEndian(bytes.subspan(8 * i, 8)));
    }
    return true;
}

bool BinaryReader::Skip(std::size_t count, std::string_view what) {
    // Moves past the bytes without reading them; a skip beyond the end fails just as a read would.
    Take(count, what);
    return !failed_;
}

// Writes the low byteCount bytes, least significant first, which is the order LoadLittleEndian
// reads back.
void BinaryWriter::WriteLittleEndian(std::uint64_t bits, int byteCount) {
    for (int i = 0; i < byteCount; ++i)
        bytes_.push_back(static_cast<std::byte>(bits >> (8 * i)));
}

void BinaryWriter::WriteInt32(std::int32_t value) {
    WriteLittleEndian(static_cast<std::uint32_t>(value), 4);
}

void BinaryWriter::WriteUInt32(std::uint32_t value) {
    WriteLittleEndian(value, 4);
}

void BinaryWriter::WriteUInt8(std::uint8_t value) {
    WriteLittleEndian(value, 1);
}

void BinaryWriter::WriteDouble(double value) {
    WriteLittleEndian(std::bit_cast<std::uint64_t>(value), 8);
}

void BinaryWriter::WriteExtended(double value) {
    const ExtendedBytes raw = DoubleToExtended(value);
    // Always appends 10 bytes, even for zero.
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
}

void BinaryWriter::WriteBytes(std::span<const std::byte> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

bool ReadBinaryFile(const std::filesystem::path& path, std::vector<std::byte>& out,
                    std::string& error, std::size_t maxBytes) {
    // Passes the size limit and the error text straight through to ReadWholeFile.
    return detail::ReadWholeFile(path, out, error, maxBytes);
}

} // namespace morvik
