#include "proxy/config/core_config_file.h"

#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/platform/file_work_queue.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace quillon {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool CoreConfigFile::isSignedIn()
{
    const QString id = AuthService::instance().getUserId();
    return !id.isEmpty() && id != QLatin1String("0");
}

QString CoreConfigFile::accountKey()
{
    const QString id = AuthService::instance().getUserId();
    if (isSignedIn() && id.length() >= 4)
        return id;
    return CommonUtil::getDeviceId();
}

QCoro::Task<QByteArray> CoreConfigFile::encrypt(const QByteArray &plainText, const QString &key)
{
    QVariantMap reply;
    try {
        reply = co_await CoreConfigHooks::instance().sm4Encrypt(QString::fromUtf8(plainText), key);
    } catch (const std::exception &e) {
        qDebug().noquote() << "SM4 encryption failed, writing plain text: " + QString::fromUtf8(e.what());
        co_return plainText;
    }
    const QVariant cipher = reply.value(QStringLiteral("cipherHex"));
    if (reply.value(QStringLiteral("success")).toBool() && cipher.isValid()
        && cipher.typeId() == QMetaType::QString)
        co_return cipher.toString().toUtf8();
    co_return plainText;
}

void CoreConfigFile::writePrivate(const QString &path, const QByteArray &data)
{
    // QSaveFile keeps the permissions of the file it replaces, so restrict an existing file
    // first; a new one is restricted before it is renamed into place.
    if (QFile::exists(path))
        QFile::setPermissions(path, kOwnerOnly);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    file.setPermissions(kOwnerOnly);
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
    }
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    QFile::setPermissions(path, kOwnerOnly);
}

QString CoreConfigFile::writeWithFallback(const QString &fileName, const QString &fallbackName,
                                          const QByteArray &data)
{
    try {
        const QString path = QDir(CommonUtil::getMydataDirectory()).filePath(fileName);
        writePrivate(path, data);
        return path;
    } catch (const std::exception &e) {
        qDebug().noquote() << "Writing " + fileName + " failed, using the temporary folder: "
                                  + QString::fromUtf8(e.what());
    }
    const QString folder = fallbackDirectory();
    if (folder.isEmpty())
        throw std::runtime_error("no private temporary folder for " + utf8(fallbackName));
    const QString path = QDir(folder).filePath(fallbackName);
    writePrivate(path, data);
    return path;
}

QCoro::Task<void> CoreConfigFile::writePrivateInBackground(QString path, QByteArray data)
{
    // The work and its task are named: GCC 12 destroys a temporary of a co_await expression twice.
    auto write = [path = std::move(path), data = std::move(data)] { writePrivate(path, data); };
    QCoro::Task<void> writing = FileWorkQueue::await(std::move(write));
    co_await writing;
}

QCoro::Task<QString> CoreConfigFile::writeWithFallbackInBackground(QString fileName, QString fallbackName,
                                                                   QByteArray data)
{
    auto write = [fileName = std::move(fileName), fallbackName = std::move(fallbackName), data = std::move(data)] {
        return writeWithFallback(fileName, fallbackName, data);
    };
    QCoro::Task<QString> writing = FileWorkQueue::await(std::move(write));
    const QString path = co_await writing;
    co_return path;
}

QByteArray CoreConfigFile::jsonText(const nlohmann::ordered_json &document, int indent)
{
    return QByteArray::fromStdString(
        document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString CoreConfigFile::fallbackDirectory()
{
    // Lives until the process ends: the core reads the file after the start request.
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir || !dir->isValid()) {
        dir = std::make_unique<QTemporaryDir>(QDir(CommonUtil::getTempFilePathDir())
                                                  .filePath(QStringLiteral("quillon-core-XXXXXX")));
        if (!dir->isValid())
            return {};
        QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner);
    }
    return dir->path();
}

} // namespace quillon
