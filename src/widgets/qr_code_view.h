#pragma once

#include <QImage>
#include <QString>
#include <QVector>
#include <QWidget>

namespace quillon {

// A QR code (libqrencode, error correction M) drawn as a crisp square: whole pixels per
// module, a quiet zone of four modules, always dark on white so phone cameras read it in
// either theme.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kQuietZone = 4;

    explicit QrCodeView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The modules per side, quiet zone excluded; 0 when the text could not be encoded.
    int moduleCount() const { return m_size; }

    // The code of a text with `modulePixels` pixels per module, quiet zone included; a null
    // image when the text cannot be encoded.
    static QImage render(const QString &text, int modulePixels);

    QSize sizeHint() const override { return {180, 180}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QVector<bool> m_modules; // row-major, m_size * m_size
    int m_size = 0;
};

} // namespace quillon
