#include "widgets/qr_code_view.h"

#include "widgets/qrencode_library.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillon {

namespace {

struct Modules {
    QVector<bool> dark;
    int size = 0;
};

Modules encode(const QString &text)
{
    Modules out;
    if (text.isEmpty())
        return out;
    QString error;
    const QrencodeLibrary *qrencode = QrencodeLibrary::load(&error);
    if (!qrencode) {
        qWarning().noquote() << error; // no code is drawn, as for a text that cannot be encoded
        return out;
    }
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        qrencode->encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), qrencode->free);
    if (!code)
        return out;
    out.size = code->width;
    out.dark.resize(out.size * out.size);
    for (int i = 0; i < out.size * out.size; ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

void paintModules(QPainter &painter, const QVector<bool> &dark, int size, QPoint origin, int modulePixels)
{
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (dark[y * size + x])
                painter.fillRect(origin.x() + x * modulePixels, origin.y() + y * modulePixels, modulePixels,
                                 modulePixels, Qt::black);
        }
    }
}

} // namespace

QrCodeView::QrCodeView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setMinimumSize(120, 120);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QrCodeView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Modules modules = encode(text);
    m_modules = std::move(modules.dark);
    m_size = modules.size;
    update();
}

QImage QrCodeView::render(const QString &text, int modulePixels)
{
    const Modules modules = encode(text);
    if (modules.size == 0 || modulePixels < 1)
        return {};
    const int side = (modules.size + 2 * kQuietZone) * modulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintModules(painter, modules.dark, modules.size, QPoint(kQuietZone, kQuietZone) * modulePixels, modulePixels);
    return image;
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    if (m_size == 0)
        return;
    QPainter painter(this);
    const int total = m_size + 2 * kQuietZone;
    // Whole device pixels per module keep the edges sharp; the white square is the code
    // with its quiet zone, centred in the widget.
    const qreal ratio = devicePixelRatioF();
    const int available = int(std::min(width(), height()) * ratio);
    const int modulePixels = std::max(1, available / total);
    const int side = modulePixels * total;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter inner(&image);
        paintModules(inner, m_modules, m_size, QPoint(kQuietZone, kQuietZone) * modulePixels, modulePixels);
    }
    image.setDevicePixelRatio(ratio);
    const QSizeF logical = QSizeF(side, side) / ratio;
    const QPointF topLeft((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0);
    painter.drawImage(QPointF(std::round(topLeft.x()), std::round(topLeft.y())), image);
}

} // namespace quillon
