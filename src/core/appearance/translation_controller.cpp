#include "core/appearance/translation_controller.h"

#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QResource>
#include <QTranslator>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <exception>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Resources of a static library must be registered by name, outside any namespace.
static void registerLocaleResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(locales);
        return true;
    }();
    Q_UNUSED(done);
}

namespace quillon {

namespace {

const QString kLanguageKey = QStringLiteral("app_language");

QString &localeDir()
{
    static QString dir = TranslationController::kDefaultLocaleDirectory;
    return dir;
}

std::optional<std::pair<QString, QString>> &deviceLocaleOverride()
{
    static std::optional<std::pair<QString, QString>> value;
    return value;
}

// A locale code names a bundled file; it may come from the remote configuration, so only
// the plain language_COUNTRY form is accepted as part of a path.
bool isWellFormedCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{1,8}_[A-Za-z0-9]{1,8}$"));
    return pattern.match(code).hasMatch();
}

// Texts parsed ahead of initTranslations(), for one locale folder. A code is in `codes` from
// the start of the read, so a reader that wants one of them waits for `done` instead of
// parsing the file a second time; each is handed out once.
struct ReadAhead {
    QString dir;
    QStringList codes;
    std::shared_future<void> done;
    QHash<QString, TranslationController::Map> maps; // written by the reading thread before `done`
};

std::mutex readAheadMutex;
std::shared_ptr<ReadAhead> latestReadAhead; // guarded by readAheadMutex

QString languageOf(const QString &code)
{
    return code.section(QLatin1Char('_'), 0, 0);
}

} // namespace

TranslationController::TranslationController(QObject *parent)
    : QObject(parent)
{
    registerLocaleResources();
}

void TranslationController::setLocaleDirectory(const QString &dir)
{
    localeDir() = dir.isEmpty() ? kDefaultLocaleDirectory : dir;
}

QString TranslationController::localeDirectory()
{
    return localeDir();
}

void TranslationController::setDeviceLocaleOverride(std::optional<std::pair<QString, QString>> locale)
{
    deviceLocaleOverride() = std::move(locale);
}

std::pair<QString, QString> TranslationController::deviceLocale()
{
    if (deviceLocaleOverride()) {
        return *deviceLocaleOverride();
    }
    const QStringList parts = QLocale::system().name().split(QLatin1Char('_'));
    return {parts.value(0), parts.value(1)};
}

void TranslationController::_flattenMap(const QString &prefix, const QJsonObject &source, Map &target)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        const QJsonValue value = it.value();
        switch (value.type()) {
        case QJsonValue::Object:
            _flattenMap(key, value.toObject(), target);
            break;
        case QJsonValue::String:
            target.insert(key, value.toString());
            break;
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // Whole numbers read as integers ("3", not "3.0").
            if (number == static_cast<double>(static_cast<qint64>(number))) {
                target.insert(key, QString::number(static_cast<qint64>(number)));
            } else {
                target.insert(key, QString::number(number));
            }
            break;
        }
        case QJsonValue::Bool:
            target.insert(key, value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case QJsonValue::Array:
            target.insert(key, QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
            break;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
        }
    }
}

QString TranslationController::deviceCode()
{
    const auto [language, country] = deviceLocale();
    return language + QLatin1Char('_') + (country.isEmpty() ? QStringLiteral("US") : country);
}

std::jthread TranslationController::readAheadInBackground()
{
    registerLocaleResources();
    auto batch = std::make_shared<ReadAhead>();
    batch->dir = localeDir();
    batch->codes = {kFallbackCode};
    const QString device = deviceCode();
    if (device != kFallbackCode)
        batch->codes.append(device);
    auto promise = std::make_shared<std::promise<void>>();
    batch->done = promise->get_future().share();
    const QStringList codes = batch->codes;
    {
        const std::lock_guard lock(readAheadMutex);
        latestReadAhead = batch;
    }
    return std::jthread([batch, codes, promise] {
        for (const QString &code : codes) {
            QString error;
            if (auto map = parseLocaleFile(batch->dir, code, &error))
                batch->maps.insert(code, std::move(*map));
        }
        promise->set_value();
    });
}

