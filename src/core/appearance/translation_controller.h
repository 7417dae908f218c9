#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <thread>
#include <utility>

namespace quillon {

// Carries the interface language: loads one JSON file of texts per locale code
// ("en_US", "zh_CN", ...), flattens it into dotted keys, remembers the choice in setting
// `app_language` and switches the application's locale. en_US is always held beside the
// chosen language as the fallback for keys a translation lacks. Loading reads bundled resources,
// so it completes before the call returns.
class TranslationController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentCode READ currentCode NOTIFY currentCodeChanged)

public:
    using Map = QHash<QString, QString>;

    static inline const QString kFallbackCode = QStringLiteral("en_US");
    static inline const QString kDefaultLocaleDirectory = QStringLiteral(":/assets/locales");

    explicit TranslationController(QObject *parent = nullptr);

    // Parses the texts of en_US and of the device's language on a thread of its own, so that
    // initTranslations() finds them ready instead of reading them on the window's thread.
    // Started before the settings are read; the caller keeps the thread until it has called
    // initTranslations(). Each text file parsed ahead is used once; a later read of the same
    // language, or of another locale folder, reads the file again.
    [[nodiscard]] static std::jthread readAheadInBackground();

    // Loads the stored language, else the device's when a file exists for it, else en_US,
    // and stores the choice.
    void initTranslations();
    // Switches to the code when its file loads; otherwise nothing changes. Answers whether
    // the code is now current.
    bool changeLocale(const QString &code);

    QString currentCode() const { return m_currentCode; }
    QHash<QString, Map> translations() const { return m_translations; }

    // The text of a key: the current locale's map, then another loaded map of the same
    // language, then en_US, then the key itself; "@name" markers are filled from params.
    QString text(const QString &key, const QVariantMap &params = {}) const;

    static void _flattenMap(const QString &prefix, const QJsonObject &source, Map &target);
    static QString fillParams(QString text, const QVariantMap &params);

    // Where the locale files are read from; tests point it at their own folder.
    static void setLocaleDirectory(const QString &dir);
    static QString localeDirectory();
    // The device's language and country as the platform reports them (country empty when
    // it has none); tests replace it. nullopt restores the real device locale.
    static void setDeviceLocaleOverride(std::optional<std::pair<QString, QString>> locale);

Q_SIGNALS:
    void currentCodeChanged(const QString &code);

private:
    bool _loadLocale(const QString &code);
    void ensureFallbackLoaded();
    static std::optional<Map> readLocaleFile(const QString &code, QString *error);
    static std::optional<Map> parseLocaleFile(const QString &dir, const QString &code, QString *error);
    static QString deviceCode();
    static std::pair<QString, QString> deviceLocale();
    void setCurrentCode(const QString &code);

    QHash<QString, Map> m_translations;
    QString m_currentCode = kFallbackCode;
};

// Text of a key through the registered TranslationController; the key itself when none is
// registered.
QString trKey(const QString &key, const QVariantMap &params = {});

} // namespace quillon
