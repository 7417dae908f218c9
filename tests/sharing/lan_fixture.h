#pragma once

#include "fakes/raw_http_client.h"
#include "fakes/task_support.h"
#include "sharing/lanserver/web_server_service.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace quillon::testing {

// A shared folder with nested folders, dotfiles, non-ASCII names and links (one leading out),
// beside a sibling folder that shares the root's name prefix and a folder outside.
class LanFixture {
public:
    LanFixture()
    {
        base = dir.path();
        root = base + QStringLiteral("/share");
        write(QStringLiteral("share/docs/a.txt"), "alpha");
        write(QStringLiteral("share/docs/sub/b.txt"), "bravo");
        write(QStringLiteral("share/docs/.hidden-in-docs"), "h");
        write(QStringLiteral("share/.bashrc"), "rc");
        write(QStringLiteral("share/PHOTO.JPG"), "jpg");
        write(QStringLiteral("share/archive.tar.gz"), "gz");
        write(QStringLiteral("share/照片/景色.txt"), "view");
        write(QStringLiteral("share/sub/report.pdf"), "%PDF");
        QDir(base).mkpath(QStringLiteral("share/empty"));
        write(QStringLiteral("share-secret/secret.txt"), "sibling secret");
        write(QStringLiteral("outside/secret.txt"), "outside secret");
        QFile::link(base + QStringLiteral("/outside"), root + QStringLiteral("/link-out"));
        QFile::link(base + QStringLiteral("/outside/secret.txt"), root + QStringLiteral("/link-file-out"));
        QFile::link(root + QStringLiteral("/docs"), root + QStringLiteral("/link-in"));
        outsideSnapshot = snapshot(base + QStringLiteral("/outside")) + snapshot(base + QStringLiteral("/share-secret"));
    }

    void write(const QString &relative, const QByteArray &content) const
    {
        const QString path = base + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QByteArray read(const QString &relative) const
    {
        QFile file(root + QLatin1Char('/') + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Names and contents of everything below a folder, for "nothing changed" checks.
    static QByteArray snapshot(const QString &folder)
    {
        QByteArray out;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        for (const QString &path : paths) {
            out += path.toUtf8() + '\n';
            QFile file(path);
            if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
                out += QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + '\n';
        }
        return out;
    }

    bool outsideUnchanged() const
    {
        return snapshot(base + QStringLiteral("/outside")) + snapshot(base + QStringLiteral("/share-secret"))
               == outsideSnapshot;
    }

    // Hidden temporary files left anywhere below the root.
    QStringList leftoverTemporaries() const
    {
        QStringList out;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().startsWith(QLatin1String(".quillon-")))
                out.append(path);
        }
        return out;
    }

    QTemporaryDir dir;
    QString base;
    QString root;
    QByteArray outsideSnapshot;
};

// A started server on 127.0.0.1 over a folder, stopped when the object goes.
class RunningServer {
public:
    explicit RunningServer(const QString &root, const QString &title = QStringLiteral("Test Device"))
        : service(std::make_unique<WebServerService>(0, root, title))
    {
        service->setBindAddress(QHostAddress::LocalHost);
        testing::await(service->start());
    }
    ~RunningServer()
    {
        if (service && service->state() == WebServerState::running)
            testing::await(service->stop());
    }
    quint16 port() const { return service->boundPort(); }

    std::unique_ptr<WebServerService> service;
};

inline nlohmann::ordered_json parseJson(const QByteArray &body)
{
    return nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
}

inline QStringList keysOf(const nlohmann::ordered_json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

} // namespace quillon::testing
