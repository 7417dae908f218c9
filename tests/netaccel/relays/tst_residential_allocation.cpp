// The residential allocation dialog: pool-1 counts, names and relay users, the country and
// city choices with China hidden, pool-2 counts and distinct random exits, the store written
// once per save, and both tabs driven offscreen on scripted country lists.

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/task_support.h"
#include "fakes/round_corners.h"
#include "fakes/test_support.h"
#include "netaccel/relays/dynamic_residential_allocation_page.h"
#include "netaccel/relays/residential_allocation.h"
#include "netaccel/server_selection_host.h"
#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/location_data_manager_pelmar.h"
#include "proxy/catalogue/relay_store_file.h"
#include "widgets/drop_down.h"
#include "widgets/snackbar.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>

#include <memory>

using namespace quillon;

namespace {

QString key(const char *name)
{
    return QStringLiteral("dynamic_residential_allocation_page.") + QString::fromLatin1(name);
}

QStringList field(const QList<DynamicResidentialManager::NewEntry> &entries,
                  QString DynamicResidentialManager::NewEntry::*member)
{
    QStringList out;
    for (const auto &e : entries)
        out.append(e.*member);
    return out;
}

QStringList stored(const char *name)
{
    QStringList out;
    for (const ResidentialEntry &e : DynamicResidentialManager::getAll())
        out.append(e.text(QString::fromLatin1(name)));
    return out;
}

LocationDataDodezi location(const QString &code, const QString &name, const QStringList &cities)
{
    return {name, code, cities};
}

LocationDataPelmar country(const QString &code, const QString &name, qint64 count)
{
    return {code, name, count};
}

} // namespace

class TestResidentialAllocation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pool1Count_data();
    void pool1Count();
    void pool1Names();
    void pool1Choices();
    void pool1ChinaHidden();
    void pool2Counts();
    void pool2DistinctIndexes();
    void pool2NoExitAvailable();
    void pool2Choices();
    void batchWritesOnce();

    void pool1Tab();
    void pool1TabRefusesCount();
    void pool1TabWithoutLocations();
    void pool2Tab();
    void pool2TabRetryAfterFailure();
    void pool2TabNoExitAvailable();
    void roundCorners_data();
    void roundCorners();

private:
    DynamicResidentialAllocationPage *openDialog();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<QWidget> m_window;
    QList<LocationDataDodezi> m_pool1;
    QList<QList<LocationDataPelmar>> m_pool2Answers; // empty list answered as failure when m_pool2Fails
    int m_pool2Failures = 0;
    QStringList m_plans;
    QRandomGenerator m_random{42};
};

void TestResidentialAllocation::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestResidentialAllocation::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/data")).removeRecursively();
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    m_pool1 = {location(QStringLiteral("US"), QStringLiteral("United States"), {QStringLiteral("New York"), QStringLiteral("Dallas")}),
               location(QStringLiteral("CN"), QStringLiteral("China"), {QStringLiteral("Shanghai")}),
               location(QStringLiteral("DE"), QStringLiteral("Germany"), {})};
    m_pool2Answers.clear();
    m_pool2Failures = 0;
    m_plans.clear();
    ResidentialAllocationSources sources;
    sources.loadPool1 = [this]() -> QCoro::Task<QList<LocationDataDodezi>> { co_return m_pool1; };
    sources.loadPool2 = [this](QString, QString plan) -> QCoro::Task<QList<LocationDataPelmar>> {
        m_plans.append(plan);
        if (m_pool2Failures > 0) {
            --m_pool2Failures;
            throw LocationListError(QStringLiteral("the service answered 503"));
        }
        co_return m_pool2Answers.isEmpty() ? QList<LocationDataPelmar>() : m_pool2Answers.takeFirst();
    };
    sources.random = [this]() -> QRandomGenerator & { return m_random; };
    ResidentialAllocationSources::set(sources);
    m_window = std::make_unique<QWidget>();
    m_window->resize(900, 800);
    m_window->show();
}

void TestResidentialAllocation::cleanup()
{
    m_window.reset();
    QCoreApplication::processEvents();
    ResidentialAllocationSources::set(std::nullopt);
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/data")).removeRecursively();
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
}

DynamicResidentialAllocationPage *TestResidentialAllocation::openDialog()
{
    auto *dialog = new DynamicResidentialAllocationPage(m_window.get());
    dialog->open();
    return dialog;
}

