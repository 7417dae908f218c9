#include "core/appearance/app_translations.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/platform/thread_warnings.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>
#include <atomic>
#include <thread>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon;

namespace {

// A folder of locale files for one test, with the controller pointed at it.
class LocaleFolder {
public:
    LocaleFolder() { TranslationController::setLocaleDirectory(m_dir.path()); }
    ~LocaleFolder()
    {
        TranslationController::setLocaleDirectory(QString());
        TranslationController::setDeviceLocaleOverride(std::nullopt);
    }
    void write(const QString &code, const QByteArray &json)
    {
        QFile file(m_dir.filePath(code + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

const QByteArray kEnglish = R"({"home": {"title": "Home", "hello": "Hello @name, @names"}, "only_en": "English only"})";
const QByteArray kChinese = R"({"home": {"title": "主页"}})";
const QByteArray kFrench = R"({"home": {"title": "Accueil"}})";

// The child: the read-ahead as main() starts it, before the application object, while its
// thread is still at work: in `dir`, en_US.json is a file and fr_FR.json a pipe that this
// thread writes only once the application object exists. Qt takes the thread of the first
// QObject for its main thread: the application object must find itself on it.
int readAheadBesideTheApplication(int argc, char **argv, const char *dir)
{
    TranslationController::setLocaleDirectory(QString::fromLocal8Bit(dir));
    TranslationController::setDeviceLocaleOverride(std::pair{QStringLiteral("fr"), QStringLiteral("FR")});
    const std::string french = std::string(dir) + "/fr_FR.json";
    int pipe = -1;
    {
        const std::jthread reading = TranslationController::readAheadInBackground();
        // Opens once the reading thread has opened its end: en_US is read by then.
        pipe = ::open(french.c_str(), O_WRONLY);
        if (pipe < 0)
            return 2;
        QCoreApplication app(argc, argv);
        const bool mainThread = ThreadWarnings::isQtsMainThread();
        const char text[] = R"({"home": {"title": "Accueil"}})";
        if (::write(pipe, text, sizeof text - 1) != qint64(sizeof text - 1))
            return 2;
        ::close(pipe);
        if (!mainThread) {
            std::printf("the application object is not on Qt's main thread\n");
            return 1;
        }
    }
    std::printf("read ahead\n");
    return 0;
}

} // namespace

class TestTranslationController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flattenMap();
    void firstLanguage_data();
    void firstLanguage();
    void lookupFallsBackToEnglishThenKey();
    void namedParameters();
    void changeLocale();
    void textsReadAheadAreUsedOnce();
    void readAheadBeforeTheApplicationLeavesQtsMainThreadAlone();
    void changeLocaleFailureChangesNothing_data();
    void changeLocaleFailureChangesNothing();
    void bundledLocaleFiles();
    void qtsOwnTextsFollowTheLanguage();
    void otherThreadsTranslateWhileTheLanguageSwitches();
};

void TestTranslationController::flattenMap()
{
    const auto doc = QJsonDocument::fromJson(
            R"({"home": {"title": "T", "deep": {"x": "D"}}, "n": 3, "f": 1.5, "b": true, "x": null, "l": [1, "a"]})");
    TranslationController::Map map;
    TranslationController::_flattenMap(QString(), doc.object(), map);
    QCOMPARE(map.value(QStringLiteral("home.title")), QStringLiteral("T"));
    QCOMPARE(map.value(QStringLiteral("home.deep.x")), QStringLiteral("D"));
    QCOMPARE(map.value(QStringLiteral("n")), QStringLiteral("3"));
    QCOMPARE(map.value(QStringLiteral("f")), QStringLiteral("1.5"));
    QCOMPARE(map.value(QStringLiteral("b")), QStringLiteral("true"));
    QCOMPARE(map.value(QStringLiteral("l")), QStringLiteral(R"([1,"a"])"));
    QVERIFY(!map.contains(QStringLiteral("x")));
    QVERIFY(!map.contains(QStringLiteral("home")));
    QCOMPARE(map.size(), 6);
}

void TestTranslationController::firstLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("deviceLanguage");
    QTest::addColumn<QString>("deviceCountry");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<bool>("readAhead");

    for (const bool readAhead : {false, true}) {
        const char *how = readAhead ? ", texts read ahead" : "";
        QTest::addRow("device fr_FR with a file%s", how) << QString() << "fr" << "FR" << "fr_FR" << "Accueil" << readAhead;
        QTest::addRow("device without country%s", how) << QString() << "de" << QString() << "en_US" << "Home" << readAhead;
        QTest::addRow("device locale without file%s", how) << QString() << "ko" << "KR" << "en_US" << "Home" << readAhead;
        QTest::addRow("stored code wins%s", how) << "zh_CN" << "fr" << "FR" << "zh_CN" << "主页" << readAhead;
        QTest::addRow("stored code without file%s", how) << "it_IT" << "fr" << "FR" << "it_IT" << "Home" << readAhead;
        QTest::addRow("stored code that is a path%s", how) << "../../x_y" << "fr" << "FR" << "../../x_y" << "Home" << readAhead;
    }
}

void TestTranslationController::firstLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, deviceLanguage);
    QFETCH(QString, deviceCountry);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedTitle);
    QFETCH(bool, readAhead);

    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    folder.write(QStringLiteral("zh_CN"), kChinese);
    folder.write(QStringLiteral("fr_FR"), kFrench);
    if (!stored.isEmpty()) {
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), stored);
    }
    TranslationController::setDeviceLocaleOverride(std::pair{deviceLanguage, deviceCountry});
    // Still running while the controller starts, as at the application's start.
    const std::jthread reading = readAhead ? TranslationController::readAheadInBackground() : std::jthread();

    TranslationController controller;
    controller.initTranslations();
    QCOMPARE(controller.currentCode(), expectedCode);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString()), expectedCode);
    QCOMPARE(controller.text(QStringLiteral("home.title")), expectedTitle);
}

