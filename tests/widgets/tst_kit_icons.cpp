#include "widgets/kit_icons.h"

#include "shell/shell_fixture.h"

#include "netaccel/servers/server_selection_page.h"
#include "netaccel/servers/server_selection_widgets.h"
#include "shell/home/home_page.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace quillon;

namespace {

int opaquePixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

// The mean relative luminance of an image laid over a background, where the mask is solid.
double luminanceOver(const QImage &image, const QImage &mask, const QColor &background)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(background);
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    p.end();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) < 200)
                continue; // only the glyph's body, not its soft edge
            const QColor c = flat.pixelColor(x, y);
            sum += 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
            ++count;
        }
    }
    return count ? sum / count : -1;
}

// Every icon name the sources hand to the kit: the literals of the lines that name an icon.
QSet<QString> iconNamesOfTheSources(QStringList *where)
{
    const QString src = QDir::cleanPath(QStringLiteral(QUILLON_TEST_DATA "/../../../src"));
    // A line names an icon when it calls the kit or one of the small helpers that take an icon
    // name first (or keeps a table of them).
    static const QRegularExpression iconLine(QStringLiteral(
            "KitIcons::(icon|pixmap)\\(|setKitIcon\\(|iconLabel\\(|iconButton\\(|iconTile\\(|largeIcon\\(|"
            "sectionTitle\\(|addTile\\(|addSwitch\\(|settingRow\\(|hostRow\\(|Icons\\[\\] = |kTools|"
            "devices\\[\\] = |new ActionTile\\(|new TextField\\(\\w*.*, QStringLiteral|field\\(QStringLiteral"));
    static const QRegularExpression literal(QStringLiteral("\"([a-z][a-z0-9_]*)\""));
    // The translation helpers: the short ones, and those a source names after itself
    // (tabFixKey, allocationText).
    static const QRegularExpression translated(QStringLiteral("\\b(fix|fixKey|tr_|t|key|trKey|tr|\\w+Key|\\w+Text)\\($"));
    static const QRegularExpression keyish(QStringLiteral("^[a-z][a-z0-9_]*$"));
    QSet<QString> names;
    QDirIterator it(src, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("kit_icons.cpp")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int number = 0;
        bool continued = false;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++number;
            const bool names_ = iconLine.match(line).hasMatch() || continued;
            // A call that goes on to the next line names its icon there too.
            continued = iconLine.match(line).hasMatch() && line.count(QLatin1Char('(')) > line.count(QLatin1Char(')'));
            if (!names_)
                continue;
            // The translation keys on such lines have dots; what is left is an icon name.
            auto matches = literal.globalMatch(line);
            while (matches.hasNext()) {
                const QRegularExpressionMatch m = matches.next();
                const int end = m.capturedEnd(0);
                // A literal followed by "+" or "." is the start of a key being built, one after "+" or
                // handed to a translation helper is the rest of a key.
                if (end < line.size() && (line.at(end) == QLatin1Char('.') || line.mid(end, 3) == QLatin1String(" + ")))
                    continue;
                QString before = line.left(m.capturedStart(0));
                if (before.endsWith(QLatin1String("QStringLiteral(")))
                    before.chop(int(qstrlen("QStringLiteral(")));
                if (before.endsWith(QLatin1String("+ ")) || translated.match(before).hasMatch())
                    continue;
                if (keyish.match(m.captured(1)).hasMatch() && !names.contains(m.captured(1))) {
                    names.insert(m.captured(1));
                    where->append(QStringLiteral("%1:%2 %3").arg(path.section(QLatin1Char('/'), -2)).arg(number).arg(m.captured(1)));
                }
            }
        }
    }
    return names;
}

} // namespace

class TestKitIcons : public QObject {
    Q_OBJECT

private slots:
    void namedIconsAreGlyphsOfTheFont_data();
    void namedIconsAreGlyphsOfTheFont();
    void everyIconNameOfTheSourcesIsInTheFont();
    void everyIconNameAskedForOnTheScreensIsInTheFont();
    void unknownNamesGiveNoIcon();
    void disabledIconsAreDimmed_data();
    void disabledIconsAreDimmed();
    void iconsTakeTheirColour_data();
    void iconsTakeTheirColour();
    void checkedIconsTakeTheCheckedColour();
    void sizesFollowThePixelRatio();
    void theApplicationIconHasEverySize();
    void theApplicationIconIsMadeOnce();
};

