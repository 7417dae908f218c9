#include "notes/calculator/calculator_state.h"

#include "notes/calculator/calculator_utils.h"

#include <QHash>

namespace quillon {

const QStringList &CalculatorState::keyLabels()
{
    static const QStringList labels = {
        QStringLiteral("Rad"), QStringLiteral("Deg"), QStringLiteral("x!"), QStringLiteral("DEL"),
        QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"), QStringLiteral("ln"),
        QStringLiteral("π"),   QStringLiteral("e"),   QStringLiteral("√"),  QStringLiteral("EXP"),
        QStringLiteral("7"),   QStringLiteral("8"),   QStringLiteral("9"),  QStringLiteral("/"),
        QStringLiteral("4"),   QStringLiteral("5"),   QStringLiteral("6"),  QStringLiteral("×"),
        QStringLiteral("1"),   QStringLiteral("2"),   QStringLiteral("3"),  QStringLiteral("-"),
        QStringLiteral("0"),   QStringLiteral("."),   QStringLiteral("Ans"), QStringLiteral("+"),
        QStringLiteral("("),   QStringLiteral(")"),   QStringLiteral("AC"), QStringLiteral("="),
    };
    return labels;
}

bool CalculatorState::isFunctionKey(const QString &label)
{
    static const QStringList functions = {
        QStringLiteral("="),   QStringLiteral("AC"),  QStringLiteral("DEL"), QStringLiteral("Rad"),
        QStringLiteral("Deg"), QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"),
        QStringLiteral("ln"),  QStringLiteral("π"),   QStringLiteral("e"),   QStringLiteral("Ans"),
        QStringLiteral("EXP"), QStringLiteral("x!"),  QStringLiteral("√"),
    };
    return functions.contains(label);
}

void CalculatorState::press(const QString &label)
{
    static const QHash<QString, QString> appended = {
        {QStringLiteral("π"), QStringLiteral("3.141592653589793")},
        {QStringLiteral("e"), QStringLiteral("2.718281828459045")},
        {QStringLiteral("x!"), QStringLiteral("!")},
        {QStringLiteral("√"), QStringLiteral("sqrt(")},
        {QStringLiteral("EXP"), QStringLiteral("exp(")},
        {QStringLiteral("sin"), QStringLiteral("sin(")},
        {QStringLiteral("cos"), QStringLiteral("cos(")},
        {QStringLiteral("tan"), QStringLiteral("tan(")},
        {QStringLiteral("ln"), QStringLiteral("ln(")},
    };
    if (label == u"=") {
        calculateResult();
    } else if (label == u"AC") {
        m_expression.clear();
        m_result = QStringLiteral("0");
    } else if (label == u"DEL") {
        m_expression.chop(1);
    } else if (label == u"Rad" || label == u"Deg") {
        m_angleFlag = !m_angleFlag;
    } else if (label == u"Ans") {
        m_expression += m_lastAnswer;
    } else if (const auto it = appended.constFind(label); it != appended.constEnd()) {
        m_expression += *it;
    } else {
        m_expression += label;
    }
}

QString CalculatorState::evaluateExpression(const QString &expression)
{
    QString text = CalculatorUtils::preprocessFactorials(expression);
    text.replace(u'×', u'*').replace(u'÷', u'/');
    if (const std::optional<double> value = CalculatorUtils::evaluate(text))
        return CalculatorUtils::formatResult(*value);
    return QStringLiteral("Error");
}

void CalculatorState::calculateResult()
{
    m_result = evaluateExpression(m_expression);
    if (m_result != u"Error")
        m_lastAnswer = m_result;
}

} // namespace quillon
