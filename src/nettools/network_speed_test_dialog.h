#pragma once

#include "nettools/speed_test_run.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quillon {

class ProxyService;

// The speed test as a dialog over the window: a 720 by 640 panel on a dimmed barrier that a
// tap outside the panel closes when the window is at least 600 pixels wide, else a panel
// filling the window, closed by its own close button. The work is done by SpeedTestRun.
class NetworkSpeedTestDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideLayoutMinWidth = 600;
    static constexpr QSize kPanelSize{720, 640};

    // Opens a new dialog over the window of `anchor` and shows it. `proxy` is the proxy
    // service whose running flag is read once, now (the process-wide one by default).
    static NetworkSpeedTestDialog *open(QWidget *anchor, ProxyService *proxy = nullptr);

    explicit NetworkSpeedTestDialog(QWidget *window, ProxyService *proxy = nullptr);
    ~NetworkSpeedTestDialog() override;

    SpeedTestRun *run() const { return m_run; }
    QWidget *panel() const { return m_panel; }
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
    // Closes the dialog: cancels what runs and goes away.
    void closeDialog();

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row;
    struct ResultRow;
    void buildUi();
    void placePanel();
    void refresh();
    void _cancelAllRequests();

    QPointer<SpeedTestRun> m_run;
    bool m_wide = true;
    bool m_closing = false;
    QWidget *m_panel = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    QToolButton *m_close = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLineEdit *m_address = nullptr;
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
