#pragma once

#include <array>

namespace quillon::country_table {

// One row of the country-name table (UTF-8 texts). The rows are generated at build time
// (cmake/country_table/generate.js) from the iso-codes names and their Chinese
// translations, with the pinyin of each Chinese name.
struct Row {
    const char *code;     // uppercase ISO 3166-1 alpha-2 (plus XK)
    const char *english;
    const char *chinese;
    const char *pinyin;   // the Chinese name's syllables without tones, ü written as v
};

extern const std::array<Row, 227> kRows;

} // namespace quillon::country_table
