#pragma once

#include "nettools/toolbox/toolbox_state.h"
#include "widgets/clickable_frame.h"

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;

namespace quillon {

class OverlayDialog;
class ProxyService;

// One tool of the toolbox: its icon in the tool's colour on a lightly tinted disc, the title
// in bold and the description in at most two lines, all centred; a tap anywhere runs it.
class ToolCard : public ClickableFrame {
    Q_OBJECT
public:
    ToolCard(const QString &titleKey, const QString &descriptionKey, const QString &icon, const QColor &colour,
             QWidget *parent = nullptr);

    QString titleKey() const { return m_titleKey; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }
protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void elideDescription();

    QString m_titleKey;
    QString m_descriptionKey;
    QString m_descriptionText;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};

// The cards in rows: the number of columns and the cells' shape follow the grid's own width
// (toolbox::gridColumns, toolbox::cellWidthToHeight); its height follows from them.
class ToolboxGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 16;

    explicit ToolboxGrid(QWidget *parent = nullptr);
    void addCard(ToolCard *card);
    QList<ToolCard *> cards() const { return m_cards; }
    int columns() const { return toolbox::gridColumns(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize cellSize(int width) const;
    void placeCards();

    QList<ToolCard *> m_cards;
};

// Subpage 3 of network acceleration: a header and the grid of six tools. The diagnosis,
// the speed test and the port scanner are dialogs of their own; the FAQ is the shared
// FAQ view; the IP lookup and the DNS list show their answers here. Every run shows its
// dialogs over the window and stops showing anything once the page is gone.
class ToolboxPage : public QWidget {
    Q_OBJECT
public:
    // The card order; also the index into cards().
    enum Tool { Diagnostic, Faq, SpeedTest, IpLookup, DnsQuery, PortScan };

    // `proxy` is the proxy service whose running flag and DNS list are read (the
    // process-wide one by default).
    explicit ToolboxPage(ProxyService *proxy = nullptr, QWidget *parent = nullptr);
    ~ToolboxPage() override;

    ToolboxGrid *grid() const { return m_grid; }
    QList<ToolCard *> cards() const { return m_grid->cards(); }

    OverlayDialog *_showConnectionDiagnostic();
    OverlayDialog *_showFAQ();
    OverlayDialog *_showNetworkSpeedTest();
    OverlayDialog *_showPortScanner();
    // The IP lookup and the DNS list; a card's tap starts them without waiting.
    QCoro::Task<> _showIpLookup();
    QCoro::Task<> _showDNSQuery();

    // The result dialog of the IP lookup and the DNS list: a 500 by 420 box with a header
    // (icon, bold title, close button), a divider and `content`; a tap outside closes it.
    OverlayDialog *_showToolDialog(const QString &title, QWidget *content, const QString &icon);

Q_SIGNALS:
    // The page is going away: runs stop and show nothing more.
    void closing();

protected:
    void changeEvent(QEvent *event) override;

private:
    static QCoro::Task<> ipLookup(QPointer<ToolboxPage> self);
    static QCoro::Task<> dnsQuery(QPointer<ToolboxPage> self, ProxyService *proxy);
    // A dialog made by another tool, opened by the window's width: a box that a tap outside
    // closes from 600 logical pixels, else a page over the window closed by its own button.
    static OverlayDialog *openByWidth(OverlayDialog *dialog, bool wide);
    OverlayDialog *showLoading(const QString &textKey, bool cancellable);
    QWidget *ipResultContent(const IpLookupReport &report);
    QWidget *ipErrorContent(bool proxyRunning, const QString &failure);
    QWidget *dnsResultContent(const QString &entries);
    QWidget *dnsErrorContent(const QString &failure);
    QLabel *proxyLine(QWidget *parent, bool running);
    bool isWide() const;
    void retranslate();

    ProxyService *m_proxy;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    ToolboxGrid *m_grid = nullptr;
};

} // namespace quillon