void TestTranslationController::textsReadAheadAreUsedOnce()
{
    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), R"({"home": {"title": "Home"}})");
    TranslationController::setDeviceLocaleOverride(std::pair{QStringLiteral("en"), QStringLiteral("US")});
    TranslationController::readAheadInBackground().join();
    folder.write(QStringLiteral("en_US"), R"({"home": {"title": "Home again"}})");

    // The first controller gets the texts parsed ahead; a later one reads the file again.
    TranslationController first;
    first.initTranslations();
    QCOMPARE(first.text(QStringLiteral("home.title")), QStringLiteral("Home"));
    TranslationController second;
    second.initTranslations();
    QCOMPARE(second.text(QStringLiteral("home.title")), QStringLiteral("Home again"));

    // Texts read ahead from another folder are not used.
    TranslationController::readAheadInBackground().join();
    LocaleFolder other;
    other.write(QStringLiteral("en_US"), R"({"home": {"title": "Elsewhere"}})");
    TranslationController third;
    third.initTranslations();
    QCOMPARE(third.text(QStringLiteral("home.title")), QStringLiteral("Elsewhere"));
}

void TestTranslationController::readAheadBeforeTheApplicationLeavesQtsMainThreadAlone()
{
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    QVERIFY(::mkfifo(QFile::encodeName(folder.path() + QStringLiteral("/fr_FR.json")).constData(), 0600) == 0);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-ahead-beside-the-application"), folder.path()});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY2(!out.contains("main() thread"), out.constData());
    QVERIFY2(out.contains("read ahead"), out.constData());
}

