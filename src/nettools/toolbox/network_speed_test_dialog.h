#pragma once

#include "nettools/toolbox/speed_test_run.h"
#include "widgets/overlay_dialog.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class QAction;

namespace quillon {

class ProxyService;

// The speed test as a dialog over the window: a 720 by 640 box that a tap outside closes
// when the window is at least 600 pixels wide, else a page filling the window, closed by its
// own close button. The work is done by SpeedTestRun.
class NetworkSpeedTestDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kWideLayoutMinWidth = 600;
    static constexpr QSize kPanelSize{720, 640};

    // Opens a new dialog over the window of `anchor` and shows it. `proxy` is the proxy
    // service whose running flag is read once, now (the process-wide one by default).
    static NetworkSpeedTestDialog *open(QWidget *anchor, ProxyService *proxy = nullptr);

    explicit NetworkSpeedTestDialog(QWidget *anchor, ProxyService *proxy = nullptr);
    ~NetworkSpeedTestDialog() override;

    SpeedTestRun *run() const { return m_run; }
    QWidget *panel() const { return card(); }
    QLineEdit *addressField() const { return m_address; }
    QPushButton *startButton() const { return m_start; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *badge() const { return m_badge; }
    QFrame *errorBox() const { return m_errorBox; }
    QFrame *resultsBox() const { return m_results; }
    bool isWideLayout() const { return m_wide; }

    // The texts a row shows: its speed ("12.34 Mbps") and progress ("56.7%").
    QString directRowSpeed() const;
    QString directRowPercent() const;
    QString proxyRowSpeed() const;
    QString proxyRowPercent() const;
    bool directRowShown() const;
    bool proxyRowShown() const;
    QPushButton *directStopButton() const;
    QPushButton *proxyStopButton() const;
    QString resultsText() const; // every text of the results box, one line each

    void _startSpeedTest();
    void _stopDirectTest();
    void _stopProxyTest();
    // Closes the dialog (its close button): cancels what runs and goes away.
    void closeDialog();
    // Every way of closing ends here, so the downloads stop with the dialog.
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row;
    struct ResultRow;
    void buildUi();
    void placePanel(); // box or full page, for the window's width
    void refresh();
    void _cancelAllRequests();

    QPointer<SpeedTestRun> m_run;
    QTimer m_refreshTimer; // a download reports every piece; the view follows at most every 40 ms
    bool m_wide = true;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QToolButton *m_close = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLineEdit *m_address = nullptr;
    QAction *m_addressIcon = nullptr;
    QPushButton *m_start = nullptr;
    std::unique_ptr<Row> m_directRow;
    std::unique_ptr<Row> m_proxyRow;
    QLabel *m_status = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorText = nullptr;
    QFrame *m_results = nullptr;
    QLabel *m_resultsTitle = nullptr;
    std::unique_ptr<ResultRow> m_directResult;
    std::unique_ptr<ResultRow> m_proxyResult;
    QFrame *m_comparison = nullptr;
    QLabel *m_trendIcon = nullptr;
    QLabel *m_comparisonTitle = nullptr;
    QLabel *m_comparisonDetail = nullptr;
    QLabel *m_recommendation = nullptr;
};

} // namespace quillon