void TestResidentialAllocation::pool1Count_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("count"); // 0: refused
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("above the limit") << "1001" << qint64(0);
    QTest::newRow("a word") << "five" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("negative") << "-3" << qint64(0);
    QTest::newRow("with blanks") << " 5 " << qint64(5);
    QTest::newRow("one") << "1" << qint64(1);
    QTest::newRow("the limit") << "1000" << qint64(1000);
}

void TestResidentialAllocation::pool1Count()
{
    QFETCH(QString, text);
    QFETCH(qint64, count);
    QCOMPARE(ResidentialAllocation::parsePool1Count(text).value_or(0), count);
}

void TestResidentialAllocation::pool1Names()
{
    using E = DynamicResidentialManager::NewEntry;
    const auto named = ResidentialAllocation::pool1Entries(QStringLiteral("US"), std::nullopt, 3, QStringLiteral(" Home "),
                                                           QStringLiteral("en"));
    QCOMPARE(field(named, &E::displayName),
             (QStringList{QStringLiteral("Home-1"), QStringLiteral("Home-2"), QStringLiteral("Home-3")}));
    QCOMPARE(field(named, &E::relayUser).first(), QStringLiteral("-rotation-0-country-US-session-%s1"));
    QCOMPARE(field(named, &E::relayHost), QStringList(3, ResidentialAllocation::kPool1Host));
    QCOMPARE(field(named, &E::relayIndex), QStringList(3, QStringLiteral("6")));
    QCOMPARE(field(ResidentialAllocation::pool1Entries(QStringLiteral("US"), std::nullopt, 1, QStringLiteral("Home"),
                                                       QStringLiteral("en")),
                   &E::displayName),
             QStringList{QStringLiteral("Home")});

    const auto city = ResidentialAllocation::pool1Entries(QStringLiteral("US"), QStringLiteral("New York"), 2, QString(),
                                                          QStringLiteral("en"));
    QCOMPARE(field(city, &E::relayUser), (QStringList{QStringLiteral("-rotation-0-country-US-city-New_York-session-%s1"),
                                                      QStringLiteral("-rotation-0-country-US-city-New_York-session-%s2")}));
    QCOMPARE(field(city, &E::displayName), (QStringList{QStringLiteral("United States-New York-1"),
                                                        QStringLiteral("United States-New York-2")}));
    QCOMPARE(city.first().countryName, QStringLiteral("United States"));
    QCOMPARE(city.first().countryCode, QStringLiteral("US"));

    QCOMPARE(field(ResidentialAllocation::pool1Entries(QStringLiteral("DE"), std::nullopt, 1, QString(), QStringLiteral("zh")),
                   &E::displayName),
             QStringList{QStringLiteral("德国")});
    QCOMPARE(field(ResidentialAllocation::pool1Entries(QStringLiteral("DE"), QStringLiteral("Berlin"), 1, QString(),
                                                       QStringLiteral("en")),
                   &E::displayName),
             QStringList{QStringLiteral("Germany-Berlin")});
}

void TestResidentialAllocation::pool1Choices()
{
    Pool1Choices choices;
    choices.load(m_pool1, QStringLiteral("en"), QStringLiteral("DE"), true);
    QCOMPARE(choices.country(), QStringLiteral("DE"));
    QVERIFY(choices.cities().isEmpty());
    QVERIFY(!choices.offered().contains(QStringLiteral("CN")));

    QVERIFY(choices.chooseCountry(QStringLiteral("US")));
    QCOMPARE(choices.cities(), (QStringList{QStringLiteral("New York"), QStringLiteral("Dallas")}));
    choices.chooseCity(QStringLiteral("Dallas"));
    QVERIFY(!choices.chooseCountry(QStringLiteral("US")));
    QCOMPARE(choices.city(), std::optional<QString>(QStringLiteral("Dallas")));
    QVERIFY(choices.chooseCountry(QStringLiteral("DE")));
    QCOMPARE(choices.city(), std::nullopt);

    // A remembered country that is not offered gives "US"; with no "US" either, the first.
    choices.load(m_pool1, QStringLiteral("en"), QStringLiteral("FR"), true);
    QCOMPARE(choices.country(), QStringLiteral("US"));
    choices.load({location(QStringLiteral("DE"), QStringLiteral("Germany"), {QStringLiteral("Berlin")}),
                  location(QStringLiteral("FR"), QStringLiteral("France"), {})},
                 QStringLiteral("en"), QStringLiteral("JP"), true);
    QCOMPARE(choices.country(), choices.offered().first());
    QVERIFY(choices.offered().contains(choices.country()));

    // Without location data: the built-in table and no cities.
    choices.load({}, QStringLiteral("en"), QStringLiteral("JP"), true);
    QVERIFY(choices.offered().size() > 200);
    QCOMPARE(choices.country(), QStringLiteral("JP"));
    QVERIFY(choices.cities().isEmpty());
    QVERIFY(!choices.offered().contains(QStringLiteral("CN")));
}

