#pragma once

#include <QString>

#include <optional>

namespace quillon {

// The arithmetic behind the calculators: factorial pre-processing, evaluation and the text
// of a result. Evaluation knows only "+", "-", "*", "/", "^" (right-associative), a unary
// minus that binds below "^", a postfix "!", parentheses and the functions sqrt, sin, cos,
// tan, ln and exp of one argument (radians); every other name or symbol fails.
class CalculatorUtils {
public:
    // Replaces each run of digits followed by "!" with the factorial's decimal text, from the
    // last match to the first. Exact 64-bit products are written out up to 20!; larger
    // factorials are left for the evaluator's "!" (double precision, Infinity above 170!).
    // A run that is only the tail of a larger number ("2.5!", "1e+5!") is left too, so the
    // evaluator sees the whole number.
    static QString preprocessFactorials(const QString &text);

    // The value of an expression (after "×" and "÷" have been mapped), or none when it is
    // empty, malformed, names something unknown or takes the factorial of a negative or
    // non-integer number.
    static std::optional<double> evaluate(const QString &expression);

    // The ECMAScript Number-to-String text of a value, with ".0" appended when the text has
    // neither a decimal point nor an exponent (3.0, 0.0, -0.0).
    static QString formatResult(double value);

    // The factorial of a non-negative integer as a double: exact up to 20!, the double
    // product up to 170!, Infinity beyond. None for a negative or non-integer value.
    static std::optional<double> factorial(double value);
};

} // namespace quillon
