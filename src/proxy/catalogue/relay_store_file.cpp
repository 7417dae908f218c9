#include "proxy/catalogue/relay_store_file.h"

#include "core/platform/common_util.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <atomic>

namespace quillon {

namespace {
std::atomic<quint64> g_writes{0};
} // namespace

quint64 RelayStoreFile::writeCount()
{
    return g_writes.load();
}

QString RelayStoreFile::pathOf(const QString &fileName)
{
    QString dir;
    try {
        dir = CommonUtil::getMydataDirectory() + QStringLiteral("/data");
    } catch (const std::exception &e) {
        throw ServerStoreError(e.what());
    }
    if (!QDir().mkpath(dir))
        throw ServerStoreError("cannot create the folder " + dir.toStdString());
    return dir + QLatin1Char('/') + fileName;
}

QList<ServerEntry> RelayStoreFile::read(const QString &fileName)
{
    QList<ServerEntry> out;
    try {
        QFile file(pathOf(fileName));
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return out;
        const QByteArray bytes = file.readAll();
        if (bytes.trimmed().isEmpty())
            return out;
        const auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                        nullptr, false);
        if (!json.is_array())
            return out;
        for (const auto &item : json) {
            if (item.is_object())
                out.append(ServerEntry::fromJson(item));
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Cannot read" << fileName + QLatin1Char(':') << QString::fromUtf8(e.what());
        out.clear();
    }
    return out;
}

void RelayStoreFile::write(const QString &fileName, const QList<ServerEntry> &entries)
{
    auto json = nlohmann::ordered_json::array();
    for (const ServerEntry &entry : entries)
        json.push_back(entry.json());
    const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    const QString path = pathOf(fileName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ServerStoreError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    // The relay file holds (encrypted) passwords: readable by the user only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.data(), qint64(text.size()));
    if (!file.commit())
        throw ServerStoreError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    ++g_writes;
}

} // namespace quillon