void TestResidentialAllocation::pool1ChinaHidden()
{
    Pool1Choices choices;
    choices.load(m_pool1, QStringLiteral("en"), QStringLiteral("CN"), true);
    QCOMPARE(choices.country(), QStringLiteral("US"));
    QCOMPARE(choices.cities(), (QStringList{QStringLiteral("New York"), QStringLiteral("Dallas")}));
    QVERIFY(!choices.offered().contains(QStringLiteral("CN")));

    choices.load(m_pool1, QStringLiteral("en"), QStringLiteral("CN"), false);
    QCOMPARE(choices.country(), QStringLiteral("CN"));
    QCOMPARE(choices.cities(), QStringList{QStringLiteral("Shanghai")});

    // China alone stays offered and chosen.
    choices.load({location(QStringLiteral("CN"), QStringLiteral("China"), {QStringLiteral("Shanghai")})},
                 QStringLiteral("en"), QStringLiteral("CN"), true);
    QCOMPARE(choices.offered(), QStringList{QStringLiteral("CN")});
    QCOMPARE(choices.country(), QStringLiteral("CN"));
}

void TestResidentialAllocation::pool2Counts()
{
    QCOMPARE(ResidentialAllocation::pool2Correction(QStringLiteral("80"), 50), std::optional<QString>(QStringLiteral("50")));
    QCOMPARE(ResidentialAllocation::pool2Correction(QStringLiteral("50"), 50), std::nullopt);
    QCOMPARE(ResidentialAllocation::pool2Correction(QStringLiteral("abc"), 50), std::nullopt);
    QCOMPARE(ResidentialAllocation::pool2Correction(QStringLiteral("1"), 0), std::optional<QString>(QStringLiteral("0")));
    QCOMPARE(ResidentialAllocation::pool2Count(QStringLiteral("80"), 50), qint64(50));
    QCOMPARE(ResidentialAllocation::pool2Count(QStringLiteral("0"), 50), qint64(1));
    QCOMPARE(ResidentialAllocation::pool2Count(QStringLiteral("-4"), 50), qint64(1));
    QCOMPARE(ResidentialAllocation::pool2Count(QStringLiteral("words"), 50), qint64(1));
    QCOMPARE(ResidentialAllocation::pool2Count(QStringLiteral(" 7 "), 50), qint64(7));
}

void TestResidentialAllocation::pool2DistinctIndexes()
{
    using E = DynamicResidentialManager::NewEntry;
    for (quint32 seed = 1; seed <= 50; ++seed) {
        QRandomGenerator random(seed);
        const auto entries = ResidentialAllocation::pool2Entries(country(QStringLiteral("DE"), QStringLiteral("Germany"), 50),
                                                                 3, QString(), random);
        QCOMPARE(entries.size(), 3);
        QSet<int> indexes;
        for (const E &e : entries) {
            const int index = e.relayUser.section(QLatin1Char('-'), 1).toInt();
            QVERIFY2(index >= 1 && index <= 50, qPrintable(e.relayUser));
            QCOMPARE(e.relayUser, QStringLiteral("DE-%1").arg(index));
            QCOMPARE(e.displayName, QStringLiteral("Germany-%1").arg(index));
            QCOMPARE(e.relayHost, ResidentialAllocation::kPool2Host);
            QCOMPARE(e.relayIndex, QStringLiteral("2"));
            indexes.insert(index);
        }
        QCOMPARE(indexes.size(), 3);
    }
    // Every exit of a small country, each once.
    QRandomGenerator random(7);
    const auto all = ResidentialAllocation::pool2Entries(country(QStringLiteral("SG"), QStringLiteral("Singapore"), 5), 5,
                                                         QStringLiteral(" Office "), random);
    const QStringList users = field(all, &E::relayUser);
    QCOMPARE(QSet<QString>(users.cbegin(), users.cend()).size(), 5);
    QCOMPARE(field(all, &E::displayName), QStringList(5, QStringLiteral("Office")));
}

