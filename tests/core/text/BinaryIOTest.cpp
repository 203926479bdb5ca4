// Byte layouts are those of IEEE 754 binary64 and of the x87 80-bit extended format (sign bit,
// 15-bit exponent biased by 16383, 64-bit mantissa with explicit integer bit). Where the host's
// long double is that very format (x86), the hardware conversions serve as a second reference.

#include "core/text/BinaryIO.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

namespace morvik {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

// Builds a 10-byte extended value: the mantissa goes in bytes 0–7, least significant first, and
// sign plus exponent go in bytes 8–9, low byte first. Extended(0x3FFF, 1 << 63) is 1.0.
ExtendedBytes Extended(std::uint16_t signAndExponent, std::uint64_t mantissa) {
    ExtendedBytes raw{};
    for (int i = 0; i < 8; ++i)
        raw[i] = static_cast<std::byte>(mantissa >> (8 * i));
    raw[8] = static_cast<std::byte>(signAndExponent);
    raw[9] = static_cast<std::byte>(signAndExponent >> 8);
    return raw;
}

// This holds when long double has a 64-bit mantissa on a little-endian host. Only then does memcpy
// of a long double give the ExtendedBytes order, and the host comparison test is skipped
// otherwise.
constexpr bool kLongDoubleIsX87 =
    std::numeric_limits<long double>::digits == 64 && std::endian::native == std::endian::little;

TEST(BinaryIO, WritesLittleEndianLayouts) {
    // Bytes() returns everything written, in call order, with no padding: 4 + 4 + 1 + 8 + 3 * 10 +
    // 2 = 49 bytes.
    BinaryWriter writer;
    writer.WriteInt32(0x01020304);
    writer.WriteInt32(-2);
    writer.WriteUInt8(0xAB);
    writer.WriteDouble(1.0);
    writer.WriteExtended(1.0);
    writer.WriteExtended(-2.0);
    writer.WriteExtended(0.1);
    writer.WriteBytes(Bytes({7, 8}));
    const std::vector<std::byte> expected = Bytes({
        0x04, 0x03, 0x02, 0x01,                         // 0x01020304
        0xFE, 0xFF, 0xFF, 0xFF,                         // -2
        0xAB,                                           //
        0,    0,    0,    0,    0,    0,    0xF0, 0x3F, // 1.0 = 0x3FF0000000000000
        0,    0,    0,    0,    0,    0,    0,    0x80,
        0xFF, 0x3F, // 1.0: 3FFF 8000000000000000
        0,    0,    0,    0,    0,    0,    0,    0x80,
        0x00, 0xC0, // -2.0: C000 8000000000000000
        0,    0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
        0xFB, 0x3F, // double 0.1: 3FFB CCCCCCCCCCCCD000
        7,    8,
    });
    EXPECT_EQ(writer.Bytes(), expected);
}

// Covers signed zeros, denormals, the smallest normal, the largest finite value and infinities.
// Results are compared by bit pattern so that -0.0 and 0.0 are told apart, which == would not do.
// NaN is checked only with isnan.
TEST(BinaryIO, ReadsBackWhatWasWritten) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {
        0.0,   -0.0,     -1.0, 1e-310, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
        1e300, -123.456, inf,  -inf};
    BinaryWriter writer;
    writer.WriteInt32(INT_MIN);
    writer.WriteUInt32(0xFFFFFFFFu);
    writer.WriteUInt8(200);
    for (double v : values) {
        writer.WriteDouble(v);
        writer.WriteExtended(v);
    }
    writer.WriteExtended(std::nan(""));
    writer.WriteBytes(Bytes({1, 2, 3}));

    BinaryReader reader(writer.Bytes());
    EXPECT_EQ(reader.ReadInt32(), INT_MIN);
    EXPECT_EQ(reader.ReadUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(reader.ReadUInt8(), 200);
    for (double v : values) {
        const double asDouble = reader.ReadDouble();
        const double asExtended = reader.ReadExtended();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(asDouble), std::bit_cast<std::uint64_t>(v)) << v;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(asExtended), std::bit_cast<std::uint64_t>(v)) << v;
    }
    EXPECT_TRUE(std::isnan(reader.ReadExtended()));
    EXPECT_EQ(reader.ReadBytes(3), Bytes({1, 2, 3}));
    // Zero remaining with no failure shows that the reads consumed exactly the bytes written.
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_FALSE(reader.Failed());
}