std::optional<TranslationController::Map> TranslationController::readLocaleFile(const QString &code, QString *error)
{
    std::shared_ptr<ReadAhead> batch;
    {
        const std::lock_guard lock(readAheadMutex);
        if (latestReadAhead && latestReadAhead->dir == localeDir() && latestReadAhead->codes.removeOne(code))
            batch = latestReadAhead;
    }
    if (batch) {
        batch->done.wait();
        const std::lock_guard lock(readAheadMutex);
        if (auto found = batch->maps.find(code); found != batch->maps.end()) {
            Map map = std::move(*found);
            batch->maps.erase(found);
            return map;
        }
        // It did not parse: read it here, for the reason.
    }
    return parseLocaleFile(localeDir(), code, error);
}

namespace {

// The bytes of a locale file: a bundled resource (a path starting with ":") or a file on
// disk. No QFile: the read-ahead runs before the application object exists, and any QObject
// made on its thread then would make that thread Qt's main thread. A resource is a block of
// the program's own memory; a file is read with plain system calls.
std::optional<QByteArray> readBytes(const QString &path, QString *error)
{
    if (path.startsWith(QLatin1Char(':'))) {
        const QResource resource(path);
        if (!resource.isValid()) {
            *error = QStringLiteral("No such file or directory");
            return std::nullopt;
        }
        return resource.uncompressedData();
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(chunk, got);
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<TranslationController::Map> TranslationController::parseLocaleFile(const QString &dir, const QString &code,
                                                                                  QString *error)
{
    if (!isWellFormedCode(code)) {
        *error = QStringLiteral("not a locale code");
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = readBytes(dir + QLatin1Char('/') + code + QStringLiteral(".json"), error);
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the file does not hold a JSON object");
        return std::nullopt;
    }
    Map map;
    // About one text per 40 bytes of file: the table is sized once instead of growing a dozen times.
    map.reserve(bytes->size() / 40);
    _flattenMap(QString(), doc.object(), map);
    return map;
}

bool TranslationController::_loadLocale(const QString &code)
{
    QString error;
    if (auto map = readLocaleFile(code, &error)) {
        m_translations.insert(code, std::move(*map));
        return true;
    }
    qDebug().noquote() << QStringLiteral("Error loading locale file ") + code + QStringLiteral(": ") + error;
    if (code != kFallbackCode) {
        QString fallbackError;
        if (auto fallback = readLocaleFile(kFallbackCode, &fallbackError)) {
            m_translations.insert(kFallbackCode, std::move(*fallback));
        } else {
            qDebug().noquote() << QStringLiteral("Error loading locale file ") + kFallbackCode
                    + QStringLiteral(": ") + fallbackError;
        }
    }
    return false;
}

void TranslationController::ensureFallbackLoaded()
{
    // en_US backs up every other language, so a key a translation lacks still reads as
    // English rather than as the key.
    if (m_translations.contains(kFallbackCode)) {
        return;
    }
    QString error;
    if (auto fallback = readLocaleFile(kFallbackCode, &error)) {
        m_translations.insert(kFallbackCode, std::move(*fallback));
    }
}

namespace {

// Qt's own texts (file choosers, message-box buttons) in the language of `code`, from a
// translator that `owner` keeps as its child.
void loadQtTexts(QObject *owner, const QString &code)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const QString name = QStringLiteral("qtTexts");
    QTranslator *old = owner->findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly);
    // An installed translator is never loaded again: threads of the servers and the relay
    // translate Qt's socket texts at any moment, and a load frees the texts they may be
    // reading. The new one is installed, and the old one removed before it is deleted: both
    // take Qt's lock of the translators, which every translation holds while it reads.
    // Either way a LanguageChange is posted, merged with the one posted for our own texts.
    auto *texts = new QTranslator(owner);
    texts->setObjectName(name);
    // qtbase_fr.qm for fr_FR, qtbase_zh_TW.qm for zh_TW (Debian's qt6-translations-l10n).
    // Without a file Qt's texts stay English.
    if (texts->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app->installTranslator(texts);
    } else {
        qDebug().noquote() << "No translation of Qt's own texts for" << code;
        delete texts;
    }
    if (old) {
        app->removeTranslator(old);
        delete old;
    }
}

} // namespace

void TranslationController::setCurrentCode(const QString &code)
{
    const bool changed = code != m_currentCode;
    m_currentCode = code;
    const QString language = code.section(QLatin1Char('_'), 0, 0);
    const QString country = code.section(QLatin1Char('_'), 1, 1);
    QLocale::setDefault(QLocale(language + QLatin1Char('_') + country));
    loadQtTexts(this, code);
    if (QCoreApplication::instance()) {
        // Widgets re-read their texts on LanguageChange.
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::LanguageChange));
    }
    if (changed) {
        Q_EMIT currentCodeChanged(code);
    }
}

