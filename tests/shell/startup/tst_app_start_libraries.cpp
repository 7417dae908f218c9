// The shared libraries the app's executable has the dynamic loader map before main(). Each
// costs the start time, so those the first screen does not use are opened when first needed.
// ldd only traces the loader: the app itself does not run.

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// The file names ldd lists for `program`, e.g. "libQt6Core.so.6".
QStringList startLibraries(const QString &program, QString *failure)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(30000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0) {
        *failure = QStringLiteral("ldd failed: ") + QString::fromLocal8Bit(ldd.readAllStandardError())
                   + ldd.errorString();
        return {};
    }
    QStringList names;
    const QList<QByteArray> lines = ldd.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray path = line.trimmed().split(' ').value(0);
        if (!path.isEmpty())
            names.append(QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1)));
    }
    return names;
}

} // namespace

class TestAppStartLibraries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void notLoadedAtStart_data();
    void notLoadedAtStart();

private:
    QStringList m_loaded;
};

void TestAppStartLibraries::initTestCase()
{
    QString failure;
    m_loaded = startLibraries(QStringLiteral(QUILLON_APP), &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The list is read right: the app does load Qt at start.
    QVERIFY2(m_loaded.filter(QRegularExpression(QStringLiteral("^libQt6Core\\.so"))).size() == 1,
             qPrintable(m_loaded.join(QLatin1Char(' '))));
}

void TestAppStartLibraries::notLoadedAtStart_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("OpenSSL's crypto") << QStringLiteral("libcrypto");
    QTest::newRow("cmark-gfm") << QStringLiteral("libcmark-gfm");
    QTest::newRow("cmark-gfm extensions") << QStringLiteral("libcmark-gfm-extensions");
    QTest::newRow("qrencode") << QStringLiteral("libqrencode");
    QTest::newRow("browser engine") << QStringLiteral("libQt6WebEngineCore");
    QTest::newRow("Qt Sql") << QStringLiteral("libQt6Sql");
    QTest::newRow("QuaZip") << QStringLiteral("libquazip1-qt6");
    QTest::newRow("Qt 5 compatibility, QuaZip's") << QStringLiteral("libQt6Core5Compat");
    QTest::newRow("bzip2, QuaZip's") << QStringLiteral("libbz2");
}

void TestAppStartLibraries::notLoadedAtStart()
{
    QFETCH(QString, library);
    const QStringList found = m_loaded.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(library)
                                                                 + QStringLiteral("\\.so")));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestAppStartLibraries)
#include "tst_app_start_libraries.moc"
