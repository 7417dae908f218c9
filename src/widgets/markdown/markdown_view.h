#pragma once

#include <memory>

#include "widgets/markdown/markdown_html.h"
#include "widgets/markdown/markdown_page_view.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace quillon {

class MarkdownBridge;

// Shows Markdown in a web page with KaTeX formulas and highlighted code, all loaded from the
// application's own resources: the page loads nothing from the network. The text can be
// replaced or grown piece by piece (streamed replies); only the blocks that changed are
// sent to the page, which is never reloaded for an update. Theme and links: see
// MarkdownPageView.
//
// The page lives in the browser engine, which the first view of the process loads (see
// WebContentView).
class MarkdownView : public MarkdownPageView {
    Q_OBJECT

public:
    explicit MarkdownView(QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Shows a text. Called again with a changed text (a reply that grew or was edited), it
    // updates the page in place: only the blocks that differ are replaced.
    void setMarkdown(const QString &markdown);
    // Adds to the end of the text (a streamed piece).
    void appendMarkdown(const QString &piece);
    const QString &markdown() const { return m_markdown; }

    void setDarkMode(bool dark);
    bool isDarkMode() const { return theme().dark; }

    void setContentPadding(const QMargins &padding);

    // A fixed look for code blocks in place of the theme's: a highlight.js theme the view
    // bundles ("a11y-light"; empty keeps the theme's), the code's text size in pixels (0
    // keeps 14), the box's colour (invalid keeps the theme's) and its corner radius.
    struct CodeBlockStyle {
        QString highlightTheme;
        int fontPixelSize = 0;
        QColor background;
        int cornerRadius = 8;
    };
    void setCodeBlockStyle(const CodeBlockStyle &style);
    // Links underlined (they are only coloured by default).
    void setUnderlineLinks(bool underline);

    // The page has the latest text; a text shown afresh (not grown from the one before)
    // counts only once the page has drawn it.
    bool isUpToDate() const { return isReady() && !m_inFlight && !m_dirty && !m_flushScheduled; }
    // The rendered height of the page in pixels (0 until known).
    int contentHeight() const { return m_contentHeight; }
    QSize sizeHint() const override;
    // Figures for tests and the benchmark: updates sent to the page, the bytes of their
    // scripts, and the time the last update's rendering took in the application.
    qint64 updatesSent() const { return m_updatesSent; }
    qint64 bytesSent() const { return m_bytesSent; }
    double lastRenderMs() const { return m_lastRenderMs; }
    // The CPU time the last update took in the application, from its rendering to its script
    // handed to the page.
    double lastUpdateCpuMs() const { return m_lastUpdateCpuMs; }
    // An update waits for this many times the last one's rendering after it started.
    static constexpr double kRenderSpacing = 5.0;
    // The spacing in times the last rendering (the benchmark sets 0 to make every piece an update).
    void setRenderSpacing(double factor) { m_renderSpacing = factor; }

    // The page's address.
    static QUrl pageUrl();

    // Puts a code block's text on the clipboard (the page's copy buttons call this).
    void copyToClipboard(const QString &text);

Q_SIGNALS:
    // The page shows the latest text (after each update that reached it).
    void contentUpdated();
    void contentHeightChanged(int height);
    void codeCopied(const QString &text);

private:
    friend class MarkdownBridge;
    void onPageReady();
    void onHeightReported(int height);
    void onTextShown(int sequence);
    void onUpdateFailed(int sequence);
    void scheduleFlush();
    void flush();
    void send(qsizetype keep, const QStringList &blocks);
    void applyPadding();
    void applyCodeStyle();

    // The blocks the page holds; an update sends those from the first that changed.
    IncrementalMarkdown m_blocks;
    QElapsedTimer m_sinceFlush;
    double m_lastRenderMs = 0;
    double m_lastUpdateCpuMs = 0;
    double m_renderSpacing = kRenderSpacing;
    double m_flushCpuStart = 0;
    qint64 m_updatesSent = 0;
    qint64 m_bytesSent = 0;
    QString m_markdown;
    QMargins m_padding;
    CodeBlockStyle m_codeStyle;
    bool m_underlineLinks = false;
    bool m_inFlight = false;
    // False once this view is being destroyed (shared with the script answers it waits for).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_dirty = false;
    bool m_flushScheduled = false;
    int m_contentHeight = 0;
    // The update whose drawing the view waits to hear of (0: none).
    int m_awaitedFrame = 0;
    int m_frameSequence = 0;
    MarkdownBridge *m_bridge = nullptr;
};

} // namespace quillon
