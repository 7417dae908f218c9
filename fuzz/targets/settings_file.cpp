// The settings file as the store reads it at start: any bytes in settings.json. The store
// starts (on defaults when the file is unreadable, keeping it aside), serves its values, and
// its next save keeps every entry of the file (those it cannot read unchanged) beside the
// value just set.
#include "core/settings/settings_store.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

using namespace quillon;

namespace {

QJsonObject settingsOf(const QByteArray &bytes, bool &valid)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    valid = error.error == QJsonParseError::NoError && document.isObject()
            && document.object().value(QStringLiteral("settings")).isObject();
    return valid ? document.object().value(QStringLiteral("settings")).toObject() : QJsonObject();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SettingsStore &store = SettingsStore::instance();
    QDir folder(fuzz::scratchDir() + QStringLiteral("/settings-file"));
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const QByteArray input = fuzz::bytes(data, size);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            abort();
    }
    store.setFilePath(path);
    for (const QString &key : {QStringLiteral("dark_mode"), QStringLiteral("app_language"), QStringLiteral("valid_port")})
        store.value(key);

    const QString probe = QStringLiteral("fuzz_probe_value");
    if (!store.setValue(probe, SettingsStore::Value(qint64(42))) || !store.flush())
        abort();
    QFile saved(path);
    if (!saved.open(QIODevice::ReadOnly))
        abort();
    bool valid = false;
    bool before = false;
    const QJsonObject written = settingsOf(saved.readAll(), valid);
    const QJsonObject original = settingsOf(input, before);
    if (!valid)
        abort();
    // Every entry of a readable file is still there.
    for (auto it = original.begin(); it != original.end(); ++it) {
        if (it.key() != probe && !written.contains(it.key()))
            abort();
    }
    // Read again, the store gives back what it wrote.
    store.setFilePath(path);
    const std::optional<SettingsStore::Value> back = store.value(probe);
    if (!back || *back != SettingsStore::Value(qint64(42)))
        abort();
    store.setFilePath(fuzz::scratchDir() + QStringLiteral("/settings.json"));
    return 0;
}
