#pragma once

#include <QFrame>

namespace quillon {

class ElidedLabel;
class NetworkSpeedMonitor;

// The live upload and download speed of the proxy, in the footer of the network
// acceleration sidebar. Extended: each speed is an icon with its text, the two share the
// width with a thin separator between them; collapsed: the two icons alone. It polls the
// proxy core once a second while it exists and the application is in the foreground
// (NetworkSpeedMonitor).
class NetworkSpeedIndicator : public QFrame {
    Q_OBJECT
public:
    explicit NetworkSpeedIndicator(bool extended, QWidget *parent = nullptr);
    // With the monitor it shows (the indicator takes it over); for tests.
    NetworkSpeedIndicator(bool extended, NetworkSpeedMonitor *monitor, QWidget *parent = nullptr);

    bool isExtended() const { return m_extended; }
    NetworkSpeedMonitor *monitor() const { return m_monitor; }
    QString uploadText() const;
    QString downloadText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_buildSpeedItem(bool upload);
    void refresh();

    bool m_extended;
    NetworkSpeedMonitor *m_monitor;
    ElidedLabel *m_uploadLabel = nullptr;
    ElidedLabel *m_downloadLabel = nullptr;
    QWidget *m_separator = nullptr;
};

} // namespace quillon
