// Scans made from printed pictures, as a scanner would give them back:
// on a white bed, scaled, turned, blurred, unevenly lit and noisy.
#pragma once

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace nozzletest {

struct ScanDistortion {
    const char* name;
    double scale = 1;       // scan pixels per print pixel
    double degrees = 0;
    double blur = 0;        // Gaussian sigma in scan pixels
    double noise = 0;       // grey levels, one sigma
    bool uneven = false;    // light falls off by a quarter across the bed
};

inline std::vector<float> Kernel(double sigma)
{
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& v : k)
        v = float(v / sum);
    return k;
}

inline QImage Blur(const QImage& in, double sigma)
{
    const std::vector<float> k = Kernel(sigma);
    const int r = int(k.size() / 2), w = in.width(), h = in.height();
    std::vector<float> tmp(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] * in.constScanLine(y)[std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * size_t(w) + size_t(x)] = s;
        }
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * size_t(w) + size_t(x)];
            out.scanLine(y)[x] = uint8_t(std::clamp(std::lround(s), 0L, 255L));
        }
    return out;
}

inline QImage Distort(const QImage& print, const ScanDistortion& d, unsigned seed = 7)
{
    const QImage source = print.convertToFormat(QImage::Format_RGB32);
    QTransform t;
    t.rotate(d.degrees);
    t.scale(d.scale, d.scale);
    const QRectF bounds = t.mapRect(QRectF(0, 0, source.width(), source.height()));
    const int margin = int(30 * d.scale);
    QImage bed(int(std::ceil(bounds.width())) + 2 * margin, int(std::ceil(bounds.height())) + 2 * margin,
               QImage::Format_RGB32);
    bed.fill(Qt::white);
    {
        QPainter painter(&bed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(margin - bounds.left(), margin - bounds.top());
        painter.setTransform(t, true);
        painter.drawImage(0, 0, source);
    }
    QImage grey = bed.convertToFormat(QImage::Format_Grayscale8);
    if (d.blur > 0)
        grey = Blur(grey, d.blur);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, d.noise > 0 ? d.noise : 1);
    for (int y = 0; y < grey.height(); ++y) {
        uint8_t* line = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            double v = line[x];
            if (d.uneven)
                v *= 1 - 0.25 * double(x + y) / double(grey.width() + grey.height());
            if (d.noise > 0)
                v += noise(random);
            line[x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return grey;
}

}  // namespace nozzletest
