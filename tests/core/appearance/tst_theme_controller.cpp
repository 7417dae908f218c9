#include "core/appearance/theme_controller.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillon;

class TestThemeController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedThemeLoadsAfterRegistration_data();
    void storedThemeLoadsAfterRegistration();
    void setSchemeAndToggleStoreAndApply();
    void schemesOnOffer();
};

void TestThemeController::storedThemeLoadsAfterRegistration_data()
{
    QTest::addColumn<QVariant>("dark");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("expectedDark");
    QTest::addColumn<QString>("expectedScheme");
    QTest::newRow("nothing stored") << QVariant() << QString() << false << "redM3";
    QTest::newRow("dark blue") << QVariant(true) << "blueM3" << true << "blueM3";
    QTest::newRow("unknown scheme") << QVariant(false) << "noSuchScheme" << false << "redM3";
    QTest::newRow("remote text true") << QVariant(QStringLiteral("TRUE")) << "material" << true << "material";
}

void TestThemeController::storedThemeLoadsAfterRegistration()
{
    QFETCH(QVariant, dark);
    QFETCH(QString, scheme);
    QFETCH(bool, expectedDark);
    QFETCH(QString, expectedScheme);
    testing::ScopedSettings settings;
    if (dark.typeId() == QMetaType::Bool) {
        AppSetting::setUserBoolConfig(QStringLiteral("dark_mode"), dark.toBool());
    } else if (dark.isValid()) {
        AppSetting::setUserStringConfig(QStringLiteral("dark_mode"), dark.toString());
    }
    if (!scheme.isEmpty()) {
        AppSetting::setUserStringConfig(QStringLiteral("theme_scheme"), scheme);
    }

    ThemeController controller;
    QSignalSpy applied(&controller, &ThemeController::themeApplied);
    controller.onInit();
    // Until the settings are read the light "material" theme is in force.
    QCOMPARE(controller.currentScheme().name, QStringLiteral("material"));
    QVERIFY(!controller.isDarkMode());
    QCOMPARE(applied.count(), 0);

    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(controller.isDarkMode(), expectedDark);
    QCOMPARE(controller.themeMode(), expectedDark ? ThemeMode::Dark : ThemeMode::Light);
    QCOMPARE(controller.currentScheme().name, expectedScheme);
    const auto theme = applied.at(0).at(1).value<ThemeData>();
    QCOMPARE(theme.dark, expectedDark);
    QCOMPARE(theme.primary, expectedDark ? controller.darkTheme().primary : controller.lightTheme().primary);
}

void TestThemeController::setSchemeAndToggleStoreAndApply()
{
    testing::ScopedSettings settings;
    ThemeController controller;
    controller._loadThemeSettings();
    QSignalSpy applied(&controller, &ThemeController::themeApplied);

    controller.setScheme(ThemeGenerator::scheme(QStringLiteral("greenM3")));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("theme_scheme"), QString()), QStringLiteral("greenM3"));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.at(0).at(1).value<ThemeData>().primary, ThemeGenerator::light(controller.currentScheme()).primary);

    controller.toggleTheme();
    QVERIFY(controller.isDarkMode());
    QVERIFY(AppSetting::getUserBoolConfig(QStringLiteral("dark_mode"), false));
    QCOMPARE(applied.count(), 2);
    QCOMPARE(applied.at(1).at(0).value<ThemeMode>(), ThemeMode::Dark);
    QVERIFY(applied.at(1).at(1).value<ThemeData>().dark);

    controller.toggleTheme();
    QVERIFY(!controller.isDarkMode());
    QVERIFY(!AppSetting::getUserBoolConfig(QStringLiteral("dark_mode"), true));

    // A fresh controller comes back to what was stored.
    ThemeController again;
    again._loadThemeSettings();
    QCOMPARE(again.currentScheme().name, QStringLiteral("greenM3"));
    QVERIFY(!again.isDarkMode());
}

void TestThemeController::schemesOnOffer()
{
    QStringList names;
    for (const ColorScheme &s : ThemeGenerator::offeredSchemes()) {
        names << s.name;
    }
    QVERIFY(names.contains(QStringLiteral("redM3")));
    QVERIFY(names.contains(QStringLiteral("material")));
    QVERIFY(!names.contains(QStringLiteral("custom")));
    QCOMPARE(names.size(), ThemeGenerator::predefinedSchemes().size() - 1);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

    // Text stays readable: the window text contrasts with the window in both themes.
    for (const ColorScheme &s : ThemeGenerator::predefinedSchemes()) {
        const ThemeData light = ThemeGenerator::light(s);
        const ThemeData dark = ThemeGenerator::dark(s);
        QVERIFY(light.palette.color(QPalette::Window).lightness() - light.palette.color(QPalette::WindowText).lightness() > 128);
        QVERIFY(dark.palette.color(QPalette::WindowText).lightness() - dark.palette.color(QPalette::Window).lightness() > 128);
        QVERIFY(!light.dark);
        QVERIFY(dark.dark);
    }
}

QTEST_GUILESS_MAIN(TestThemeController)
#include "tst_theme_controller.moc"
