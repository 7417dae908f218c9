#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// English and simplified-Chinese names of 227 country codes, and the display orders of the
// residential location lists.
class CountryUtil {
public:
    // Shown first by both residential pools, in this order.
    static const QStringList kPriorityCountries;

    // The name of the upper-cased `code` in Chinese when `language` (lower-cased) is "cn" or
    // "zh" or starts with "zh", else in English; an unknown code is answered unchanged.
    static QString getCountryName(const QString &code, const QString &language);
    // Every code of the table, by the pinyin of the Chinese names for a Chinese language,
    // else by the English names.
    static QStringList getSortedCountryCodes(const QString &language);
    // All codes in table order.
    static QStringList allCodes();

    // "cn", "zh" or anything starting with "zh", compared as given.
    static bool isChineseLanguage(const QString &language);
    // The pinyin sort key of a name from the table: for a Chinese name its syllables
    // without tones, one blank between the parts; any other text is its own key.
    static QString pinyinOf(const QString &name);
    // The position of `code` in kPriorityCountries, or -1.
    static int priorityIndex(const QString &code);
};

} // namespace quillon
