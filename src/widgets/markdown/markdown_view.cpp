#include "widgets/markdown/markdown_view.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "widgets/markdown/code_wrapper.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace quillon {

// The page's counterpart in the web channel; its slots are all the page may call.
class MarkdownBridge : public QObject {
    Q_OBJECT
public:
    explicit MarkdownBridge(MarkdownView *view) : QObject(view), m_view(view) {}

public Q_SLOTS:
    void pageReady() { m_view->onPageReady(); }
    void reportHeight(int height) { m_view->onHeightReported(height); }
    void copyToClipboard(const QString &text) { m_view->copyToClipboard(text); }
    void textShown(int sequence) { m_view->onTextShown(sequence); }

private:
    MarkdownView *m_view;
};

QUrl MarkdownView::pageUrl()
{
    return QUrl(QStringLiteral("qrc:/markdown/view.html"));
}

MarkdownView::MarkdownView(QWidget *parent)
    : MarkdownPageView(parent, QStringLiteral("quillon.setTheme")),
      m_blocks(MarkdownHtml(MarkdownHtml::Options{trKey(CodeWrapper::kCopyTooltipKey)}))
{
    m_bridge = new MarkdownBridge(this);

    // A new interface language re-renders the copy buttons' tooltips.
    if (auto *translations = ServiceLocator::find<TranslationController>())
        connect(translations, &TranslationController::currentCodeChanged, this, [this] { scheduleFlush(); });
    openMarkdownPage(pageUrl(), QStringLiteral("Markdown view"), m_bridge);
}

// The page is our child and goes with us; the shared profile it uses lives until the
// application ends.
MarkdownView::~MarkdownView()
{
    // The page goes after this object's members, in the base's destructor, and answers the
    // scripts still running then with no result: those answers must find nothing to do.
    *m_alive = false;
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_markdown = markdown;
    scheduleFlush();
}

void MarkdownView::appendMarkdown(const QString &piece)
{
    if (piece.isEmpty())
        return;
    m_markdown.append(piece);
    scheduleFlush();
}

void MarkdownView::setDarkMode(bool dark)
{
    setTheme(defaultTheme(dark));
}

void MarkdownView::setContentPadding(const QMargins &padding)
{
    m_padding = padding;
    applyPadding();
}

void MarkdownView::setCodeBlockStyle(const CodeBlockStyle &style)
{
    m_codeStyle = style;
    applyCodeStyle();
}

void MarkdownView::setUnderlineLinks(bool underline)
{
    m_underlineLinks = underline;
    applyCodeStyle();
}

void MarkdownView::applyCodeStyle()
{
    if (!isReady())
        return;
    // Only names of the bundled sheets reach the page.
    static const QRegularExpression themeName(QStringLiteral("^[a-z0-9-]*$"));
    const QString theme = themeName.match(m_codeStyle.highlightTheme).hasMatch() ? m_codeStyle.highlightTheme
                                                                                : QString();
    const QJsonObject style{
        {QStringLiteral("theme"), theme},
        {QStringLiteral("fontSize"), m_codeStyle.fontPixelSize},
        {QStringLiteral("background"),
         m_codeStyle.background.isValid() ? m_codeStyle.background.name(QColor::HexRgb) : QString()},
        {QStringLiteral("radius"), m_codeStyle.cornerRadius},
        {QStringLiteral("underlineLinks"), m_underlineLinks},
    };
    runJavaScript(QStringLiteral("quillon.setCodeStyle(%1)")
                              .arg(QString::fromUtf8(QJsonDocument(style).toJson(QJsonDocument::Compact))));
}

QSize MarkdownView::sizeHint() const
{
    const QSize base = WebContentView::sizeHint();
    return m_contentHeight > 0 ? QSize(base.width(), m_contentHeight) : base;
}

void MarkdownView::copyToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT codeCopied(text);
}

void MarkdownView::onPageReady()
{
    markReady();
    m_blocks.reset(); // the page shows nothing yet
    applyTheme();
    applyPadding();
    applyCodeStyle();
    m_flushScheduled = false;
    m_inFlight = false;
    m_awaitedFrame = 0;
    flush();
}

void MarkdownView::onTextShown(int sequence)
{
    if (sequence != m_awaitedFrame)
        return;
    m_awaitedFrame = 0;
    m_inFlight = false;
    if (m_dirty)
        scheduleFlush();
    else
        Q_EMIT contentUpdated();
}

void MarkdownView::onHeightReported(int height)
{
    if (height == m_contentHeight)
        return;
    m_contentHeight = height;
    updateGeometry();
    Q_EMIT contentHeightChanged(height);
}

