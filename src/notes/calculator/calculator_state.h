#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// What one calculator holds and what its keys do to it; the widget only shows it.
class CalculatorState {
public:
    // The keys, row by row, left to right (eight rows of four).
    static const QStringList &keyLabels();
    static bool isFunctionKey(const QString &label);

    QString expression() const { return m_expression; }
    QString result() const { return m_result; }
    bool angleFlag() const { return m_angleFlag; }
    QString lastAnswer() const { return m_lastAnswer; }

    // Applies one key. Nothing is inserted implicitly (no multiplication sign, no closing
    // parenthesis); keys after "=" extend the expression just evaluated.
    void press(const QString &label);

    // The result text of evaluating an expression as "=" does, or "Error".
    static QString evaluateExpression(const QString &expression);

private:
    void calculateResult();

    QString m_expression;
    QString m_result = QStringLiteral("0");
    bool m_angleFlag = true; // flipped by "Rad"/"Deg"; trigonometry always takes radians
    QString m_lastAnswer = QStringLiteral("0");
};

} // namespace quillon
