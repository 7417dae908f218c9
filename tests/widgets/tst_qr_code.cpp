// The QR view's codes read back, with zbar, to exactly the text they were made from.

#include "fakes/qr_decode.h"
#include "widgets/qr_code_view.h"

#include <QTest>

using namespace quillon;

using testing::decodeQr;

class TestQrCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesToTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("address without port") << QStringLiteral("http://192.0.2.3");
        QTest::newRow("address with port") << QStringLiteral("http://192.0.2.20:8080");
        QTest::newRow("non-ASCII") << QStringLiteral("http://127.0.0.1:8080/照片/景色.txt");
        QTest::newRow("long") << QStringLiteral("http://127.0.0.1/") + QString(300, QLatin1Char('a'));
    }

    void decodesToTheText()
    {
        QFETCH(QString, text);
        const QImage image = QrCodeView::render(text, 4);
        QVERIFY(!image.isNull());
        QCOMPARE(decodeQr(image), text);
    }

    void squareWithQuietZoneDarkOnWhite()
    {
        const QImage image = QrCodeView::render(QStringLiteral("http://192.0.2.3"), 3);
        QCOMPARE(image.width(), image.height());
        QCOMPARE(image.width() % 3, 0);
        const int zone = QrCodeView::kQuietZone * 3;
        for (int i = 0; i < image.width(); ++i) {
            for (int d = 0; d < zone; ++d) {
                QCOMPARE(image.pixel(i, d), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(d, i), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(i, image.height() - 1 - d), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(image.width() - 1 - d, i), qRgb(255, 255, 255));
            }
        }
        // The finder pattern's corner module is dark: black, nothing in between.
        QCOMPARE(image.pixel(zone, zone), qRgb(0, 0, 0));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                QVERIFY(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
            }
        }
    }

    void viewDrawsItsCode()
    {
        QrCodeView view;
        view.resize(200, 200);
        QCOMPARE(view.moduleCount(), 0);
        view.setText(QStringLiteral("http://192.0.2.20:8080"));
        QVERIFY(view.moduleCount() >= 21);
        QCOMPARE(decodeQr(view.grab().toImage()), view.text());
        QVERIFY(QrCodeView::render(QString(), 4).isNull());
    }
};

QTEST_MAIN(TestQrCode)
#include "tst_qr_code.moc"