void TestTranslationController::lookupFallsBackToEnglishThenKey()
{
    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    folder.write(QStringLiteral("zh_CN"), kChinese);
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("zh_CN"));

    TranslationController controller;
    controller.initTranslations();
    QCOMPARE(controller.text(QStringLiteral("home.title")), QStringLiteral("主页"));
    QCOMPARE(controller.text(QStringLiteral("only_en")), QStringLiteral("English only"));
    QCOMPARE(controller.text(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    // Still so after a change of language.
    QVERIFY(controller.changeLocale(QStringLiteral("zh_CN")));
    QCOMPARE(controller.text(QStringLiteral("only_en")), QStringLiteral("English only"));

    // Without a registered controller the screens see the key.
    ServiceLocator::clear();
    QCOMPARE(trKey(QStringLiteral("home.title")), QStringLiteral("home.title"));
    QVERIFY(AppTranslations::keys().isEmpty());
    ServiceLocator::put(&controller);
    QCOMPARE(trKey(QStringLiteral("home.title")), QStringLiteral("主页"));
    QCOMPARE(AppTranslations::keys().value(QStringLiteral("zh_CN")).value(QStringLiteral("home.title")),
            QStringLiteral("主页"));
    ServiceLocator::clear();
}

void TestTranslationController::namedParameters()
{
    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    TranslationController controller;
    controller.initTranslations();
    const QVariantMap params{{QStringLiteral("name"), QStringLiteral("Ada")}, {QStringLiteral("names"), 3}};
    QCOMPARE(controller.text(QStringLiteral("home.hello"), params), QStringLiteral("Hello Ada, 3"));
    // A missing key still gets its parameters.
    QCOMPARE(controller.text(QStringLiteral("x @name"), params), QStringLiteral("x Ada"));
}

void TestTranslationController::changeLocale()
{
    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    folder.write(QStringLiteral("zh_CN"), kChinese);
    folder.write(QStringLiteral("fr_FR"), kFrench);
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("fr_FR"));
    TranslationController controller;
    controller.initTranslations();
    QSignalSpy spy(&controller, &TranslationController::currentCodeChanged);

    QVERIFY(controller.changeLocale(QStringLiteral("zh_CN")));
    QCOMPARE(controller.currentCode(), QStringLiteral("zh_CN"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("zh_CN"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString()), QStringLiteral("zh_CN"));
    QCOMPARE(controller.text(QStringLiteral("home.title")), QStringLiteral("主页"));
    QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
    // The previous language is dropped.
    QVERIFY(!controller.translations().contains(QStringLiteral("fr_FR")));
}

void TestTranslationController::changeLocaleFailureChangesNothing_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("no file") << "ja_JP";
    QTest::newRow("malformed file") << "es_ES";
    QTest::newRow("not an object") << "pt_BR";
    QTest::newRow("path outside the folder") << "../locales_x";
}

void TestTranslationController::changeLocaleFailureChangesNothing()
{
    QFETCH(QString, code);
    testing::ScopedSettings settings;
    LocaleFolder folder;
    folder.write(QStringLiteral("en_US"), kEnglish);
    folder.write(QStringLiteral("fr_FR"), kFrench);
    folder.write(QStringLiteral("es_ES"), R"({"home": )");
    folder.write(QStringLiteral("pt_BR"), R"(["a"])");
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("fr_FR"));
    TranslationController controller;
    controller.initTranslations();

    testing::LogCapture log;
    QVERIFY(!controller.changeLocale(code));
    QCOMPARE(controller.currentCode(), QStringLiteral("fr_FR"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString()), QStringLiteral("fr_FR"));
    QCOMPARE(controller.text(QStringLiteral("home.title")), QStringLiteral("Accueil"));
    QVERIFY(log.contains(QStringLiteral("Error loading locale file ") + code + QStringLiteral(": ")));
}

