// The calculators' arithmetic and keys: evaluation, result texts, factorials and the key
// actions of one calculator.
#include "notes/calculator/calculator_state.h"
#include "notes/calculator/calculator_utils.h"

#include <QTest>

using namespace quillon;

namespace {

// Presses each key of a space-separated list.
CalculatorState pressed(const QString &keys, CalculatorState state = {})
{
    for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts))
        state.press(key);
    return state;
}

QString evaluated(const QString &expression)
{
    return CalculatorState::evaluateExpression(expression);
}

} // namespace

class TestCalculator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("result");
        QTest::newRow("new") << "" << "" << "0";
        QTest::newRow("factorial key") << "5 x! =" << "5!" << "120.0";
        QTest::newRow("precedence") << "2 + 3 × 4 =" << "2+3×4" << "14.0";
        QTest::newRow("fraction") << "1 / 8 =" << "1/8" << "0.125";
        QTest::newRow("divide by zero") << "1 / 0 =" << "1/0" << "Infinity";
        QTest::newRow("large power") << "1 0 ^ 2 1 =" << "10^21" << "1e+21";
        QTest::newRow("empty") << "=" << "" << "Error";
        QTest::newRow("open parenthesis") << "( =" << "(" << "Error";
        QTest::newRow("sin 0") << "sin 0 ) =" << "sin(0)" << "0.0";
        QTest::newRow("cos 0") << "cos 0 ) =" << "cos(0)" << "1.0";
        QTest::newRow("no implicit multiplication") << "2 e" << "22.718281828459045" << "0";
        QTest::newRow("EXP 1 equals e") << "EXP 1 ) =" << "exp(1)" << "2.718281828459045";
        QTest::newRow("pi") << "π =" << "3.141592653589793" << "3.141592653589793";
        QTest::newRow("square root") << "√ 9 ) =" << "sqrt(9)" << "3.0";
        QTest::newRow("ln") << "ln 1 ) =" << "ln(1)" << "0.0";
        QTest::newRow("ans before any result") << "Ans" << "0" << "0";
        QTest::newRow("ans after result") << "2 × 3 = AC Ans" << "6.0" << "0";
        QTest::newRow("ans after error") << "4 = ( = AC Ans" << "4.0" << "0";
        QTest::newRow("ans after infinity") << "1 / 0 = AC Ans =" << "Infinity" << "Error";
        QTest::newRow("ans of exponent reads back") << "1 0 ^ 2 1 = AC Ans + 1 =" << "1e+21+1" << "1e+21";
        QTest::newRow("AC") << "7 + = AC" << "" << "0";
        QTest::newRow("DEL on empty") << "DEL" << "" << "0";
        QTest::newRow("DEL") << "1 2 DEL" << "1" << "0";
        QTest::newRow("DEL removes one sign") << "2 × DEL" << "2" << "0";
        QTest::newRow("keys extend after =") << "2 = + 1 =" << "2+1" << "3.0";
        QTest::newRow("Rad and Deg change nothing") << "sin 1 ) = Rad =" << "sin(1)" << "0.8414709848078965";
    }

    void keys()
    {
        QFETCH(QString, keys);
        QFETCH(QString, expression);
        QFETCH(QString, result);
        const CalculatorState state = pressed(keys);
        QCOMPARE(state.expression(), expression);
        QCOMPARE(state.result(), result);
    }

    void angleFlagAndAnswers()
    {
        CalculatorState state = pressed(QStringLiteral("Rad"));
        QVERIFY(!state.angleFlag());
        state.press(QStringLiteral("Deg"));
        QVERIFY(state.angleFlag());
        state = pressed(QStringLiteral("9 = ( ="));
        QCOMPARE(state.result(), QStringLiteral("Error"));
        QCOMPARE(state.lastAnswer(), QStringLiteral("9.0"));
        QCOMPARE(state.expression(), QStringLiteral("9("));
    }

    void grammar_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("result");
        QTest::newRow("right-associative power") << "2^3^2" << "512.0";
        QTest::newRow("unary minus below power") << "-2^2" << "-4.0";
        QTest::newRow("negated power in parentheses") << "(-2)^2" << "4.0";
        QTest::newRow("negative zero") << "-0" << "-0.0";
        QTest::newRow("minus after operator") << "2*-3" << "-6.0";
        QTest::newRow("double unary minus") << "--1" << "1.0";
        QTest::newRow("triple unary minus") << "---2" << "-2.0";
        QTest::newRow("minus minus after a number") << "2--1" << "3.0";
        QTest::newRow("minus minus minus after a number") << "2---1" << "1.0";
        QTest::newRow("double minus below power") << "--2^2" << "4.0";
        QTest::newRow("double minus after times") << "3*--2" << "6.0";
        QTest::newRow("double minus in parentheses") << "(--3)" << "3.0";
        QTest::newRow("double minus before a function") << "--sqrt(4)" << "2.0";
        QTest::newRow("plus then minus") << "2+-1" << "1.0";
        QTest::newRow("left-associative") << "8/4/2" << "1.0";
        QTest::newRow("subtraction") << "1-2-3" << "-4.0";
        QTest::newRow("unknown function") << "abs(1)" << "Error";
        QTest::newRow("unknown constant") << "pi" << "Error";
        QTest::newRow("built-in constant off") << "_e" << "Error";
        QTest::newRow("unary plus") << "+1" << "Error";
        QTest::newRow("comparison") << "1<2" << "Error";
        QTest::newRow("logical") << "1&&1" << "Error";
        QTest::newRow("ternary") << "1?2:3" << "Error";
        QTest::newRow("modulo") << "5%2" << "Error";
        QTest::newRow("two arguments") << "sqrt(1,2)" << "Error";
        QTest::newRow("list") << "1,2" << "Error";
        QTest::newRow("string") << "\"a\"" << "Error";
        QTest::newRow("variable") << "x" << "Error";
        QTest::newRow("hexadecimal") << "0x10" << "Error";
        QTest::newRow("inf name") << "inf" << "Error";
        QTest::newRow("unbalanced close") << "1)" << "Error";
        QTest::newRow("trailing operator") << "1+" << "Error";
        QTest::newRow("implicit product") << "2(3)" << "Error";
        QTest::newRow("empty parentheses") << "()" << "Error";
        QTest::newRow("leading point") << ".5" << "0.5";
        QTest::newRow("division sign") << "6÷4" << "1.5";
        QTest::newRow("tan") << "tan(0)" << "0.0";
        QTest::newRow("log of negative") << "ln(-1)" << "NaN";
        QTest::newRow("log of zero") << "ln(0)" << "-Infinity";
    }

    void grammar()
    {
        QFETCH(QString, expression);
        QFETCH(QString, result);
        QCOMPARE(evaluated(expression), result);
    }

    void numberText_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("text");
        QTest::newRow("1e21") << "10^21" << "1e+21";
        QTest::newRow("1e-7") << "10^-7" << "1e-7";
        QTest::newRow("0.000001") << "10^-6" << "0.000001";
        QTest::newRow("20 digits") << "123456789012345680000" << "123456789012345680000.0";
        QTest::newRow("0.1+0.2") << "0.1+0.2" << "0.30000000000000004";
        QTest::newRow("smallest subnormal") << "5e-324" << "5e-324";
        QTest::newRow("square root of -1") << "sqrt(-1)" << "NaN";
        QTest::newRow("negative infinity") << "-1/0" << "-Infinity";
        QTest::newRow("large with fraction digits") << "1.5e300" << "1.5e+300";
        QTest::newRow("negative small") << "-1/8" << "-0.125";
        QTest::newRow("integer") << "42" << "42.0";
        QTest::newRow("overflowing literal") << "1e999" << "Infinity";
    }

    void numberText()
    {
        QFETCH(QString, expression);
        QFETCH(QString, text);
        QCOMPARE(evaluated(expression), text);
    }

    void formatsValues()
    {
        QCOMPARE(CalculatorUtils::formatResult(0.0), QStringLiteral("0.0"));
        QCOMPARE(CalculatorUtils::formatResult(-0.0), QStringLiteral("-0.0"));
        QCOMPARE(CalculatorUtils::formatResult(1e21), QStringLiteral("1e+21"));
        QCOMPARE(CalculatorUtils::formatResult(999999999999999900000.0), QStringLiteral("999999999999999900000.0"));
        QCOMPARE(CalculatorUtils::formatResult(1.7976931348623157e308), QStringLiteral("1.7976931348623157e+308"));
        QCOMPARE(CalculatorUtils::formatResult(123.456), QStringLiteral("123.456"));
    }

    void factorials_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("result");
        QTest::newRow("0!") << "0!" << "1.0";
        QTest::newRow("1!") << "1!" << "1.0";
        QTest::newRow("20!") << "20!" << "2432902008176640000.0";
        QTest::newRow("21!") << "21!" << "51090942171709440000.0";
        QTest::newRow("170!") << "170!" << "7.257415615307994e+306";
        QTest::newRow("171!") << "171!" << "Infinity";
        QTest::newRow("too long for 64 bits") << "99999999999999999999!" << "Infinity";
        QTest::newRow("huge exponent literal") << "1e300!" << "Infinity";
        QTest::newRow("non-integer") << "2.5!" << "Error";
        QTest::newRow("integer with point") << "3.0!" << "6.0";
        QTest::newRow("after parenthesis") << "(3)!" << "6.0";
        QTest::newRow("negative") << "(-1)!" << "Error";
        QTest::newRow("negated factorial") << "-3!" << "-6.0";
        QTest::newRow("two factorials") << "3!+4!" << "30.0";
        QTest::newRow("of a factorial") << "(3!)!" << "720.0";
        QTest::newRow("bare") << "!" << "Error";
    }

    void factorials()
    {
        QFETCH(QString, expression);
        QFETCH(QString, result);
        QCOMPARE(evaluated(expression), result);
    }

    void preprocessing()
    {
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("3!+4!")), QStringLiteral("6+24"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("20!")), QStringLiteral("2432902008176640000"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("(3)!")), QStringLiteral("(3)!"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("2.5!")), QStringLiteral("2.5!"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("1e+5!")), QStringLiteral("1e+5!"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("21!")), QStringLiteral("21!"));
        QCOMPARE(CalculatorUtils::preprocessFactorials(QStringLiteral("sin(0)")), QStringLiteral("sin(0)"));
    }
};

QTEST_GUILESS_MAIN(TestCalculator)
#include "tst_calculator.moc"
