#include "core/appearance/translation_controller.h"

#include <QFile>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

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

// The locale codes the language menu offers.
QStringList menuCodes(const TranslationController::Map &english)
{
    const QString prefix = QStringLiteral("settings.general.language.locales.");
    QStringList codes;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (it.key().startsWith(prefix))
            codes << it.key().mid(prefix.size());
    }
    codes.sort();
    return codes;
}

// The Markdown tables of assets/locales/GLOSSARY.md: the first table with a column named
// `firstColumn`, as rows of trimmed cells, its header first.
QList<QStringList> glossaryTable(const QString &firstColumn)
{
    QFile file(QStringLiteral(QUILLON_LOCALE_SOURCES "/GLOSSARY.md"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<QStringList> rows;
    bool inTable = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1Char('|'))) {
            if (inTable)
                break;
            continue;
        }
        QStringList cells = trimmed.mid(1, trimmed.size() - (trimmed.endsWith(QLatin1Char('|')) ? 2 : 1))
                                    .split(QLatin1Char('|'));
        for (QString &cell : cells)
            cell = cell.trimmed();
        if (!inTable) {
            if (cells.value(0) != firstColumn)
                continue;
            inTable = true;
        } else if (cells.value(0).startsWith(QLatin1String("---"))) {
            continue;
        }
        rows << cells;
    }
    return rows;
}

QStringList forms(const QString &cell)
{
    QStringList out;
    for (const QString &form : cell.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << form.trimmed();
    return out;
}

} // namespace

class TestLocaleFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyTextTranslated_data();
    void everyTextTranslated();
    void glossaryFollowed_data();
    void glossaryFollowed();
    void frenchTypography();
};

// One row per language the language menu offers.
void TestLocaleFiles::everyTextTranslated_data()
{
    QTest::addColumn<QString>("code");
    const auto english = load(TranslationController::kFallbackCode);
    QVERIFY(english);
    const QStringList codes = menuCodes(*english);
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

// One row per translated language of the menu.
void TestLocaleFiles::glossaryFollowed_data()
{
    QTest::addColumn<QString>("code");
    const auto english = load(TranslationController::kFallbackCode);
    QVERIFY(english);
    for (const QString &code : menuCodes(*english)) {
        if (code != TranslationController::kFallbackCode)
            QTest::addRow("%s", qPrintable(code)) << code;
    }
}

// Every text whose English text names a concept of the glossary uses that language's word for it.
void TestLocaleFiles::glossaryFollowed()
{
    QFETCH(QString, code);
    const auto english = load(TranslationController::kFallbackCode);
    const auto texts = load(code);
    QVERIFY(english && texts);
    const QList<QStringList> terms = glossaryTable(QStringLiteral("concept"));
    QVERIFY2(terms.size() > 1, "GLOSSARY.md has no table of concepts");
    const QStringList header = terms.first();
    const qsizetype englishColumn = header.indexOf(TranslationController::kFallbackCode);
    const qsizetype column = header.indexOf(code);
    QVERIFY2(englishColumn > 0 && column > 0, qPrintable(QStringLiteral("GLOSSARY.md has no column ") + code));
    for (const char *term : {"proxy", "server", "relay", "residential", "notebook", "chat", "rule", "outbound", "sharing"}) {
        QVERIFY2(std::any_of(terms.cbegin() + 1, terms.cend(),
                             [term](const QStringList &row) { return row.value(0) == QLatin1String(term); }),
                 term);
    }
    // Texts where the English word is a literal name or means something else.
    QSet<QString> literal;
    const QList<QStringList> exceptions = glossaryTable(QStringLiteral("key"));
    for (qsizetype i = 1; i < exceptions.size(); ++i) {
        QVERIFY2(english->contains(exceptions[i].value(0)), qPrintable(exceptions[i].value(0) + QStringLiteral(" is no key")));
        literal.insert(exceptions[i].value(0) + QLatin1Char('/') + exceptions[i].value(1));
    }

    const QString menu = QStringLiteral("settings.general.language.locales.");
    QStringList problems;
    for (qsizetype i = 1; i < terms.size(); ++i) {
        const QString term = terms[i].value(0);
        const QStringList words = forms(terms[i].value(column));
        QVERIFY2(!words.isEmpty(), qPrintable(term + QStringLiteral(" has no word for ") + code));
        QStringList alternatives;
        for (const QString &form : forms(terms[i].value(englishColumn)))
            alternatives << QRegularExpression::escape(form);
        const QRegularExpression named(QStringLiteral("\\b(%1)\\b").arg(alternatives.join(QLatin1Char('|'))),
                                       QRegularExpression::CaseInsensitiveOption);
        for (auto it = english->cbegin(); it != english->cend(); ++it) {
            if (it.key().startsWith(menu) || literal.contains(it.key() + QLatin1Char('/') + term)
                    || !named.match(it.value()).hasMatch())
                continue;
            const QString text = texts->value(it.key());
            const bool used = std::any_of(words.cbegin(), words.cend(), [&text](const QString &word) {
                return text.contains(word, Qt::CaseInsensitive);
            });
            if (!used)
                problems << QStringLiteral("%1: \"%2\" does not say %3 (%4)").arg(it.key(), text, words.first(), term);
        }
    }
    problems.sort();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// French texts use the typographic apostrophe, and a no-break space (U+00A0) before : ; ? ! and
// inside « ». A colon or question mark inside an address ("https://", "user:password@host") is
// left alone: only punctuation followed by a space or the end of the text is checked.
void TestLocaleFiles::frenchTypography()
{
    const auto texts = load(QStringLiteral("fr_FR"));
    QVERIFY(texts);
    const QChar noBreak(0x00A0);
    static const QRegularExpression punctuation(QStringLiteral("[:;?!](?=\\s|$|»)"));
    QStringList problems;
    for (auto it = texts->cbegin(); it != texts->cend(); ++it) {
        const QString &text = it.value();
        if (text.contains(QLatin1Char('\'')))
            problems << it.key() + QStringLiteral(": straight apostrophe in \"") + text + QLatin1Char('"');
        for (auto match = punctuation.globalMatch(text); match.hasNext();) {
            const qsizetype at = match.next().capturedStart();
            if (at == 0 || text.at(at - 1) != noBreak)
                problems << QStringLiteral("%1: no no-break space before \"%2\" in \"%3\"").arg(it.key(), text.at(at), text);
        }
        for (qsizetype at = 0; at < text.size(); ++at) {
            const bool open = text.at(at) == QChar(0x00AB) && (at + 1 == text.size() || text.at(at + 1) != noBreak);
            const bool close = text.at(at) == QChar(0x00BB) && (at == 0 || text.at(at - 1) != noBreak);
            if (open || close)
                problems << QStringLiteral("%1: no no-break space inside « » in \"%2\"").arg(it.key(), text);
        }
    }
    problems.sort();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestLocaleFiles)
#include "tst_locale_files.moc"
