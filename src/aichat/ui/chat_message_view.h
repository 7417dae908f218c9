#pragma once

#include <memory>

#include "widgets/markdown/markdown_html.h"
#include "widgets/markdown/markdown_page_view.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace quillon {

class ChatViewBridge;

// One row of the conversation as the view shows it.
struct ChatViewMessage {
    QString role; // "user", "assistant" or "system"
    QString label;
    QString content; // Markdown
    bool error = false;
    // The application's own line about the reply (why it stopped early, why it failed):
    // plain text, drawn below the content as a note apart from it.
    QString note = {};
};

// The message list of a conversation: one web page for the whole list, with the Markdown of
// each row rendered by MarkdownHtml (raw HTML shown as text, unsafe links dropped), formulas
// typeset by KaTeX and code highlighted, all from the application's resources; the page
// loads nothing from the network (the Markdown views' profile blocks every other request)
// and links open outside only for http(s) and mailto (see MarkdownPageView).
//
// setMessages() may be called on every change: the view compares the new list with the one
// it shows and sends the page only what differs. A row whose text grew (a streamed reply)
// gets its changed last blocks, nothing else is rendered again; rows inserted or removed are
// spliced in. Updates reach the page at most once per update interval (40 ms by default).
class ChatMessageView : public MarkdownPageView {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultUpdateInterval{40};
    // An update waits for this many times the last one's rendering after it started.
    static constexpr double kRenderSpacing = 5.0;

    explicit ChatMessageView(QWidget *parent = nullptr);
    ~ChatMessageView() override;

    // The rows, the row showing the typing mark (-1: none) and whether a reply streams (no
    // copy or delete is offered then). `scrollToEnd` moves the list to its end afterwards
    // while it follows its end: always for a list shown afresh or grown by rows at its end,
    // otherwise only until the user has scrolled away from the end (and again once the user
    // is back there).
    void setMessages(QList<ChatViewMessage> messages, int typingIndex, bool streaming, bool scrollToEnd);
    // One row changed (a streamed reply grew), the others stand: the update touches that row
    // only, whatever the length of the list. An index outside the list changes nothing.
    void updateMessage(int index, ChatViewMessage message, int typingIndex, bool streaming, bool scrollToEnd);
    // The rows last given.
    int messageCount() const { return int(m_wanted.size()); }
    void setTexts(const QString &copyTooltip, const QString &deleteTooltip, const QString &typing);
    void setUpdateInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    // The spacing of updates in times the last one's rendering (kRenderSpacing; the benchmark
    // sets 0 to make every piece an update).
    void setRenderSpacing(double factor) { m_renderSpacing = factor; }

    // The page shows the latest list.
    bool isUpToDate() const { return isReady() && !m_inFlight && !m_pending; }
    int shownCount() const { return int(m_shown.size()); }

    // Figures for tests and the benchmark: rows whose Markdown was rendered (in whole or in
    // part) since the view was made, and updates sent to the page.
    qint64 renderedRows() const { return m_renderedRows; }
    qint64 updatesSent() const { return m_updatesSent; }
    // Bytes of the update scripts sent to the page since the view was made.
    qint64 bytesSent() const { return m_bytesSent; }
    // Time the last update took, from the start of its rendering to the page's answer.
    double lastUpdateMs() const { return m_lastUpdateMs; }
    double lastRenderMs() const { return m_lastRenderMs; }
    // The CPU time the last update took in the application, from its rendering to its script
    // handed to the page.
    double lastUpdateCpuMs() const { return m_lastUpdateCpuMs; }

    static QUrl pageUrl();

Q_SIGNALS:
    void copyRequested(int index);
    void deleteRequested(int index);
    void codeCopied(const QString &text);
    // The page shows the latest list (after each update that reached it).
    void contentUpdated();
    // The page answered an update (whether or not more is waiting); lastUpdateMs() is its cost.
    void updateApplied();

private:
    friend class ChatViewBridge;
    struct Shown {
        ChatViewMessage message;
        QStringList blocks;
    };

    void onPageReady();
    void onApplied(int sequence);
    // The page has applied the update in flight.
    void finishUpdate();
    void schedule();
    void flush();
    void applyTexts();
    QStringList render(const QString &markdown);
    // The row's blocks: its content's, then its note's.
    QStringList renderRow(const ChatViewMessage &message);
    static QStringList noteBlocks(const ChatViewMessage &message);
    // The ops that bring row `index` of the page from `shown` to `wanted`, whose text
    // changed in place; answers the row's blocks.
    QStringList patchRow(int index, const Shown &shown, const ChatViewMessage &wanted, QJsonArray &ops,
                         QJsonArray &headers);
    void send(const QJsonArray &ops, const QString &scroll, const QElapsedTimer &clock);

    MarkdownHtml m_renderer;
    // The row whose text grows (a streamed reply): its blocks as the page holds them.
    IncrementalMarkdown m_growing;
    int m_growingRow = -1;
    QList<ChatViewMessage> m_wanted;
    // Only this row changed since the last update (-1: the list must be compared whole).
    int m_changedRow = -1;
    bool m_wholeList = true;
    int m_wantedTyping = -1;
    bool m_wantedStreaming = false;
    bool m_wantedScroll = false;
    QList<Shown> m_shown;
    int m_shownTyping = -2;
    bool m_shownStreaming = false;

    QString m_copyTooltip;
    QString m_deleteTooltip;
    QString m_typingText = QStringLiteral("Typing...");

    bool m_inFlight = false;
    // Updates sent, and the one whose rows still go in over the page's frames (0: none).
    int m_applySequence = 0;
    int m_awaitedApply = 0;
    QElapsedTimer m_applyClock;
    // False once this view is being destroyed (shared with the script answers it waits for).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_pending = false;
    std::chrono::milliseconds m_interval = kDefaultUpdateInterval;
    double m_renderSpacing = kRenderSpacing;
    QTimer m_timer;
    QElapsedTimer m_sinceFlush;

    qint64 m_renderedRows = 0;
    qint64 m_updatesSent = 0;
    qint64 m_bytesSent = 0;
    double m_lastUpdateMs = 0;
    double m_lastRenderMs = 0;
    double m_lastUpdateCpuMs = 0;
    double m_flushCpuStart = 0;

    ChatViewBridge *m_bridge = nullptr;
};

} // namespace quillon
