#include "widgets/kit_icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace quillon;

namespace {

// A set with one shape of its own; for any other name it leaves a heavy red pen and a brush
// behind before giving up, which must not reach the kit's drawing.
bool squareSet(QPainter &p, const QString &name)
{
    if (name == QLatin1String("square")) {
        p.drawRect(QRectF(6, 6, 12, 12));
        return true;
    }
    if (name == QLatin1String("add")) {
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(12, 12), 6, 6);
        return true;
    }
    p.setPen(QPen(Qt::red, 6));
    p.setBrush(Qt::red);
    return false;
}

bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

class TestKitIcons : public QObject {
    Q_OBJECT

private slots:
    void renderDrawsTheSetsOwnShapes();
    void unknownNamesAreTheKitsWithTheKitsPen_data();
    void unknownNamesAreTheKitsWithTheKitsPen();
    void sizesFollowThePixelRatio();
};

void TestKitIcons::renderDrawsTheSetsOwnShapes()
{
    const QColor blue(0x1e, 0x88, 0xe5);
    const QImage own = KitIcons::render(&squareSet, QStringLiteral("square"), blue, 24, 1.0).toImage();
    QVERIFY(!isBlank(own));
    QVERIFY(own != KitIcons::pixmap(QStringLiteral("square"), blue, 24, 1.0).toImage());
    // A set may draw a shared name its own way.
    QVERIFY(KitIcons::render(&squareSet, QStringLiteral("add"), blue, 24, 1.0).toImage()
            != KitIcons::pixmap(QStringLiteral("add"), blue, 24, 1.0).toImage());
}

void TestKitIcons::unknownNamesAreTheKitsWithTheKitsPen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kitKnowsIt");
    for (const char *name : {"delete", "edit", "paste", "check", "download", "help", "lightbulb", "health"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("nobody's") << QStringLiteral("no_such_icon") << false;
}

void TestKitIcons::unknownNamesAreTheKitsWithTheKitsPen()
{
    QFETCH(QString, name);
    QFETCH(bool, kitKnowsIt);
    const QColor blue(0x1e, 0x88, 0xe5);
    const QImage fallen = KitIcons::render(&squareSet, name, blue, 24, 2.0).toImage();
    QCOMPARE(fallen, KitIcons::pixmap(name, blue, 24, 2.0).toImage());
    QCOMPARE(isBlank(fallen), !kitKnowsIt);
}

void TestKitIcons::sizesFollowThePixelRatio()
{
    const QPixmap pixmap = KitIcons::render(&squareSet, QStringLiteral("square"), Qt::black, 20, 1.5);
    QCOMPARE(pixmap.size(), QSize(30, 30));
    QCOMPARE(pixmap.devicePixelRatio(), 1.5);

    const QIcon icon = KitIcons::renderIcon(&squareSet, QStringLiteral("square"), Qt::black, 20);
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active}) {
        QCOMPARE(icon.pixmap(QSize(20, 20), 1.0, mode).size(), QSize(20, 20));
        QCOMPARE(icon.pixmap(QSize(20, 20), 2.0, mode).size(), QSize(40, 40));
    }
}

QTEST_MAIN(TestKitIcons)
#include "tst_kit_icons.moc"
