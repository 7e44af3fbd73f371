#pragma once

#include <QImage>

namespace kv {

// A Gaussian blur of `image` with the given sigma, approximated by three box blurs per direction (within a few
// percent of the true kernel). Edges repeat their outermost pixels. The result is premultiplied ARGB32.
QImage gaussianBlurred(const QImage& image, double sigma);

}  // namespace kv
