#include "proxy/catalogue/country_util.h"

#include "proxy/catalogue/country_table.h"

#include <QHash>

#include <algorithm>

namespace quillon {

namespace {

struct Names {
    QHash<QString, QString> english;
    QHash<QString, QString> chinese;
    QHash<QString, QString> pinyinByChinese;
    QStringList codes;
};

const Names &names()
{
    static const Names table = [] {
        Names n;
        for (const auto &row : country_table::kRows) {
            const QString code = QString::fromLatin1(row.code);
            const QString chinese = QString::fromUtf8(row.chinese);
            n.codes.append(code);
            n.english.insert(code, QString::fromUtf8(row.english));
            n.chinese.insert(code, chinese);
            n.pinyinByChinese.insert(chinese, QString::fromUtf8(row.pinyin));
        }
        return n;
    }();
    return table;
}

} // namespace

const QStringList CountryUtil::kPriorityCountries = {
    QStringLiteral("CN"), QStringLiteral("HK"), QStringLiteral("MO"), QStringLiteral("TW"),
    QStringLiteral("US"), QStringLiteral("GB"), QStringLiteral("JP"), QStringLiteral("KR"),
    QStringLiteral("SG"), QStringLiteral("DE"), QStringLiteral("FR"), QStringLiteral("CA"),
    QStringLiteral("AU"), QStringLiteral("IN"), QStringLiteral("BR"), QStringLiteral("RU"),
    QStringLiteral("TH"), QStringLiteral("VN"), QStringLiteral("SA"),
};

bool CountryUtil::isChineseLanguage(const QString &language)
{
    return language == QLatin1String("cn") || language == QLatin1String("zh")
        || language.startsWith(QLatin1String("zh"));
}

QString CountryUtil::getCountryName(const QString &code, const QString &language)
{
    const QString key = code.toUpper();
    const auto &map = isChineseLanguage(language.toLower()) ? names().chinese : names().english;
    const auto it = map.constFind(key);
    return it == map.constEnd() ? code : *it;
}

QStringList CountryUtil::allCodes()
{
    return names().codes;
}

QString CountryUtil::pinyinOf(const QString &name)
{
    return names().pinyinByChinese.value(name, name);
}

int CountryUtil::priorityIndex(const QString &code)
{
    return static_cast<int>(kPriorityCountries.indexOf(code));
}

QStringList CountryUtil::getSortedCountryCodes(const QString &language)
{
    const bool chinese = isChineseLanguage(language.toLower());
    struct Keyed {
        QString key;
        QString code;
    };
    QList<Keyed> keyed;
    for (const auto &code : names().codes) {
        keyed.append({chinese ? pinyinOf(names().chinese.value(code)) : names().english.value(code), code});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed &a, const Keyed &b) { return QString::compare(a.key, b.key) < 0; });
    QStringList out;
    out.reserve(keyed.size());
    for (const auto &k : keyed) {
        out.append(k.code);
    }
    return out;
}

} // namespace quillon
