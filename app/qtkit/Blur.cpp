#include "app/qtkit/Blur.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vvx::app {

namespace {

// One running-sum box pass of half-width r over `length` pixels `step` bytes apart, in place,
// all four channels at once, the picture treated as transparent beyond its edge.
void boxLine(std::uint8_t* data, int length, int step, int r, std::vector<std::uint8_t>& line) {
    line.assign(data, data + static_cast<std::ptrdiff_t>(length - 1) * step + 4);
    const std::uint32_t scale = 65536u / static_cast<std::uint32_t>(2 * r + 1);
    std::uint32_t sum[4] = {0, 0, 0, 0};
    const auto pixel = [&](int j) { return line.data() + static_cast<std::ptrdiff_t>(j) * step; };
    for (int j = 0; j <= r && j < length; ++j)
        for (int c = 0; c < 4; ++c)
            sum[c] += pixel(j)[c];
    for (int j = 0; j < length; ++j) {
        std::uint8_t* out = data + static_cast<std::ptrdiff_t>(j) * step;
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<std::uint8_t>((sum[c] * scale) >> 16);
        if (const int leaving = j - r; leaving >= 0)
            for (int c = 0; c < 4; ++c)
                sum[c] -= pixel(leaving)[c];
        if (const int entering = j + r + 1; entering < length)
            for (int c = 0; c < 4; ++c)
                sum[c] += pixel(entering)[c];
    }
}

QImage boxBlur(QImage image, int r) {
    const int w = image.width(), h = image.height();
    const auto stride = static_cast<int>(image.bytesPerLine());
    std::vector<std::uint8_t> line;
    std::uint8_t* bits = image.bits();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            boxLine(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 4, r, line);
        for (int x = 0; x < w; ++x)
            boxLine(bits + static_cast<std::ptrdiff_t>(x) * 4, h, stride, r, line);
    }
    return image;
}

} // namespace

QImage blurred(const QImage& image, double radius) {
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (src.isNull()) return src;
    // Wide blurs lose nothing at half size and cost a quarter.
    const bool halve = radius >= 8 && src.width() > 8 && src.height() > 8;
    if (halve) {
        src = src.scaled(src.width() / 2, src.height() / 2, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
        radius /= 2;
    }
    // Three passes of half-width r spread by a variance of r (r + 1); the radius is two sigmas.
    const double sigma = radius / 2;
    const int r = static_cast<int>(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5));
    if (r >= 1) src = boxBlur(std::move(src), r);
    if (halve)
        src = src.scaled(image.width(), image.height(), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    src.setDevicePixelRatio(image.devicePixelRatio());
    return src;
}

} // namespace vvx::app