void TestResidentialAllocation::pool2NoExitAvailable()
{
    QVERIFY(testing::awaitFailure<AllocationError>([]() -> QCoro::Task<qint64> {
        co_return ResidentialAllocation::pool2Count(QStringLiteral("1"), 0);
    }()));
}

void TestResidentialAllocation::pool2Choices()
{
    Pool2Choices choices;
    choices.load({country(QStringLiteral("CN"), QStringLiteral("China"), 9), country(QStringLiteral("HK"), QStringLiteral("Hong Kong"), 20),
                  country(QStringLiteral("US"), QStringLiteral("United States"), 50)},
                 QStringLiteral("US"), true);
    QCOMPARE(choices.countries().size(), 2);
    QCOMPARE(choices.code(), QStringLiteral("US"));
    QCOMPARE(choices.limit(), qint64(50));
    choices.load({country(QStringLiteral("CN"), QStringLiteral("China"), 9)}, QStringLiteral("US"), true);
    QCOMPARE(choices.countries().size(), 1);
    QCOMPARE(choices.code(), QStringLiteral("CN"));
    choices.load({country(QStringLiteral("CN"), QStringLiteral("China"), 9), country(QStringLiteral("HK"), QStringLiteral("Hong Kong"), 20)},
                 QStringLiteral("JP"), false);
    QCOMPARE(choices.code(), QStringLiteral("CN"));
    // An empty list leaves the code; the save then works on a stand-in of 100 exits.
    choices.load({}, QStringLiteral("JP"), true);
    QCOMPARE(choices.code(), QStringLiteral("CN"));
    QCOMPARE(choices.limit(), qint64(1));
    QCOMPARE(choices.shownAvailable(), qint64(0));
    QCOMPARE(choices.forSave().count, qint64(100));
    QCOMPARE(choices.forSave().code, QStringLiteral("CN"));
}

void TestResidentialAllocation::batchWritesOnce()
{
    DynamicResidentialManager::add({QStringLiteral("US"), QStringLiteral("United States"), QString(),
                                    ResidentialAllocation::kPool1Host, QStringLiteral("6"), QStringLiteral("u")});
    const quint64 before = RelayStoreFile::writeCount();
    const auto entries = ResidentialAllocation::pool1Entries(QStringLiteral("US"), std::nullopt, 4, QString(), QStringLiteral("en"));
    const auto added = DynamicResidentialManager::addAll(entries);
    QCOMPARE(RelayStoreFile::writeCount() - before, quint64(1));
    QCOMPARE(stored("id"), (QStringList{QStringLiteral("101000"), QStringLiteral("101001"), QStringLiteral("101002"),
                                        QStringLiteral("101003"), QStringLiteral("101004")}));
    QCOMPARE(added.size(), 4);
    // Each entry as add() writes it, keys in the file's order.
    QCOMPARE(added.first().keys(), DynamicResidentialManager::getAll().first().keys());
    QCOMPARE(added.first().text("relayPass"), QStringLiteral("US"));
    QCOMPARE(added.first().text("noteName"), QStringLiteral("United States-1"));
    QVERIFY(AppSetting::getUserStringConfig(DynamicResidentialManager::kMirrorKey, QString()).count(QLatin1Char(';')) == 4);
}

void TestResidentialAllocation::pool1Tab()
{
    AppSetting::setUserStringConfig(ResidentialAllocation::kLastPool1CountryKey, QStringLiteral("CN"));
    DynamicResidentialAllocationPage *dialog = openDialog();
    int result = -1;
    connect(dialog, &OverlayDialog::closedWith, this, [&result](int r) { result = r; });
    _ProxyPool1Widget *pool = dialog->pool1();
    QTRY_VERIFY(!pool->isLoading());
    QCOMPARE(pool->choices().country(), QStringLiteral("US"));
    QCOMPARE(pool->countryField()->currentText(), QStringLiteral("United States (US)"));
    QCOMPARE(pool->countryField()->findData(QStringLiteral("CN")), -1);
    QCOMPARE(pool->cityField()->count(), 3);
    QCOMPARE(pool->cityField()->itemText(0), trKey(key("random_city")));

    // A city, then the random city: no city part.
    pool->cityField()->setCurrentIndex(1);
    QCOMPARE(pool->choices().city(), std::optional<QString>(QStringLiteral("New York")));
    pool->cityField()->setCurrentIndex(0);
    QCOMPARE(pool->choices().city(), std::nullopt);
    pool->cityField()->setCurrentIndex(1);
    pool->countField()->setText(QStringLiteral(" 2 "));
    const quint64 before = RelayStoreFile::writeCount();
    pool->saveButton()->click();
    QTRY_COMPARE(result, int(QDialog::Accepted));
    QCOMPARE(RelayStoreFile::writeCount() - before, quint64(1));
    QCOMPARE(stored("relayUser"), (QStringList{QStringLiteral("-rotation-0-country-US-city-New_York-session-%s1"),
                                               QStringLiteral("-rotation-0-country-US-city-New_York-session-%s2")}));
    QCOMPARE(stored("displayName"), (QStringList{QStringLiteral("United States-New York-1"),
                                                 QStringLiteral("United States-New York-2")}));
    QCOMPARE(AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool1CountryKey, QString()), QStringLiteral("US"));
    QVERIFY(Snackbar::current(m_window.get()));
    QVERIFY(Snackbar::current(m_window.get())->text().contains(trKey(key("successfully_added")) + QStringLiteral(": 2")));
}