void TranslationController::initTranslations()
{
    try {
        QString code = AppSetting::getUserStringConfig(kLanguageKey, QString());
        if (code.isEmpty()) {
            code = deviceCode();
            // The device's language is kept when a translation of it exists; the file read
            // to find out is the one used, not read a second time.
            QString error;
            if (auto map = readLocaleFile(code, &error)) {
                m_translations.insert(code, std::move(*map));
            } else {
                code = kFallbackCode;
            }
            AppSetting::setUserStringConfig(kLanguageKey, code);
        }
        if (!m_translations.contains(code)) {
            _loadLocale(code);
        }
        ensureFallbackLoaded();
        setCurrentCode(code);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error initializing translations: ") + QString::fromUtf8(e.what());
    }
}

bool TranslationController::changeLocale(const QString &code)
{
    _loadLocale(code);
    if (!m_translations.contains(code)) {
        return false;
    }
    AppSetting::setUserStringConfig(kLanguageKey, code);
    // Only the chosen language is kept, besides en_US.
    for (auto it = m_translations.begin(); it != m_translations.end();) {
        if (it.key() != code && it.key() != kFallbackCode) {
            it = m_translations.erase(it);
        } else {
            ++it;
        }
    }
    ensureFallbackLoaded();
    setCurrentCode(code);
    return true;
}

QString TranslationController::fillParams(QString text, const QVariantMap &params)
{
    if (params.isEmpty()) {
        return text;
    }
    // Longer names first, so "@name" is not eaten by a parameter called "na".
    QStringList names = params.keys();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &name : std::as_const(names)) {
        text.replace(QLatin1Char('@') + name, params.value(name).toString());
    }
    return text;
}

QString TranslationController::text(const QString &key, const QVariantMap &params) const
{
    const auto lookup = [&](const QString &code) -> std::optional<QString> {
        const auto mapIt = m_translations.constFind(code);
        if (mapIt == m_translations.constEnd()) {
            return std::nullopt;
        }
        const auto textIt = mapIt->constFind(key);
        if (textIt == mapIt->constEnd()) {
            return std::nullopt;
        }
        return *textIt;
    };
    std::optional<QString> found = lookup(m_currentCode);
    if (!found) {
        const QString language = languageOf(m_currentCode);
        for (auto it = m_translations.constBegin(); it != m_translations.constEnd() && !found; ++it) {
            if (it.key() != m_currentCode && languageOf(it.key()) == language) {
                found = lookup(it.key());
            }
        }
    }
    if (!found) {
        found = lookup(kFallbackCode);
    }
    return fillParams(found.value_or(key), params);
}

QString trKey(const QString &key, const QVariantMap &params)
{
    if (const auto *controller = ServiceLocator::find<TranslationController>()) {
        return controller->text(key, params);
    }
    return TranslationController::fillParams(key, params);
}

} // namespace quillon
