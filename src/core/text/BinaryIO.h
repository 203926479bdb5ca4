#pragma once

// Little-endian binary files (potential arrays, trajectory files): 32-bit integers, 64-bit IEEE
// doubles and 80-bit x87 extended floats. Bytes are assembled explicitly, so the result is the
// same on any host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

using ExtendedBytes = std::array<std::byte, 10>;

// x87 extended (64-bit mantissa with explicit integer bit, 15-bit exponent biased by 16383, sign)
// to double, rounded to nearest-even where the value has more precision or less range than a
// double (extended values below the double range become signed zeros, above it infinities).
double ExtendedToDouble(const ExtendedBytes& bytes);
// Every double, denormals included, is exactly representable as an extended.
ExtendedBytes DoubleToExtended(double value);

// Reads values from a byte buffer it does not own. Every read checks the bytes left first: a read
// past the end returns 0 (empty for ReadBytes), consumes nothing and puts the reader into a failed
// state whose Error() names what was being read and where. Once failed, every later read returns
// 0 as well and the first error is kept, so a reader can read a whole header and check Failed()
// once.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::byte> data) : data_(data) {}

    std::int32_t ReadInt32(std::string_view what = "a 32-bit integer");
    std::uint32_t ReadUInt32(std::string_view what = "a 32-bit unsigned integer");
    std::uint8_t ReadUInt8(std::string_view what = "a byte");
    double ReadDouble(std::string_view what = "a double");
    double ReadExtended(std::string_view what = "an extended float");
    std::vector<std::byte> ReadBytes(std::size_t count, std::string_view what = "raw bytes");
    // Fills `out` with consecutive doubles; the whole size is checked before anything is read, so
    // on failure `out` is unchanged.
    bool ReadDoubles(std::span<double> out, std::string_view what = "doubles");
    bool Skip(std::size_t count, std::string_view what = "skipped bytes");

    std::size_t Remaining() const { return data_.size() - offset_; }
    std::size_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    // The next `count` bytes, or an empty span after recording the failure.
    std::span<const std::byte> Take(std::size_t count, std::string_view what);

    std::span<const std::byte> data_;
    std::size_t offset_ = 0;
    bool failed_ = false;
    std::string error_;
};

// Builds a little-endian byte image in memory; write it with WriteFileAtomically.
class BinaryWriter {
public:
    void WriteInt32(std::int32_t value);
    void WriteUInt32(std::uint32_t value);
    void WriteUInt8(std::uint8_t value);
    void WriteDouble(double value);
    void WriteExtended(double value);
    void WriteBytes(std::span<const std::byte> bytes);

    const std::vector<std::byte>& Bytes() const { return bytes_; }
    std::vector<std::byte> TakeBytes() { return std::move(bytes_); }

private:
    void WriteLittleEndian(std::uint64_t bits, int byteCount);

    std::vector<std::byte> bytes_;
};

// Reads a whole binary file, refusing files above `maxBytes` before allocating.
bool ReadBinaryFile(const std::filesystem::path& path, std::vector<std::byte>& out,
                    std::string& error, std::size_t maxBytes);

} // namespace morvik
