#!/usr/bin/env node
// Writes the C++ country-name table of CountryUtil: English names from Debian's iso-codes
// (ISO 3166-1), their simplified-Chinese translations from the same package's zh_CN
// catalogue, and the pinyin of each Chinese name from pinyin-pro. A few rows are named here
// where the product shows its own or the catalogue's spelling is not the common short name.
//
// usage: node generate.js <iso_3166-1.json> <zh_CN iso_3166-1.mo> <output.cpp>
'use strict';
const fs = require('fs');
const path = require('path');
const { pinyin } = require('pinyin-pro');

// The table's keys in their order (uppercase ISO 3166-1 alpha-2, plus XK for Kosovo).
const CODES = (
  'US CN JP KR GB FR DE IT ES CA AU NZ RU IN BR MX AR CL CO PE VE ZA EG NG KE SA AE IL TR IR IQ ' +
  'SG MY TH VN PH ID PK BD NL BE CH AT SE NO DK FI PL CZ HU RO GR PT IE UA BY KZ UZ HK TW MO MM ' +
  'KH LA NP LK AF JO LB SY YE OM KW QA BH AM AZ GE AL BA BG HR CY EE IS LV LT LU MK MT MD ME RS ' +
  'SK SI DZ AO BJ BW BF BI CM CV CF TD KM CG CD CI DJ GQ ER ET GA GM GH GN GW LS LR LY MG MW ML ' +
  'MR MU MA MZ NA NE RW ST SN SC SL SO SS SD SZ TZ TG TN UG ZM ZW AG BS BB BZ CR CU DM DO SV GD ' +
  'GT HT HN JM NI PA KN LC VC TT BO EC GY PY SR UY BN TL FJ KI MH FM NR PW PG WS SB TO TV VU MN ' +
  'BT MV AD AI AW AX BM BQ CW FO GF GG GI GL GP GU IM JE KG KY LI MC MF MP MQ MS NC PF PR PS RE ' +
  'SH SM SX TC TJ VG VI YT TM XK').split(' ');

// [English, Chinese] chosen by the product; null keeps the catalogue's text.
const NAMES = {
  // The product's own names.
  US: ['United States', '美国'],
  CN: ['China', '中国'],
  KR: ['South Korea', '韩国'],
  HK: ['Hong Kong of China', '中国香港'],
  TW: ['Taiwan of China', '中国台湾'],
  MO: ['Macau of China', '中国澳门'],
  CZ: ['Czech Republic', '捷克'],
  BA: ['Bosnia and Herzegovina', '波黑'],
  CG: ['Congo', '刚果(布)'],
  CD: ['Democratic Republic of the Congo', '刚果(金)'],
  CI: ['Ivory Coast', '科特迪瓦'],
  SZ: ['Eswatini', '斯威士兰'],
  TL: ['East Timor', '东帝汶'],
  BQ: ['Caribbean Netherlands', '荷兰加勒比区'],
  AX: ['Åland Islands', '奥兰群岛'],
  XK: ['Kosovo', '科索沃'],
  // Common short names where the catalogue has a formal name or a misspelling.
  RU: ['Russia', null],
  FM: ['Micronesia', null],
  PS: ['Palestine', null],
  BN: ['Brunei', null],
  MF: ['Saint Martin', null],
  SX: ['Sint Maarten', null],
  SH: ['Saint Helena', '圣赫勒拿'],
  VG: ['British Virgin Islands', null],
  VI: ['U.S. Virgin Islands', null],
  BO: [null, '玻利维亚'],
  KH: [null, '柬埔寨'],
  SM: [null, '圣马力诺'],
  GT: [null, '危地马拉'],
  LC: [null, '圣卢西亚'],
  BW: [null, '博茨瓦纳'],
  BD: [null, '孟加拉国'],
  KG: [null, '吉尔吉斯斯坦'],
  PF: [null, '法属波利尼西亚'],
};

// A GNU message catalogue (.mo): msgid -> msgstr.
function readMo(file) {
  const b = fs.readFileSync(file);
  const magic = b.readUInt32LE(0);
  const little = magic === 0x950412de;
  if (!little && b.readUInt32BE(0) !== 0x950412de) throw new Error(`${file}: not a message catalogue`);
  const u32 = (o) => (little ? b.readUInt32LE(o) : b.readUInt32BE(o));
  const count = u32(8), originals = u32(12), translations = u32(16);
  const map = new Map();
  for (let i = 0; i < count; i++) {
    const ol = u32(originals + i * 8), oo = u32(originals + i * 8 + 4);
    const tl = u32(translations + i * 8), to = u32(translations + i * 8 + 4);
    map.set(b.toString('utf8', oo, oo + ol), b.toString('utf8', to, to + tl));
  }
  return map;
}

// Chinese characters (CJK unified ideographs and their extension A and compatibility blocks).
const isHan = (ch) => /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/u.test(ch);

// The sort key of a name: each Chinese character's syllable without tone (ü as v), other
// characters as they are, each part followed by one blank, without the trailing blank.
// A Chinese character without a known reading gives the whole name instead.
function transcribe(name) {
  const parts = pinyin(name, { toneType: 'none', type: 'all', v: true });
  let out = '';
  for (const part of parts) {
    if (isHan(part.origin)) {
      if (!part.isZh || !/^[a-z]+$/.test(part.pinyin)) return name;
      out += part.pinyin + ' ';
    } else {
      out += part.origin + ' ';
    }
  }
  return out.replace(/ $/, '');
}

function cString(text) {
  return '"' + text.replace(/[\\"]/g, (c) => '\\' + c) + '"';
}

function main() {
  const [isoFile, moFile, outFile] = process.argv.slice(2);
  if (!outFile) throw new Error('usage: generate.js <iso_3166-1.json> <iso_3166-1.mo> <output.cpp>');
  const iso = JSON.parse(fs.readFileSync(isoFile, 'utf8'))['3166-1'];
  const zh = readMo(moFile);
  const byCode = new Map(iso.map((e) => [e.alpha_2, e]));

  const rows = CODES.map((code) => {
    const entry = byCode.get(code);
    const chosen = NAMES[code] || [null, null];
    let en = chosen[0], cn = chosen[1];
    if (entry) {
      const english = entry.common_name || entry.name;
      en = en || english;
      cn = cn || zh.get(english) || zh.get(entry.name);
    }
    if (!en || !cn) throw new Error(`no ${en ? 'Chinese' : 'English'} name for ${code}`);
    return { code, en, cn, py: transcribe(cn) };
  });
  if (new Set(CODES).size !== CODES.length) throw new Error('repeated country code');

  let cpp = '// Generated by cmake/country_table/generate.js from iso-codes and pinyin-pro. Do not edit.\n';
  cpp += '#include "proxy/catalogue/country_table.h"\n\nnamespace quillon::country_table {\n\n';
  cpp += `const std::array<Row, ${rows.length}> kRows = {{\n`;
  for (const r of rows) cpp += `    {"${r.code}", ${cString(r.en)}, ${cString(r.cn)}, ${cString(r.py)}},\n`;
  cpp += '}};\n\n} // namespace quillon::country_table\n';

  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  const temp = outFile + '.tmp';
  fs.writeFileSync(temp, cpp);
  fs.renameSync(temp, outFile);
}

try {
  main();
} catch (error) {
  process.stderr.write(`country table: ${error.message}\n`);
  process.exit(1);
}
