// LAN sharing as a user meets it: a folder of the user's is added through the real folder
// dialog, the HTTP server is started on the port the settings name, a file of that folder
// is downloaded over loopback from the address the page shows, and the server is stopped.

#include "journey.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRadioButton>
#include <QTcpServer>

using namespace quillon::journeys;

class SharingJourney : public QObject {
    Q_OBJECT

public:
    // The server's port: one that is free on loopback now.
    static QJsonObject settings()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return {{"http_server_port", setting("string", QString::number(probe.serverPort()))}};
    }

private Q_SLOTS:
    void shareAFolderAndDownloadFromIt();
};

void SharingJourney::shareAFolderAndDownloadFromIt()
{
    const QString folder = home() + QStringLiteral("/to share");
    QVERIFY(QDir().mkpath(folder));
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += QByteArray::number(i * 7919 % 65536) + ' ';
    {
        QFile file(folder + QStringLiteral("/notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("lan_sharing")));
    QVERIFY(click(named(QStringLiteral("addFolder"))));
    QVERIFY(choosePath(fileDialog(), folder));
    QVERIFY2(waitFor<QRadioButton>([&](QRadioButton *entry) { return entry->text() == folder; }, 5000),
             "the chosen folder never reached the list");

    QPushButton *startStop = named<QPushButton>(QStringLiteral("startStopServer"));
    QVERIFY(click(startStop));
    // The address the page shows: a choice of the machine's addresses, or one line.
    QString shown;
    QVERIFY(QTest::qWaitFor([&] {
        if (auto *choice = named<QComboBox>(QStringLiteral("addressChoice"), 0))
            shown = choice->currentText();
        else if (auto *line = named<QLabel>(QStringLiteral("addressText"), 0))
            shown = line->text();
        return QUrl(shown).port() > 0;
    }, 10000));
    const int port = QUrl(shown).port();

    // Tests talk to loopback only: the same port on 127.0.0.1.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QUrl url(QStringLiteral("http://127.0.0.1/download"));
    url.setPort(port);
    url.setQuery(QStringLiteral("file=notes.txt"));
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), bytes);
    reply->deleteLater();

    QVERIFY(click(startStop));
    QTRY_COMPARE(startStop->text(), text("riroda_server.common.start_server"));
}

QUILLON_JOURNEY_MAIN(SharingJourney)

#include "tst_sharing_journey_gui.moc"
