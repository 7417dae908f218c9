// The per-app lists as a user meets them: in the rule editor of the network acceleration
// page, "add" opens the add dialog, its browse button the real file dialog; the chosen
// application's name lands in the field, is added, shows in the proxy list and is written
// to the stored rules.

#include "journey.h"
#include "widgets/elided_label.h"

#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>

using namespace quillon;
using namespace quillon::journeys;

namespace {

// The proxy list as the settings file on disk holds it.
QString storedProxyList()
{
    QFile file(home() + QStringLiteral("/config/Quillon/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object().value("settings").toObject();
    return settings.value("tun_proxy_appnamelist").toObject().value("value").toString();
}

} // namespace

class AppRulesJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addAnApplicationThroughTheChooser();
};

void AppRulesJourney::addAnApplicationThroughTheChooser()
{
    const QString apps = home() + QStringLiteral("/apps");
    QVERIFY(QDir().mkpath(apps));
    const QString app = apps + QStringLiteral("/Fancy Editor.app");
    QFile bundle(app);
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.close();

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("network_acceleration")));
    QVERIFY(click(named(QStringLiteral("sidebarItem1"))));
    QVERIFY(click(named(QStringLiteral("addAppButton"))));
    QVERIFY(click(named(QStringLiteral("browseAppButton"))));
    QVERIFY(choosePath(fileDialog(), app));
    auto *field = named<QLineEdit>(QStringLiteral("addAppField"));
    QVERIFY(field);
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("Fancy Editor.app"), 5000);
    QVERIFY(click(named(QStringLiteral("addAppConfirm"))));

    // A row of the list shows the name (its full text also as the row's tooltip).
    QVERIFY(waitFor<ElidedLabel>([](ElidedLabel *name) {
        return name->objectName() == QLatin1String("appName") && name->text() == QLatin1String("Fancy Editor.app");
    }));
    QTRY_VERIFY_WITH_TIMEOUT(storedProxyList().split(',').contains(QStringLiteral("Fancy Editor.app")), 10000);
}

QUILLON_JOURNEY_MAIN(AppRulesJourney)

#include "tst_app_rules_journey_gui.moc"
