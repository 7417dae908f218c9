#pragma once

#include "nettools/toolbox/port_scan_run.h"
#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPointer>
#include <QTimer>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace quillon {

// The port scanner over the window: a box 600 pixels wide that a tap outside closes when
// the window is wide, else a page filling the window that only its close button closes.
// It shows the form, the scan under way or the result; the scan is PortScanRun's. Closing
// it ends the scan.
class PortScannerDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 600;
    static constexpr int kListHeight = 200;

    PortScannerDialog(QWidget *window, bool wide, PortScanRun::Seams seams = PortScanRun::Seams::real());
    ~PortScannerDialog() override;

    PortScanRun *run() const { return m_run; }
    bool isWideLayout() const { return m_wide; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *startPortField() const { return m_startPort; }
    QLineEdit *endPortField() const { return m_endPort; }
    QCheckBox *rangeBox() const { return m_range; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *scanAgainButton() const { return m_again; }
    QPushButton *finishButton() const { return m_finish; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *infoIcon() const { return m_info; }
    bool formShown() const;
    bool scanViewShown() const;
    bool resultShown() const;
    // The rows of the open-ports list, one text per row ("Port 22 · Possible service: SSH").
    QStringList portRows() const;
    QString emptyListText() const; // the italic line, empty when the list shows rows
    // Brings the view up to date now rather than at the next pause.
    void refreshNow() { refresh(); }

    void closeDialog();
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void refresh();
    void rebuildRows();

    QPointer<PortScanRun> m_run;
    QTimer m_refreshTimer; // a scan reports every port; the view follows at most every 40 ms
    bool m_wide = true;
    QList<int> m_rowsShown;
    bool m_rowsBuilt = false;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_hostLabel = nullptr;
    QLineEdit *m_host = nullptr;
    QCheckBox *m_range = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_startLabel = nullptr;
    QLineEdit *m_startPort = nullptr;
    QLabel *m_endLabel = nullptr;
    QLineEdit *m_endPort = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_scanTop = nullptr;
    QLabel *m_scanHeading = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_scanStatus = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_foundHeading = nullptr;
    QWidget *m_resultTop = nullptr;
    QLabel *m_resultHeading = nullptr;
    QLabel *m_resultStatus = nullptr;
    QLabel *m_emptyLine = nullptr;
    QFrame *m_listBox = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_resultButtons = nullptr;
    QPushButton *m_again = nullptr;
    QPushButton *m_finish = nullptr;
};

} // namespace quillon
