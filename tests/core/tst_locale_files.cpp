#include "core/translation_controller.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace quillon;

namespace {

// A bundled locale file, flattened; nullopt when it is missing or not a JSON object.
std::optional<TranslationController::Map> load(const QString &code)
{
    QFile file(TranslationController::kDefaultLocaleDirectory + QLatin1Char('/') + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    TranslationController::Map map;
    TranslationController::_flattenMap(QString(), document.object(), map);
    return map;
}

// The markers a text is filled through: "{name}", "{{name}}", "{0}" and "@name". An "@" inside a
// word is part of the text (an e-mail address, "user:password@host").
QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral(R"(\{\{?\w+\}?\}|(?<!\w)@\w+)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

class TestLocaleFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyTextTranslated_data();
    void everyTextTranslated();
};

// One row per language the language menu offers.
void TestLocaleFiles::everyTextTranslated_data()
{
    QTest::addColumn<QString>("code");
    const auto english = load(TranslationController::kFallbackCode);
    QVERIFY(english);
    const QString prefix = QStringLiteral("settings.general.language.locales.");
    QStringList codes;
    for (auto it = english->cbegin(); it != english->cend(); ++it) {
        if (it.key().startsWith(prefix))
            codes << it.key().mid(prefix.size());
    }
    codes.sort();
    QVERIFY(codes.contains(QStringLiteral("zh_TW")));
    for (const QString &code : std::as_const(codes))
        QTest::addRow("%s", qPrintable(code)) << code;
}

void TestLocaleFiles::everyTextTranslated()
{
    QFETCH(QString, code);
    const auto english = load(TranslationController::kFallbackCode);
    const auto texts = load(code);
    QVERIFY2(texts, qPrintable(code + QStringLiteral(".json is missing or not a JSON object")));

    QStringList problems;
    for (auto it = english->cbegin(); it != english->cend(); ++it) {
        const QString text = texts->value(it.key());
        if (text.isEmpty()) {
            problems << QStringLiteral("no text for %1").arg(it.key());
        } else if (placeholders(text) != placeholders(it.value())) {
            problems << QStringLiteral("%1: placeholders %2 instead of %3")
                                .arg(it.key(), placeholders(text).join(QLatin1Char(' ')),
                                     placeholders(it.value()).join(QLatin1Char(' ')));
        }
    }
    for (auto it = texts->cbegin(); it != texts->cend(); ++it) {
        if (!english->contains(it.key()))
            problems << QStringLiteral("%1 is not an English key").arg(it.key());
    }
    problems.sort();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestLocaleFiles)
#include "tst_locale_files.moc"
