#include "notes/calculator/calculator_utils.h"

#include <muParserBase.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quillon {

namespace {

constexpr int kLargestExact64 = 20;   // 21! no longer fits a signed 64-bit integer
constexpr int kLargestFinite = 170;   // 171! exceeds the largest double

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

double callSqrt(double v) { return std::sqrt(v); }
double callSin(double v) { return std::sin(v); }
double callCos(double v) { return std::cos(v); }
double callTan(double v) { return std::tan(v); }
double callLn(double v) { return std::log(v); }
double callExp(double v) { return std::exp(v); }
double callAdd(double a, double b) { return a + b; }
double callSub(double a, double b) { return a - b; }
double callMul(double a, double b) { return a * b; }
double callDiv(double a, double b) { return a / b; }
double callPow(double a, double b) { return std::pow(a, b); }
double callNegate(double v) { return -v; }

double callFactorial(double v)
{
    const std::optional<double> f = CalculatorUtils::factorial(v);
    if (!f)
        throw mu::ParserError("factorial of a negative or non-integer number");
    return *f;
}

// Reads a plain decimal number: digits with an optional point and an optional exponent.
// Names such as "inf" or "nan", hexadecimal and a leading sign are not numbers here.
// muparser passes the text from the current position on and the position to advance.
int readNumber(const mu::char_type *expr, int *pos, mu::value_type *value)
{
    const char *start = expr;
    const char *p = start;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9')
                ++q;
            p = q;
        }
    }
    double parsed = 0;
    const auto [end, error] = std::from_chars(start, p, parsed, std::chars_format::general);
    // Out of range still reads as the infinity or zero the literal rounds to.
    if (error == std::errc::result_out_of_range)
        parsed = std::strtod(std::string(start, p).c_str(), nullptr);
    else if (error != std::errc() || end != p)
        return 0;
    *pos += int(p - start);
    *value = parsed;
    return 1;
}

// muparser with its own functions, constants and operators replaced by exactly the set the
// calculator offers.
class CalculatorParser : public mu::ParserBase {
public:
    CalculatorParser()
    {
        EnableBuiltInOprt(false);
        AddValIdent(readNumber);
        InitCharSets();
        InitFun();
        InitConst();
        InitOprt();
    }

protected:
    void InitCharSets() override
    {
        DefineNameChars("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");
        DefineOprtChars("+-*/^!");
        DefineInfixOprtChars("-");
    }

    void InitFun() override
    {
        DefineFun("sqrt", callSqrt);
        DefineFun("sin", callSin);
        DefineFun("cos", callCos);
        DefineFun("tan", callTan);
        DefineFun("ln", callLn);
        DefineFun("exp", callExp);
    }

    void InitConst() override {}

    void InitOprt() override
    {
        DefineOprt("+", callAdd, mu::prADD_SUB, mu::oaLEFT, true);
        DefineOprt("-", callSub, mu::prADD_SUB, mu::oaLEFT, true);
        DefineOprt("*", callMul, mu::prMUL_DIV, mu::oaLEFT, true);
        DefineOprt("/", callDiv, mu::prMUL_DIV, mu::oaLEFT, true);
        DefineOprt("^", callPow, mu::prPOW, mu::oaRIGHT, true);
        // Below "^", so -2^2 is -(2^2).
        DefineInfixOprt("-", callNegate, mu::prINFIX, true);
        DefinePostfixOprt("!", callFactorial, true);
    }
};

// muparser takes one prefix minus before an operand. A run of them ("--1", the key pressed
// twice) is folded to its sign first: an even run goes, an odd one leaves one minus. A run
// after an operand starts with the binary minus, and that minus with an odd run after it is a
// plus, since a - (-b) is a + b whatever b's term holds.
std::string foldUnaryMinus(const std::string &text)
{
    std::string out;
    bool operandBefore = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            out += c;
            ++i;
            continue;
        }
        if (c != '-') {
            out += c;
            operandBefore = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == ')' || c == '!';
            ++i;
            continue;
        }
        std::size_t minuses = 0;
        while (i < text.size() && (text[i] == '-' || text[i] == ' ')) {
            minuses += text[i] == '-' ? 1 : 0;
            ++i;
        }
        if (operandBefore)
            out += minuses % 2 == 1 ? '-' : '+';
        else if (minuses % 2 == 1)
            out += '-';
        operandBefore = false;
    }
    return out;
}

} // namespace

