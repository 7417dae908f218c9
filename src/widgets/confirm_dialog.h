#pragma once

#include "widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillon {

// The kit's message and question dialog: a title (plain, or with a success or failure
// icon and colour), a message, optional extra content and a row of buttons, each closing
// the dialog with its result code. Texts are given already translated.
class ConfirmDialog : public OverlayDialog {
    Q_OBJECT

public:
    enum class Tone { Plain, Success, Failure };
    enum class ButtonKind { Text, Filled, Danger };

    ConfirmDialog(QWidget *anyWidgetOfWindow, const QString &title, const QString &message);

    void setTone(Tone tone);
    // A button closing with `result`; QDialog::Accepted goes through the accept check.
    QPushButton *addButton(const QString &text, int result, ButtonKind kind);
    // Extra content (fields) between the message and the buttons.
    void addContent(QWidget *content);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

    // Cancel answers false, confirm true; a click outside or Escape counts as cancel.
    static QCoro::Task<bool> confirm(QWidget *anyWidgetOfWindow, QString title, QString message, QString cancelText,
                                     QString confirmText, ButtonKind confirmKind = ButtonKind::Filled);
    // The same for a step that cannot be undone: Enter presses Cancel, so the destructive
    // button has to be chosen on purpose.
    static QCoro::Task<bool> confirmIrreversible(QWidget *anyWidgetOfWindow, QString title, QString message,
                                                 QString cancelText, QString confirmText);
    // One button closing it; `dismissible` false keeps it open on a click outside.
    static QCoro::Task<void> inform(QWidget *anyWidgetOfWindow, QString title, QString message, QString okText,
                                    Tone tone = Tone::Plain, bool dismissible = true);

protected:
    void changeEvent(QEvent *event) override;

private:
    void decorateTitle();

    Tone m_tone = Tone::Plain;
    QLabel *m_titleIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QVBoxLayout *m_content = nullptr;
    QHBoxLayout *m_buttons = nullptr;
    bool m_acceptAdded = false;
};

// A spinner and a message; only the code that opened it closes it (done()).
class LoadingDialog : public OverlayDialog {
    Q_OBJECT

public:
    LoadingDialog(QWidget *anyWidgetOfWindow, const QString &message);
    QLabel *messageLabel() const { return m_message; }

private:
    QLabel *m_message = nullptr;
};

} // namespace quillon
