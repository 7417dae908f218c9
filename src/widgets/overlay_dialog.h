#pragma once

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSize>

class QAbstractButton;
class QFrame;

namespace quillon {

// A dialog drawn inside its window: a dimmed scrim over the window's content and a box in
// its middle (or, as a full page, the whole window). It is a QDialog living as a child
// widget of the window, so it opens with open(), ends with done() and never runs an event
// loop of its own; run() opens one and awaits its end. A click on the scrim or Escape
// closes a dismissible dialog with kDismissed; a dialog that is not dismissible is closed
// only by its own buttons. A dialog deletes itself once it is done.
//
// The keys are the same in every dialog: it opens with its first field focused (or the
// field a subclass focused), Enter presses its accept button (and does nothing while that
// button is disabled or hidden, or in a multi-line text field, which keeps Enter for new
// lines; a focused button takes Enter itself), and when a dialog over it closes, the
// focus comes back to it, so Escape and Enter work there again without a click.
class OverlayDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDismissed = 2;
    static constexpr int kWindowMargin = 16;
    enum class Placement { Box, FullPage };

    // Opens over the window of `anyWidgetOfWindow`.
    explicit OverlayDialog(QWidget *anyWidgetOfWindow);
    ~OverlayDialog() override;

    // The box the content goes into (it has no layout yet).
    QFrame *card() const { return m_card; }

    void setPlacement(Placement placement);
    Placement placement() const { return m_placement; }
    // The box's width and, when not 0, its fixed height; both shrink to the window less
    // kWindowMargin on each side. Without a height the box is as tall as its content.
    void setBoxSize(int width, int height = 0);
    // The radius of the box's corners (the style's own by default, kDefaultCornerRadius).
    void setCornerRadius(int radius);
    int cornerRadius() const { return m_cornerRadius; }
    static constexpr int kDefaultCornerRadius = 8;
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    bool isDismissible() const { return m_dismissible; }
    // Called before an accepting button closes the dialog; false keeps it open.
    void setAcceptCheck(std::function<bool()> check) { m_acceptCheck = std::move(check); }
    // The button Enter presses: the dialog's confirming or starting action. A dialog whose
    // steps show different ones gives each; the first shown and enabled one is pressed.
    // Without any, the first shown default push button of the dialog.
    void setAcceptButton(QAbstractButton *button);
    // Enter presses this button alone, whatever was given before.
    void setEnterButton(QAbstractButton *button)
    {
        m_acceptButtons.clear();
        setAcceptButton(button);
    }
    QAbstractButton *acceptButton() const;
    // The first field of the dialog (a text field, spin box or editable drop-down) that
    // can take the focus; nullptr when it has none.
    QWidget *firstField() const;
    // After the dialog changed what it shows (another tab or page): its first field, else
    // the dialog itself, takes the keys.
    void focusFirstField();
    // Fields a page shows only once its data has loaded: the first of them takes the keys,
    // unless the focus has already gone to something the user can see.
    void focusFirstFieldIfIdle();
    // A dialog that only holds other screens (no confirming action of its own): Enter
    // presses nothing, whatever buttons its pages have.
    void setConfirms(bool confirms) { m_confirms = confirms; }
    bool confirms() const { return m_confirms; }

    // Places the box again (after its content changed size).
    void relayout();

    // Closes with QDialog::Accepted when the accept check allows it.
    void tryAccept();
    void done(int result) override;
    void reject() override;

    // Opens the dialog and waits until it is done; answers its result (kDismissed when the
    // window went away first).
    static QCoro::Task<int> run(OverlayDialog *dialog);

    // The dialogs open over a window, bottom to top.
    static QList<OverlayDialog *> openDialogs(const QWidget *window);
    static OverlayDialog *topDialog(const QWidget *window);

Q_SIGNALS:
    void closedWith(int result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab and Shift+Tab go round the dialog's own fields, never to the window under it.
    bool focusNextPrevChild(bool next) override;

    // The box's height for a width; by default its layout's.
    virtual int preferredBoxHeight(int width) const;

private:
    // Takes the window's palette anew after the theme changed.
    void followWindowPalette();
    // Gives the focus back to where it was before this dialog, or to the dialog beneath.
    void handFocusBack();

    QPointer<QWidget> m_window;
    QList<QPointer<QAbstractButton>> m_acceptButtons;
    QPointer<QWidget> m_focusBefore;
    QFrame *m_card = nullptr;
    Placement m_placement = Placement::Box;
    int m_boxWidth = 420;
    int m_boxHeight = 0;
    int m_cornerRadius = kDefaultCornerRadius;
    bool m_dismissible = true;
    bool m_confirms = true;
    bool m_done = false;
    std::function<bool()> m_acceptCheck;
};

namespace detail {
// Carries a dialog's result to the coroutine that waits for it.
class DialogOutcome : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void closed(int result);
};
} // namespace detail

} // namespace quillon