std::optional<double> CalculatorUtils::factorial(double value)
{
    if (!(value >= 0) || std::floor(value) != value)
        return std::nullopt;
    if (value > kLargestFinite)
        return std::numeric_limits<double>::infinity();
    const int n = int(value);
    if (n <= kLargestExact64) {
        std::int64_t exact = 1;
        for (int i = 2; i <= n; ++i)
            exact *= i;
        return double(exact);
    }
    double product = 1;
    for (int i = 2; i <= n; ++i)
        product *= i;
    return product;
}

QString CalculatorUtils::preprocessFactorials(const QString &text)
{
    struct Match {
        qsizetype start;
        qsizetype length; // digits and "!"
    };
    std::vector<Match> matches;
    for (qsizetype i = 0; i < text.size();) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        if (j < text.size() && text[j] == u'!')
            matches.push_back({i, j - i + 1});
        i = j;
    }

    QString out = text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // The tail of a fraction or of an exponent ("2.5!", "1e5!", "1e+5!"): the evaluator
        // takes the whole number.
        const auto isExponentMark = [&](qsizetype at) {
            return at >= 0 && (text[at] == u'e' || text[at] == u'E');
        };
        const qsizetype before = it->start - 1;
        if (before >= 0
            && (text[before] == u'.' || isExponentMark(before)
                || ((text[before] == u'+' || text[before] == u'-') && isExponentMark(before - 1))))
            continue;
        const QStringView digits = QStringView(text).mid(it->start, it->length - 1);
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        if (!ok || n > kLargestExact64)
            continue; // left for the evaluator: double precision, Infinity above 170!
        std::int64_t f = 1;
        for (qint64 k = 2; k <= n; ++k)
            f *= k;
        out.replace(it->start, it->length, QString::number(f));
    }
    return out;
}

std::optional<double> CalculatorUtils::evaluate(const QString &expression)
{
    if (expression.trimmed().isEmpty())
        return std::nullopt;
    // Only numbers, names, the operators and parentheses: this also keeps out what muparser
    // parses even with its built-in operators off (the "?:" conditional, "," lists, strings).
    for (const QChar c : expression) {
        const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                             || QStringView(u"._+-*/^!() ").contains(c);
        if (!allowed)
            return std::nullopt;
    }
    const QByteArray ascii = expression.toLatin1();
    try {
        CalculatorParser parser;
        parser.SetExpr(foldUnaryMinus(ascii.toStdString()));
        int results = 0;
        const double *values = parser.Eval(results);
        if (results != 1)
            return std::nullopt;
        return values[0];
    } catch (const mu::ParserError &) {
        return std::nullopt;
    }
}

QString CalculatorUtils::formatResult(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    const bool negative = value < 0;
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                            std::chars_format::scientific);
    if (error != std::errc())
        return QStringLiteral("NaN");
    const std::string sci(buffer, end);
    const auto ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i) {
        if (sci[i] != '.')
            digits += sci[i];
    }
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const int k = int(digits.size());
    const int n = exponent + 1; // position of the decimal point relative to the digits

    std::string text;
    if (k <= n && n <= 21) {
        text = digits + std::string(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        text = digits.substr(0, std::size_t(n)) + '.' + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        text = "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        text = digits.substr(0, 1);
        if (k > 1)
            text += '.' + digits.substr(1);
        text += 'e';
        text += (n - 1) < 0 ? '-' : '+';
        text += std::to_string(std::abs(n - 1));
    }
    if (text.find('.') == std::string::npos && text.find('e') == std::string::npos)
        text += ".0";
    return (negative ? QStringLiteral("-") : QString()) + QString::fromStdString(text);
}

} // namespace quillon