void TestKitIcons::namedIconsAreGlyphsOfTheFont_data()
{
    QTest::addColumn<QString>("name");
    // The icons the screens name by meaning.
    for (const char *name : {"dashboard", "rule", "settings", "handyman", "download", "dns", "public", "filter_alt",
                             "router", "content_copy", "developer_mode", "speed", "vpn_lock", "play_circle",
                             "health_and_safety", "smart_toy", "auto_awesome", "lightbulb", "system_update"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestKitIcons::namedIconsAreGlyphsOfTheFont()
{
    QFETCH(QString, name);
    QVERIFY(!KitIcons::fontFamily().isEmpty());
    QVERIFY2(KitIcons::has(name), qPrintable(name));
    const QImage image = KitIcons::pixmap(name, Qt::black, 24).toImage();
    // A glyph covers a good part of its square, never all of it.
    const int covered = opaquePixels(image);
    QVERIFY2(covered > 24 * 24 / 10 && covered < 24 * 24, qPrintable(QString::number(covered)));
}

void TestKitIcons::everyIconNameOfTheSourcesIsInTheFont()
{
    QStringList where;
    const QSet<QString> names = iconNamesOfTheSources(&where);
    QVERIFY(names.size() > 20); // the scan found the sources
    QStringList unknown;
    for (const QString &line : where) {
        if (!KitIcons::has(line.section(QLatin1Char(' '), -1)))
            unknown << line;
    }
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QLatin1String("\n"))));
}

// Names built at run time (from tables, states, server kinds) escape the scan of the sources:
// a walk over the rail's pages and the server picker's tabs asks for them, and the kit keeps
// every name it had no glyph for.
void TestKitIcons::everyIconNameAskedForOnTheScreensIsInTheFont()
{
    const QStringList before = KitIcons::unknownNamesAskedFor();
    {
        ShellFixture shell;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *home = new HomePage(&window);
        layout->addWidget(home);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QToolButton *rail : home->findChildren<QToolButton *>()) {
            if (!rail->objectName().startsWith(QLatin1String("rail_")) || !rail->isVisible())
                continue;
            rail->click();
            QTest::qWait(150);
        }

        ServerSelectionState::Deps deps;
        const auto none = []() -> QCoro::Task<QList<ServerEntry>> { co_return QList<ServerEntry>{}; };
        deps.superServers = deps.advancedServers = deps.standardServers = deps.kivoraServers = none;
        deps.dynamicResidentialServers = deps.mobileServers = deps.staticResidentialServers = deps.ipv6OnlyServers = none;
        deps.serverDomain = [](QString, QString) -> QCoro::Task<QString> { co_return QString(); };
        deps.connect = [](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
            throw std::runtime_error("no network here");
            co_return std::unique_ptr<LatencyConnection>();
        };
        deps.now = deps.stopwatch = [] { return qint64(0); };
        deps.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        deps.residentialById = [](QString) { return std::optional<ServerEntry>(); };
        deps.deleteResidential = [](QString) {};
        deps.deleteResidentialCountry = [](QString) {};
        deps.countryName = [](QString code, QString) { return code; };
        deps.openUrl = [](const QUrl &) { return false; };
        ServerSelectionPage picker({}, std::nullopt, true, deps);
        picker.resize(1000, 760);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QTRY_VERIFY(!picker.state()->isLoading());
        for (int tab = 0; tab < picker.tabBar()->count(); ++tab) {
            picker.tabBar()->setCurrentIndex(tab);
            QTest::qWait(50);
        }
    }
    QStringList unknown = KitIcons::unknownNamesAskedFor();
    for (const QString &name : before)
        unknown.removeOne(name);
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QLatin1String(", "))));
}

void TestKitIcons::unknownNamesGiveNoIcon()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No icon named.*no_such_icon")));
    QVERIFY(!KitIcons::has(QStringLiteral("no_such_icon")));
    QVERIFY(KitIcons::icon(QStringLiteral("no_such_icon"), Qt::black).isNull());
    QCOMPARE(opaquePixels(KitIcons::pixmap(QStringLiteral("no_such_icon"), Qt::black).toImage()), 0);
}

void TestKitIcons::disabledIconsAreDimmed_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("background");
    QTest::newRow("dark theme") << QColor(0xe6, 0xe1, 0xe5) << QColor(0x1c, 0x1b, 0x1f);
    QTest::newRow("light theme") << QColor(0x1c, 0x1b, 0x1f) << QColor(0xff, 0xfb, 0xfe);
}

