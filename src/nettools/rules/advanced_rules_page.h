#pragma once

#include "nettools/rules/advanced_rules_state.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QPlainTextEdit;
class QPushButton;

namespace quillon {

class OverlayDialog;

// The advanced rules editor: the example and the key documentation beside a field for the
// user's JSON rule list, with clear and save buttons. The logic is AdvancedRulesState.
class AdvancedRulesPage : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedRulesPage(QWidget *parent = nullptr);

    // Opens the page over the window of `anchor`: a 900 x 750 dialog that a tap outside
    // closes when the window is at least 600 wide, else a page filling the window.
    static OverlayDialog *open(QWidget *anchor);

    AdvancedRulesState *state() const { return m_state; }
    QPlainTextEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *closeButton() const { return m_close; }

    void _saveAdvancedRules();
    QCoro::Task<void> _clearAdvancedRules();
    void _copyExample();

Q_SIGNALS:
    void closeRequested();

private:
    void showNotice(const AdvancedRulesState::Notice &notice);

    AdvancedRulesState *m_state = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace quillon