// The mantissa's bit 63 is the explicit integer bit and bits 62..11 are the 52 bits a double
// keeps, so bit 10 weighs 2^-53. In 1 + 2^-53 that bit alone is set, an exact tie, and the kept
// bit 11 is 0, so the result stays 1.0.
TEST(BinaryIO, ExtendedOutsideDoubleRangeOrPrecisionRoundsToNearestEven) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t one = std::uint64_t{1} << 63;
    struct Case {
        ExtendedBytes raw;
        double value;
    };
    const std::vector<Case> cases = {
        {Extended(0x7FFE, one), inf},                             // 2^16383
        {Extended(0xFFFE, one), -inf},                            //
        {Extended(0x0001, one), 0.0},                             // 2^-16382
        {Extended(0x0000, 1), 0.0},                               // smallest extended denormal
        {Extended(0x3FFF, one | (1u << 10)), 1.0},                // 1 + 2^-53: a tie, stays even
        {Extended(0x3FFF, one | (3u << 10)), 1.0 + 0x1p-51},      // 1 + 3 * 2^-53: a tie, rounds up
        {Extended(0x3FFF, one | (1u << 10) | 1u), 1.0 + 0x1p-52}, // just above the tie
        {Extended(0x3FFF, ~std::uint64_t{0}), 2.0},               // carries into the exponent
        {Extended(0x43FE, ~std::uint64_t{0}), inf},               // rounds above the largest double
        {Extended(16383 - 1074, one), 0x1p-1074},                 // the smallest denormal double
        {Extended(16383 - 1075, one), 0.0},            // half of it: a tie, rounds to even zero
        {Extended(16383 - 1075, one | 1u), 0x1p-1074}, // just above the tie
        {Extended(16383 - 1023, one | (1u << 12)), 0x1p-1023 + 0x1p-1074}, // denormal, exact
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double value = ExtendedToDouble(cases[i].raw);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(cases[i].value))
            << "case " << i << ": " << value;
    }
    // -2^-16382 underflows to zero but keeps its sign, giving -0.0.
    EXPECT_TRUE(std::signbit(ExtendedToDouble(Extended(0x8001, one))));
}

TEST(BinaryIO, ExtendedConversionsAgreeWithHostLongDouble) {
    if constexpr (!kLongDoubleIsX87) {
        GTEST_SKIP() << "long double is not the x87 extended format on this host";
    } else {
        // The fixed seed 7 makes any failure repeat. Odd i draws exponents from 0x3C00 - 70 =
        // 15290 upward by up to 2200. Relative to the bias 16383, that runs from 2^-1093, below
        // the smallest double denormal, to 2^1106, above overflow. Two of every three draws set
        // the integer bit.
        std::mt19937_64 random(7);
        for (int i = 0; i < 100000; ++i) {
            // Any double, then any extended near the double range and far outside it.
            const double value = std::bit_cast<double>(random());
            if (!std::isnan(value)) {
                const long double wide = value;
                ExtendedBytes expected;
                std::memcpy(expected.data(), &wide, expected.size());
                EXPECT_EQ(DoubleToExtended(value), expected) << value;
            }
            const auto exponent = static_cast<std::uint16_t>(
                (random() % 2 ? 0x8000 : 0) +
                (i % 2 ? 0x3C00 - 70 + random() % 2200 : random() % 0x7FFF));
            const ExtendedBytes raw =
                Extended(exponent, random() | (i % 3 ? std::uint64_t{1} << 63 : 0));
            if ((static_cast<unsigned>(exponent) & 0x7FFF) != 0 &&
                (static_cast<std::uint8_t>(raw[7]) & 0x80) == 0) {
                continue; // unnormals: the hardware refuses them as invalid operands
            }
            // wide is zeroed before copying ten bytes into it, so any further storage of the long
            // double holds defined values.
            long double wide = 0;
            std::memcpy(&wide, raw.data(), raw.size());
            const double expected = static_cast<double>(wide);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ExtendedToDouble(raw)),
                      std::bit_cast<std::uint64_t>(expected))
                << std::hex << exponent;
        }
    }
}