void TestResidentialAllocation::pool1TabRefusesCount()
{
    DynamicResidentialAllocationPage *dialog = openDialog();
    _ProxyPool1Widget *pool = dialog->pool1();
    QTRY_VERIFY(!pool->isLoading());
    pool->countryField()->setCurrentIndex(pool->countryField()->findData(QStringLiteral("DE")));
    QCOMPARE(pool->choices().country(), QStringLiteral("DE"));
    QVERIFY(!pool->cityField()->isVisibleTo(pool));
    QVERIFY(pool->findChild<QLabel *>(QStringLiteral("pool1NoCities"))->isVisibleTo(pool));
    for (const QString &text : {QStringLiteral("0"), QStringLiteral("1001"), QStringLiteral("many"), QString()}) {
        pool->countField()->setText(text);
        testing::await(pool->saveProxy());
        QVERIFY(Snackbar::current(m_window.get()));
        QVERIFY(Snackbar::current(m_window.get())->text().contains(trKey(key("invalid_count"))));
    }
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());
    QVERIFY(m_window->findChild<DynamicResidentialAllocationPage *>());
    QCOMPARE(AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool1CountryKey, QStringLiteral("none")),
             QStringLiteral("none"));
    dialog->done(QDialog::Rejected);
}

void TestResidentialAllocation::pool1TabWithoutLocations()
{
    m_pool1.clear();
    DynamicResidentialAllocationPage *dialog = openDialog();
    _ProxyPool1Widget *pool = dialog->pool1();
    QTRY_VERIFY(!pool->isLoading());
    QVERIFY(pool->countryField()->count() > 200);
    QCOMPARE(pool->choices().country(), QStringLiteral("US"));
    QVERIFY(pool->findChild<QLabel *>(QStringLiteral("pool1NoCities"))->isVisibleTo(pool));
    pool->findChild<QPushButton *>(QStringLiteral("pool1Cancel"))->click();
    QTRY_VERIFY(!m_window->findChild<DynamicResidentialAllocationPage *>());
}

void TestResidentialAllocation::pool2Tab()
{
    AppSetting::setUserStringConfig(ResidentialAllocation::kPlanKey, QStringLiteral("plan-7"));
    AppSetting::setUserStringConfig(ResidentialAllocation::kLastPool2CountryKey, QStringLiteral("DE"));
    m_pool2Answers.append({country(QStringLiteral("CN"), QStringLiteral("China"), 30),
                           country(QStringLiteral("DE"), QStringLiteral("Germany"), 50),
                           country(QStringLiteral("JP"), QStringLiteral("Japan"), 4)});
    DynamicResidentialAllocationPage *dialog = openDialog();
    int result = -1;
    connect(dialog, &OverlayDialog::closedWith, this, [&result](int r) { result = r; });
    QVERIFY(!dialog->pool2());
    dialog->tabBar()->setCurrentIndex(1);
    _ProxyPool2Widget *pool = dialog->pool2();
    QVERIFY(pool);
    QTRY_VERIFY(!pool->isLoading());
    QCOMPARE(m_plans, QStringList{QStringLiteral("plan-7")});
    QCOMPARE(pool->countryField()->count(), 2);
    QCOMPARE(pool->choices().code(), QStringLiteral("DE"));
    QCOMPARE(pool->countryField()->currentText(),
             QStringLiteral("Germany (50 ") + trKey(key("available")) + QLatin1Char(')'));
    QCOMPARE(pool->availableLabel()->text(), QStringLiteral("/ 50"));

    pool->countField()->setText(QStringLiteral("80"));
    QCOMPARE(pool->countField()->text(), QStringLiteral("50"));
    QCOMPARE(pool->countField()->cursorPosition(), 2);
    pool->countField()->setText(QStringLiteral("3"));
    pool->saveButton()->click();
    QTRY_COMPARE(result, int(QDialog::Accepted));
    const QStringList users = stored("relayUser");
    QCOMPARE(users.size(), 3);
    QCOMPARE(QSet<QString>(users.cbegin(), users.cend()).size(), 3);
    for (qsizetype i = 0; i < users.size(); ++i) {
        QVERIFY(users[i].startsWith(QLatin1String("DE-")));
        QCOMPARE(stored("displayName")[i], QStringLiteral("Germany-") + users[i].mid(3));
    }
    QCOMPARE(stored("relayIndex"), QStringList(3, QStringLiteral("2")));
    QCOMPARE(AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool2CountryKey, QString()), QStringLiteral("DE"));
    QCOMPARE(Snackbar::current(m_window.get())->text(), trKey(key("successfully_added")));
}

