#pragma once

#include "notes/calculator/calculator_state.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QWidget>

class QGridLayout;
class QKeyEvent;
class QLabel;
class QMenu;
class QToolButton;

namespace quillon {

// The calculator's two-line display: the expression, and "= " with the result below it,
// both right-aligned on one line each and cut with an ellipsis when too long.
class Display : public QWidget {
    Q_OBJECT
public:
    explicit Display(QWidget *parent = nullptr);
    void setContent(const QString &expression, const QString &result);
    QString expression() const { return m_expression; }
    QString result() const { return m_result; }
    // The two lines as drawn at the current width.
    QString shownExpression() const;
    QString shownResult() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont expressionFont() const;
    QFont resultFont() const;

    QString m_expression;
    QString m_result;
};

// One key: its label in bold, scaled down to fit; function keys in the primary colour.
class CalculatorButton : public QAbstractButton {
    Q_OBJECT
public:
    CalculatorButton(const QString &label, bool isFunction, QWidget *parent = nullptr);
    QString label() const { return m_label; }
    bool isFunction() const { return m_isFunction; }
    // The point size the label is drawn with at the current size.
    qreal labelPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_isFunction;
};

// One calculator: a framed box with the display above eight rows of four keys. The one
// with the focus takes the keyboard: a typed digit, operator, parenthesis or point, Enter
// or "=", Backspace and Escape press the matching key ("DEL" and "AC" for the last two).
class CalculatorWidgetWrapper : public QFrame {
    Q_OBJECT
public:
    explicit CalculatorWidgetWrapper(QWidget *parent = nullptr);

    const CalculatorState &state() const { return m_state; }
    Display *display() const { return m_display; }
    QList<CalculatorButton *> buttons() const { return m_buttons; }
    CalculatorButton *button(const QString &label) const;

    void _onButtonPressed(const QString &label);

    // The key a key press stands for; empty when none.
    static QString keyLabelFor(const QKeyEvent *event);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void buildButtonRow(QGridLayout *grid, int row, const QStringList &labels);

    CalculatorState m_state;
    Display *m_display = nullptr;
    QList<CalculatorButton *> m_buttons;
};

// The calculator page: a slim header with the count menu, and one to four calculators.
class PrivacyCalculatorPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCountKey = QStringLiteral("privacy_calculator_count");

    explicit PrivacyCalculatorPage(QWidget *parent = nullptr);

    int count() const { return m_count; }
    // The calculators shown, in reading order.
    QList<CalculatorWidgetWrapper *> calculators() const;
    QMenu *countMenu() const { return m_menu; }
    QToolButton *menuButton() const { return m_menuButton; }

    // A choice from the count menu (1 to 4).
    void chooseCount(int value);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _initializeApp();
    void _buildCalculatorLayout();
    void retranslate();

    int m_count = 1;
    QLabel *m_title = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<CalculatorWidgetWrapper *> m_all; // made on demand, kept while the page lives
};

} // namespace quillon