// ReadInt32 consumes 4 bytes. ReadDouble then needs 8 with only 2 left, so it fails, returns 0 and
// leaves the offset at 4. The label passed to each read names the field in the error text.
TEST(BinaryIO, TruncatedReadsFailWithPositionAndKeepFailing) {
    const std::vector<std::byte> data = Bytes({1, 0, 0, 0, 9, 9});
    BinaryReader reader(data);
    EXPECT_EQ(reader.ReadInt32("the grid count"), 1);
    EXPECT_EQ(reader.ReadDouble("the grid spacing"), 0.0);
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.Error(),
              "truncated file: expected 8 bytes for the grid spacing at offset 4, only 2 left");
    // Two bytes are there, but a failed reader reads nothing more and keeps the first error.
    EXPECT_EQ(reader.ReadUInt8(), 0);
    EXPECT_EQ(reader.Offset(), 4u);
    EXPECT_NE(reader.Error().find("grid spacing"), std::string::npos);
}

TEST(BinaryIO, OversizedCountsFailBeforeAllocating) {
    // These are nine bytes, 1 through 9, for the four oversize cases below.
    const std::vector<std::byte> data = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
    {
        BinaryReader reader(data);
        // A count of SIZE_MAX must fail by the length check and give an empty result.
        EXPECT_TRUE(reader.ReadBytes(std::numeric_limits<std::size_t>::max()).empty());
        EXPECT_TRUE(reader.Failed());
    }
    {
        BinaryReader reader(data);
        std::vector<double> out(2, -1.0);
        // Two doubles need 16 bytes but only 9 exist, so out keeps its -1.0 values.
        EXPECT_FALSE(reader.ReadDoubles(out, "potentials"));
        EXPECT_EQ(out, std::vector<double>(2, -1.0));
        EXPECT_EQ(reader.Error(),
                  "truncated file: expected 16 bytes for potentials at offset 0, only 9 left");
    }
    {
        BinaryReader reader(data);
        // Skipping 10 of 9 bytes fails, and the reader stays failed: the next read returns 0.
        EXPECT_FALSE(reader.Skip(10));
        EXPECT_EQ(reader.ReadExtended(), 0.0);
    }
    {
        BinaryReader reader(data);
        EXPECT_TRUE(reader.Skip(5));
        EXPECT_EQ(reader.Remaining(), 4u);
        // After skipping 5, the bytes 6, 7, 8, 9 read back little-endian as 0x09080706.
        EXPECT_EQ(reader.ReadUInt32(), 0x09080706u);
    }
}

TEST(BinaryIO, ReadsDoubleArrays) {
    BinaryWriter writer;
    for (double v : {1.5, -2.25, 1e-300})
        writer.WriteDouble(v);
    BinaryReader reader(writer.Bytes());
    std::vector<double> out(3);
    // The size of out sets how many doubles are read: 3 here, 24 bytes.
    ASSERT_TRUE(reader.ReadDoubles(out));
    EXPECT_EQ(out, (std::vector<double>{1.5, -2.25, 1e-300}));
}

TEST(BinaryIO, ReadsWholeFilesUpToTheLimit) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("morvik_binary_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The temporary ofstream closes at the end of the statement, so the four bytes are on disk
    // before ReadBinaryFile runs.
    std::ofstream(path, std::ios::binary) << "abcd";
    std::vector<std::byte> out = Bytes({42});
    std::string error;
    // With a limit of 3 the read is refused and out keeps {42}. A limit of 4 is accepted, so a
    // file exactly at the limit passes.
    EXPECT_FALSE(ReadBinaryFile(path, out, error, 3));
    EXPECT_EQ(out, Bytes({42}));
    EXPECT_NE(error.find("limit of 3 bytes"), std::string::npos) << error;
    EXPECT_TRUE(ReadBinaryFile(path, out, error, 4));
    EXPECT_EQ(out, Bytes({'a', 'b', 'c', 'd'}));
    std::filesystem::remove(path);
}

} // namespace
} // namespace morvik