void TestResidentialAllocation::pool2TabRetryAfterFailure()
{
    m_pool2Failures = 1;
    m_pool2Answers.append({country(QStringLiteral("JP"), QStringLiteral("Japan"), 4)});
    DynamicResidentialAllocationPage *dialog = openDialog();
    dialog->showTab(1);
    _ProxyPool2Widget *pool = dialog->pool2();
    QTRY_VERIFY(pool->loadError().has_value());
    QVERIFY(pool->findChild<QLabel *>(QStringLiteral("pool2ErrorText"))->text().contains(QLatin1String("503")));
    QVERIFY(!pool->saveButton()->isEnabled());
    QVERIFY(!pool->countryField()->isVisibleTo(pool));
    testing::await(pool->addProxies());
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());

    pool->retryButton()->click();
    QTRY_VERIFY(!pool->isLoading() && !pool->loadError());
    QVERIFY(pool->countryField()->isVisibleTo(pool));
    QVERIFY(pool->saveButton()->isEnabled());
    QCOMPARE(pool->choices().code(), QStringLiteral("JP"));
    dialog->done(QDialog::Rejected);
}

void TestResidentialAllocation::pool2TabNoExitAvailable()
{
    m_pool2Answers.append({country(QStringLiteral("JP"), QStringLiteral("Japan"), 0),
                           country(QStringLiteral("DE"), QStringLiteral("Germany"), 3)});
    AppSetting::setUserStringConfig(ResidentialAllocation::kLastPool2CountryKey, QStringLiteral("JP"));
    DynamicResidentialAllocationPage *dialog = openDialog();
    dialog->showTab(1);
    _ProxyPool2Widget *pool = dialog->pool2();
    QTRY_VERIFY(!pool->isLoading());
    QCOMPARE(pool->choices().code(), QStringLiteral("JP"));
    testing::await(pool->addProxies());
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());
    QVERIFY(m_window->findChild<DynamicResidentialAllocationPage *>());
    QVERIFY(Snackbar::current(m_window.get()));
    QVERIFY(Snackbar::current(m_window.get())->text().contains(trKey(key("none_available"))));
    QCOMPARE(AppSetting::getUserStringConfig(ResidentialAllocation::kLastPool2CountryKey, QString()), QStringLiteral("JP"));
    QVERIFY(pool->saveButton()->isEnabled());
    dialog->done(QDialog::Rejected);
}

// The dialog is a box with corners of radius 16, which neither tab's content paints over.
void TestResidentialAllocation::roundCorners_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("first pool") << 0;
    QTest::newRow("second pool") << 1;
}

void TestResidentialAllocation::roundCorners()
{
    QFETCH(int, tab);
    DynamicResidentialAllocationPage *dialog = openDialog();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(dialog->isVisible() && dialog->card()->width() > 100);
    dialog->showTab(tab);
    QCOMPARE(dialog->cornerRadius(), 16);
    const QRect box = dialog->card()->geometry().translated(dialog->mapTo(m_window.get(), QPoint(0, 0)));
    QStringList problems;
    // Once the tab's content has arrived.
    QTRY_VERIFY2((problems = testing::squareCorners(m_window.get(), box)).isEmpty(), qPrintable(problems.join('\n')));
}

QTEST_MAIN(TestResidentialAllocation)
#include "tst_residential_allocation.moc"
