#pragma once

#include <QImage>
#include <QString>

namespace quillon::testing {

// The text zbarimg reads from an image; "<error>" when it reads nothing, or a note when
// zbarimg is missing.
QString decodeQr(const QImage &image);

} // namespace quillon::testing