void TestTranslationController::bundledLocaleFiles()
{
    // The files shipped with the application: ten languages, each a valid object; English
    // and Simplified Chinese have every key, the others no key English lacks.
    const QStringList codes{"en_US", "zh_CN", "zh_TW", "de_DE", "ja_JP", "es_ES", "fr_FR", "pt_BR", "it_IT", "ko_KR"};
    testing::ScopedSettings settings;
    TranslationController::setLocaleDirectory(QString());
    QHash<QString, TranslationController::Map> maps;
    for (const QString &code : codes) {
        TranslationController controller;
        QVERIFY2(controller.changeLocale(code), qPrintable(code));
        maps.insert(code, controller.translations().value(code));
        QVERIFY(!maps.value(code).isEmpty());
    }
    const auto english = maps.value(QStringLiteral("en_US"));
    const auto englishKeys = QSet<QString>(english.keyBegin(), english.keyEnd());
    const auto chinese = maps.value(QStringLiteral("zh_CN"));
    QCOMPARE(QSet<QString>(chinese.keyBegin(), chinese.keyEnd()), englishKeys);
    for (const QString &code : codes) {
        const auto map = maps.value(code);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QVERIFY2(englishKeys.contains(it.key()), qPrintable(code + QStringLiteral(": ") + it.key()));
            QVERIFY2(!it.value().trimmed().isEmpty(), qPrintable(code + QStringLiteral(": ") + it.key()));
        }
    }
}

// Qt's own texts (the file chooser's buttons, a message box's) come in the chosen language,
// and switch with it, as the application's own texts do.
void TestTranslationController::qtsOwnTextsFollowTheLanguage()
{
    testing::ScopedSettings settings;
    TranslationController::setLocaleDirectory(QString());
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("fr_FR"));
    const auto open = [] { return QCoreApplication::translate("QFileDialog", "&Open"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    {
        TranslationController controller;
        controller.initTranslations();
        QCOMPARE(open(), QStringLiteral("&Ouvrir"));
        QCOMPARE(cancel(), QStringLiteral("Annuler"));
        QVERIFY(controller.changeLocale(QStringLiteral("de_DE")));
        QCOMPARE(open(), QStringLiteral("&Öffnen"));
        QCOMPARE(cancel(), QStringLiteral("Abbrechen"));
        QVERIFY(controller.changeLocale(QStringLiteral("zh_CN")));
        QCOMPARE(cancel(), QStringLiteral("取消"));
        QVERIFY(controller.changeLocale(QStringLiteral("en_US")));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        QVERIFY(controller.changeLocale(QStringLiteral("ja_JP")));
    }
    // The controller's texts go with it.
    QCOMPARE(cancel(), QStringLiteral("Cancel"));
}

// The servers' and the relay's threads translate Qt's socket texts whenever a connection
// fails, the language switches on the window's thread meanwhile: a translator must not be
// reloaded under a reader (its texts are freed), which a crash or the sanitizers show.
void TestTranslationController::otherThreadsTranslateWhileTheLanguageSwitches()
{
    testing::ScopedSettings settings;
    TranslationController::setLocaleDirectory(QString());
    TranslationController controller;
    controller.initTranslations();
    std::atomic<bool> stop{false};
    std::atomic<int> read{0};
    std::thread reader([&] {
        while (!stop) {
            QCoreApplication::translate("QAbstractSocket", "Connection refused");
            QCoreApplication::translate("QPlatformTheme", "Cancel");
            ++read;
        }
    });
    const QStringList codes{QStringLiteral("de_DE"), QStringLiteral("zh_CN"), QStringLiteral("fr_FR"),
                            QStringLiteral("en_US")};
    for (int i = 0; i < 200; ++i) {
        QVERIFY(controller.changeLocale(codes.at(i % codes.size())));
        const int before = read;
        // The reader has translated with this translator before the next switch.
        while (read < before + 2 && !QTest::currentTestFailed())
            std::this_thread::yield();
    }
    stop = true;
    reader.join();
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--read-ahead-beside-the-application") == 0)
        return readAheadBesideTheApplication(argc, argv, argv[2]);
    QCoreApplication app(argc, argv);
    TestTranslationController test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_translation_controller.moc"
