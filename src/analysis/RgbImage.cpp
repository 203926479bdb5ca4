/*
 * Draws into a plain width × height array of colours and writes it as a 24-bit BMP or as a PNG.
 * Drawing calls clip through Set or through their own bounds, so any coordinates are accepted.
 * Both savers build the whole file in memory with small little- and big-endian writers. The PNG
 * path adds its own CRC, Adler checksum and stored deflate blocks, so no image or compression
 * library is needed.
 */
#include "analysis/RgbImage.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/text/SafeFile.h"

namespace morvik {

// Negative sizes become 0, giving an empty image.
RgbImage::RgbImage(int width, int height, Colour fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill) {}

// Each corner is drawn by two lines; the bounds are inclusive.
void RgbImage::Rectangle(int left, int top, int right, int bottom, Colour c) {
    Line(left, top, right, top, c);
    Line(right, top, right, bottom, c);
    Line(right, bottom, left, bottom, c);
    Line(left, bottom, left, top, c);
}

void RgbImage::FillRect(int left, int top, int right, int bottom, Colour c) {
    for (int y = std::max(top, 0); y <= std::min(bottom, height_ - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, width_ - 1); ++x)
            pixels_[Index(x, y)] = c;
}

void RgbImage::Line(int x0, int y0, int x1, int y1, Colour c) {
    // Bresenham; clipped pixel by pixel, so lines far outside cost their length only.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // The guard stops after 65536 pixels. Tracing (0,0) to (3,1): err starts at 2 and the pixels
    // set are (0,0), (1,0), (2,1), (3,1).
    for (int guard = 0; guard < 1 << 16; ++guard) {
        Set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void RgbImage::Disc(int cx, int cy, int radius, Colour fill, Colour outline) {
    // Points with d ≤ r² + r are drawn, and those with d ≥ r² − r take the outline colour. For
    // radius 2 the centre and its four neighbours are filled and sixteen pixels are outlined;
    // radius 0 gives one outline pixel.
    const int r2 = radius * radius;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x) {
            const int d = x * x + y * y;
            if (d > r2 + radius) continue;
            Set(cx + x, cy + y, d >= r2 - radius ? outline : fill);
        }
}

namespace {

void Put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put32Big(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The table is built once on first use; the checksum covers data from `from` to the end.
std::uint32_t Crc32(const std::string& data, std::size_t from) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < data.size(); ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The length counts the body only, while the CRC covers type and body, hence `start` is taken
// after the length.
void Chunk(std::string& png, const char* type, const std::string& body) {
    Put32Big(png, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = png.size();
    png += type;
    png += body;
    Put32Big(png, Crc32(png, start));
}

} // namespace

bool RgbImage::SaveBmp(const std::filesystem::path& path, std::string& error) const {
    // Rows pad to four bytes: width 5 needs 15 bytes, stored as 16.
    const int rowBytes = (3 * width_ + 3) & ~3;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(rowBytes) * height_;
    std::string out;
    out.reserve(54 + dataSize);
    out += "BM";
    Put32(out, 54 + dataSize);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width_));
    Put32(out, static_cast<std::uint32_t>(height_));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, dataSize);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // Rows are written bottom row first, each pixel as blue, green, red.
    for (int y = height_ - 1; y >= 0; --y) {
        int written = 0;
        for (int x = 0; x < width_; ++x, written += 3) {
            const Colour c = At(x, y);
            out += static_cast<char>(BlueOf(c));
            out += static_cast<char>(GreenOf(c));
            out += static_cast<char>(RedOf(c));
        }
        for (; written < rowBytes; ++written)
            out += '\0';
    }
    return WriteFileAtomically(path, out, error);
}

bool RgbImage::SavePng(const std::filesystem::path& path, std::string& error) const {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Put32Big(ihdr, static_cast<std::uint32_t>(width_));
    Put32Big(ihdr, static_cast<std::uint32_t>(height_));
    ihdr += '\x08'; // 8 bits per channel
    ihdr += '\x02'; // RGB
    ihdr += std::string(3, '\0');
    Chunk(png, "IHDR", ihdr);
    // The raw scanlines (filter byte 0 each) in stored deflate blocks: no compression library.
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height_) * (1 + 3 * static_cast<std::size_t>(width_)));
    for (int y = 0; y < height_; ++y) {
        raw += '\0';
        for (int x = 0; x < width_; ++x) {
            const Colour c = At(x, y);
            raw += static_cast<char>(RedOf(c));
            raw += static_cast<char>(GreenOf(c));
            raw += static_cast<char>(BlueOf(c));
        }
    }
    std::string z = "\x78\x01";
    // The Adler-32 of the raw scanlines, modulo 65521, goes big-endian after the blocks.
    std::uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t pos = 0;
    // Blocks carry at most 65535 bytes, each with its final-block flag, its length and the
    // length's complement; the do loop writes one empty block even for a 0 × 0 image.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z += static_cast<char>(pos + n == raw.size() ? 1 : 0);
        Put16(z, static_cast<unsigned>(n));
        Put16(z, static_cast<unsigned>(~n & 0xFFFF));
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    Put32Big(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return WriteFileAtomically(path, png, error);
}

} // namespace morvik