void TestKitIcons::disabledIconsAreDimmed()
{
    QFETCH(QColor, ink);
    QFETCH(QColor, background);
    const QIcon icon = KitIcons::icon(QStringLiteral("content_copy"), ink, 24);
    const QImage normal = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
    const double on = luminanceOver(normal, normal, background);
    const double off = luminanceOver(disabled, normal, background);
    const double base = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    // The disabled icon sits clearly nearer the background than the enabled one.
    QVERIFY2(std::abs(on - base) > 0.5, qPrintable(QString::number(on)));
    QVERIFY2(std::abs(off - base) < std::abs(on - base) * 0.5, qPrintable(QStringLiteral("%1 %2").arg(on).arg(off)));
}

void TestKitIcons::iconsTakeTheirColour_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::newRow("light ink for a dark theme") << QColor(0xff, 0xb4, 0xab);
    QTest::newRow("dark ink for a light theme") << QColor(0x9c, 0x40, 0x39);
}

void TestKitIcons::iconsTakeTheirColour()
{
    QFETCH(QColor, ink);
    const QImage image = KitIcons::pixmap(QStringLiteral("play_circle"), ink, 24).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 250)
                continue;
            QCOMPARE(c.rgb(), ink.rgb());
        }
    }
}

void TestKitIcons::checkedIconsTakeTheCheckedColour()
{
    const QColor ink(0x1c, 0x1b, 0x1f);
    const QColor checkedInk(0xff, 0xff, 0xff);
    const QIcon icon = KitIcons::icon(QStringLiteral("dashboard"), ink, 20, checkedInk);
    for (qreal dpr : {1.0, 2.0}) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active}) {
            const QImage off = icon.pixmap(QSize(20, 20), dpr, mode, QIcon::Off).toImage();
            const QImage on = icon.pixmap(QSize(20, 20), dpr, mode, QIcon::On).toImage();
            QVERIFY(opaquePixels(on) > 0);
            for (int y = 0; y < on.height(); ++y) {
                for (int x = 0; x < on.width(); ++x) {
                    if (on.pixelColor(x, y).alpha() >= 250)
                        QCOMPARE(on.pixelColor(x, y).rgb(), checkedInk.rgb());
                    if (off.pixelColor(x, y).alpha() >= 250)
                        QCOMPARE(off.pixelColor(x, y).rgb(), ink.rgb());
                }
            }
        }
    }
}

void TestKitIcons::sizesFollowThePixelRatio()
{
    const QPixmap pixmap = KitIcons::pixmap(QStringLiteral("dashboard"), Qt::black, 20, 1.5);
    QCOMPARE(pixmap.size(), QSize(30, 30));
    QCOMPARE(pixmap.devicePixelRatio(), 1.5);
    const QIcon icon = KitIcons::icon(QStringLiteral("dashboard"), Qt::black, 20);
    QCOMPARE(icon.pixmap(QSize(20, 20), 2.0).size(), QSize(40, 40));
    QCOMPARE(icon.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20));
}

void TestKitIcons::theApplicationIconHasEverySize()
{
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        const QImage image(QStringLiteral(":/assets/icons/Icon-mac-%1.png").arg(size));
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(opaquePixels(image) > size * size / 2);
    }
    QVERIFY(!QImage(KitIcons::kApplicationIconAsset).isNull());
    QCOMPARE(KitIcons::applicationPixmap(100, 2.0).size(), QSize(200, 200));
}

// The logo tiles ask for the icon on every paint: each size must be decoded once per
// process and handed out shared, not decoded into a new copy (and a new pixmap-cache entry)
// per call.
void TestKitIcons::theApplicationIconIsMadeOnce()
{
    const qint64 icon = KitIcons::applicationIcon().cacheKey();
    const qint64 tile = KitIcons::applicationPixmap(128, 1.0).cacheKey();
    const qint64 sharp = KitIcons::applicationPixmap(128, 2.0).cacheKey();
    const qint64 about = KitIcons::applicationPixmap(100, 1.0).cacheKey();
    QCOMPARE(QSet<qint64>({tile, sharp, about}).size(), 3);
    for (int i = 0; i < 300; ++i) {
        QCOMPARE(KitIcons::applicationIcon().cacheKey(), icon);
        QCOMPARE(KitIcons::applicationPixmap(128, 1.0).cacheKey(), tile);
        QCOMPARE(KitIcons::applicationPixmap(128, 2.0).cacheKey(), sharp);
        QCOMPARE(KitIcons::applicationPixmap(100, 1.0).cacheKey(), about);
    }
    QCOMPARE(KitIcons::applicationPixmap(128, 2.0).size(), QSize(256, 256));
    QCOMPARE(KitIcons::applicationPixmap(128, 2.0).devicePixelRatio(), 2.0);
}

QTEST_MAIN(TestKitIcons)
#include "tst_kit_icons.moc"