void MarkdownView::scheduleFlush()
{
    if (!isReady() || m_flushScheduled)
        return;
    m_flushScheduled = true;
    // Pieces that arrive in one turn of the event loop go to the page together, and an update
    // starts no sooner than five times its rendering took after the one before: however long
    // the text grows, rendering it takes at most a fifth of the time.
    const qint64 spacing = qint64(std::ceil(m_lastRenderMs * m_renderSpacing));
    const qint64 wait = m_sinceFlush.isValid() ? std::max<qint64>(0, spacing - m_sinceFlush.elapsed()) : 0;
    QTimer::singleShot(int(wait), this, [this] {
        m_flushScheduled = false;
        flush();
    });
}

void MarkdownView::flush()
{
    if (!isReady())
        return;
    if (m_inFlight) {
        m_dirty = true;
        return;
    }
    m_dirty = false;
    m_sinceFlush.start();
    m_flushCpuStart = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    // The copy button's tooltip in the language of the moment.
    const QString tooltip = trKey(CodeWrapper::kCopyTooltipKey);
    if (tooltip != m_blocks.renderer().options().copyTooltip) {
        // Every block is rendered again with the new text; those that came out the same
        // stay on the page.
        const QStringList shown = m_blocks.blocks();
        m_blocks = IncrementalMarkdown(MarkdownHtml(MarkdownHtml::Options{tooltip}));
        const IncrementalMarkdown::Change whole = m_blocks.setText(m_markdown);
        Q_UNUSED(whole);
        qsizetype keep = 0;
        const QStringList blocks = m_blocks.blocks();
        while (keep < blocks.size() && keep < shown.size() && blocks.at(keep) == shown.at(keep))
            ++keep;
        m_lastRenderMs = double(clock.nsecsElapsed()) / 1e6;
        send(keep, blocks.mid(keep));
        return;
    }
    const IncrementalMarkdown::Change change = m_blocks.setText(m_markdown);
    m_lastRenderMs = double(clock.nsecsElapsed()) / 1e6;
    send(change.keep, change.blocks);
}

void MarkdownView::send(qsizetype keep, const QStringList &blocks)
{
    m_inFlight = true;
    // A text shown afresh counts as shown once the page has drawn it: its first frame lays
    // out and paints all that is in view, which the next piece would otherwise wait behind
    // as if the piece were slow. A piece that grows the text counts once the page has it.
    const bool fresh = keep == 0 && !blocks.isEmpty();
    const int sequence = fresh ? ++m_frameSequence : 0;
    m_awaitedFrame = sequence;
    // One multi-argument arg(): the text's own percent signs are never read as placeholders.
    const QString script = QStringLiteral("quillon.update(%1, %2, %3)")
                               .arg(QString::number(keep),
                                    QString::fromUtf8(
                                        QJsonDocument(QJsonArray::fromStringList(blocks)).toJson(QJsonDocument::Compact)),
                                    QString::number(sequence));
    ++m_updatesSent;
    m_bytesSent += script.size();
    QPointer<MarkdownView> self(this);
    runJavaScript(script, [self, alive = m_alive, sequence](const QVariant &result) {
        if (!self || !*alive)
            return;
        // The page answers the number of blocks it shows; nothing comes back from a script
        // that failed, nor will the page report the text drawn.
        if (!result.isValid()) {
            self->onUpdateFailed(sequence);
            return;
        }
        if (sequence != 0)
            return; // answered once the page has drawn it
        self->m_inFlight = false;
        if (self->m_dirty)
            self->scheduleFlush();
        else
            Q_EMIT self->contentUpdated();
    });
    m_lastUpdateCpuMs = threadCpuMs() - m_flushCpuStart;
}

void MarkdownView::onUpdateFailed(int sequence)
{
    if (sequence != m_awaitedFrame)
        return; // a later update is under way
    qWarning("MarkdownView: the page refused an update; the whole text is sent with the next one");
    m_awaitedFrame = 0;
    m_inFlight = false;
    // What the page shows is unknown now: the next update replaces all of it.
    m_blocks.reset();
    if (m_dirty)
        scheduleFlush();
    else
        Q_EMIT contentUpdated();
}

void MarkdownView::applyPadding()
{
    if (!isReady())
        return;
    runJavaScript(QStringLiteral("quillon.setPadding(%1, %2, %3, %4)")
                              .arg(QString::number(m_padding.top()), QString::number(m_padding.right()),
                                   QString::number(m_padding.bottom()), QString::number(m_padding.left())));
}

} // namespace quillon

#include "markdown_view.moc"
