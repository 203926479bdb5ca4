#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvik {

// Colours are 0x00BBGGRR, as the model stores them.
using Colour = std::uint32_t;

inline constexpr Colour RGB(int r, int g, int b) {
    return static_cast<Colour>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int RedOf(Colour c) {
    return static_cast<int>(c & 0xFF);
}
inline constexpr int GreenOf(Colour c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
inline constexpr int BlueOf(Colour c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

inline constexpr Colour kWhite = 0xFFFFFF;
inline constexpr Colour kBlack = 0x000000;
inline constexpr Colour kButtonFace = 0xF0F0F0; // the screen's button-face grey

// A picture the model library renders and both front ends show or save.
class RgbImage {
public:
    RgbImage() = default;
    RgbImage(int width, int height, Colour fill = kButtonFace);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    Colour At(int x, int y) const { return pixels_[Index(x, y)]; }
    void Set(int x, int y, Colour c) {
        if (Inside(x, y)) pixels_[Index(x, y)] = c;
    }
    void Fill(Colour c) { pixels_.assign(pixels_.size(), c); }
    void Rectangle(int left, int top, int right, int bottom, Colour c); // outline, inclusive
    void FillRect(int left, int top, int right, int bottom, Colour c);
    void Line(int x0, int y0, int x1, int y1, Colour c);
    void Disc(int cx, int cy, int radius, Colour fill, Colour outline);
    const std::vector<Colour>& Pixels() const { return pixels_; }

    // Uncompressed 24-bit BMP and PNG; written through a temporary file and a rename.
    bool SaveBmp(const std::filesystem::path& path, std::string& error) const;
    bool SavePng(const std::filesystem::path& path, std::string& error) const;

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }
    int width_ = 0, height_ = 0;
    std::vector<Colour> pixels_;
};

} // namespace morvik
