#include "aichat/ui/chat_message_view.h"

#include "core/appearance/translation_controller.h"
#include "widgets/markdown/code_wrapper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <cmath>

static void initChatViewResources()
{
    Q_INIT_RESOURCE(chat_view_page);
    Q_INIT_RESOURCE(chat_message_view);
}

namespace quillon {

namespace {

QString kindOf(const QString &role)
{
    if (role == QLatin1String("user") || role == QLatin1String("system"))
        return role;
    return QStringLiteral("assistant");
}

QJsonObject headerOf(const ChatViewMessage &message)
{
    return QJsonObject{{QStringLiteral("kind"), kindOf(message.role)},
                       {QStringLiteral("label"), message.label},
                       {QStringLiteral("error"), message.error}};
}

bool sameText(const ChatViewMessage &a, const ChatViewMessage &b)
{
    return a.role == b.role && a.content == b.content && a.note == b.note;
}

bool sameHeader(const ChatViewMessage &a, const ChatViewMessage &b)
{
    return a.label == b.label && a.error == b.error && kindOf(a.role) == kindOf(b.role);
}

} // namespace

// The page's counterpart in the web channel; its slots are all the page may call.
class ChatViewBridge : public QObject {
    Q_OBJECT
public:
    explicit ChatViewBridge(ChatMessageView *view) : QObject(view), m_view(view) {}

public Q_SLOTS:
    void pageReady() { m_view->onPageReady(); }
    void copyCode(const QString &text) { Q_EMIT m_view->codeCopied(text); }
    void copyMessage(int index) { Q_EMIT m_view->copyRequested(index); }
    void deleteMessage(int index) { Q_EMIT m_view->deleteRequested(index); }
    void applied(int sequence) { m_view->onApplied(sequence); }

private:
    ChatMessageView *m_view;
};

QUrl ChatMessageView::pageUrl()
{
    return QUrl(QStringLiteral("qrc:/chatview/view.html"));
}

ChatMessageView::ChatMessageView(QWidget *parent)
    : MarkdownPageView(parent, QStringLiteral("quillonChat.setTheme"))
{
    initChatViewResources();
    setObjectName(QStringLiteral("chatMessageView"));
    m_bridge = new ChatViewBridge(this);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ChatMessageView::flush);

    openMarkdownPage(pageUrl(), QStringLiteral("Conversation view"), m_bridge);
}

ChatMessageView::~ChatMessageView()
{
    // The page goes after this object's members, in the base's destructor, and answers the
    // scripts still running then: those answers must find nothing to do.
    *m_alive = false;
}

void ChatMessageView::setMessages(QList<ChatViewMessage> messages, int typingIndex, bool streaming, bool scrollToEnd)
{
    m_wholeList = true;
    m_changedRow = -1;
    m_wanted = std::move(messages);
    m_wantedTyping = typingIndex;
    m_wantedStreaming = streaming;
    m_wantedScroll = m_wantedScroll || scrollToEnd;
    schedule();
}

void ChatMessageView::updateMessage(int index, ChatViewMessage message, int typingIndex, bool streaming,
                                    bool scrollToEnd)
{
    if (index < 0 || index >= m_wanted.size())
        return;
    if (!m_wholeList && m_changedRow >= 0 && m_changedRow != index)
        m_wholeList = true; // two rows changed: compared as a list
    if (!m_wholeList)
        m_changedRow = index;
    m_wanted[index] = std::move(message);
    m_wantedTyping = typingIndex;
    m_wantedStreaming = streaming;
    m_wantedScroll = m_wantedScroll || scrollToEnd;
    schedule();
}

void ChatMessageView::setTexts(const QString &copyTooltip, const QString &deleteTooltip, const QString &typing)
{
    m_copyTooltip = copyTooltip;
    m_deleteTooltip = deleteTooltip;
    m_typingText = typing;
    applyTexts();
}

void ChatMessageView::onPageReady()
{
    markReady();
    m_shown.clear();
    m_growingRow = -1;
    m_wholeList = true;
    m_changedRow = -1;
    m_shownTyping = -2;
    m_inFlight = false;
    m_awaitedApply = 0;
    applyTheme();
    applyTexts();
    m_pending = true;
    flush();
}

void ChatMessageView::schedule()
{
    m_pending = true;
    if (!isReady() || m_inFlight || m_timer.isActive())
        return;
    // At most one update per interval: a streamed reply's pieces arriving in between go
    // to the page together. An update also starts no sooner than five times the last one's
    // rendering took after it, so that rendering a long reply takes at most a fifth of the time.
    const qint64 spacing = std::max<qint64>(m_interval.count(), qint64(std::ceil(m_lastRenderMs * m_renderSpacing)));
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : spacing;
    m_timer.start(int(std::max<qint64>(0, spacing - since)));
}

QStringList ChatMessageView::render(const QString &markdown)
{
    ++m_renderedRows;
    return m_renderer.renderBlocks(markdown);
}

QStringList ChatMessageView::noteBlocks(const ChatViewMessage &message)
{
    if (message.note.isEmpty())
        return {};
    // One block of its own after the text's: never part of the reply's Markdown.
    QString text = message.note.toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return {QStringLiteral("<div class=\"reply-note\" role=\"note\">") + text + QStringLiteral("</div>")};
}

QStringList ChatMessageView::renderRow(const ChatViewMessage &message)
{
    return render(message.content) + noteBlocks(message);
}

QStringList ChatMessageView::patchRow(int index, const Shown &shown, const ChatViewMessage &wanted, QJsonArray &ops,
                                      QJsonArray &headers)
{
    ++m_renderedRows;
    qsizetype keep = 0;
    QStringList changed;
    if (m_growingRow == index && m_growing.text() == shown.message.content) {
        // Only the blocks from the last one that can still change are rendered again.
        // The kept blocks are the text's, so a note shown after them is replaced too.
        const IncrementalMarkdown::Change change = m_growing.setText(wanted.content);
        keep = change.keep;
        changed = change.blocks + noteBlocks(wanted);
    } else {
        m_growing = IncrementalMarkdown(m_renderer);
        m_growingRow = index;
        m_growing.setText(wanted.content);
        const QStringList blocks = m_growing.blocks() + noteBlocks(wanted);
        const QStringList &before = shown.blocks;
        while (keep < blocks.size() && keep < before.size() && blocks.at(keep) == before.at(keep))
            ++keep;
        changed = blocks.mid(keep);
    }
    ops.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("body")},
                           {QStringLiteral("index"), index},
                           {QStringLiteral("keep"), int(keep)},
                           {QStringLiteral("blocks"), QJsonArray::fromStringList(changed)}});
    if (!sameHeader(shown.message, wanted))
        headers.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("header")},
                                   {QStringLiteral("index"), index},
                                   {QStringLiteral("item"), headerOf(wanted)}});
    return m_growing.blocks() + noteBlocks(wanted);
}

void ChatMessageView::flush()
{
    if (!isReady() || m_inFlight || !m_pending)
        return;
    m_pending = false;
    m_flushCpuStart = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    m_sinceFlush.start();

    const QString tooltip = trKey(CodeWrapper::kCopyTooltipKey);
    if (tooltip != m_renderer.options().copyTooltip) {
        m_renderer = MarkdownHtml(MarkdownHtml::Options{tooltip});
        m_growingRow = -1;
    }

    // One row grew and the rest stands: that row alone is looked at.
    const int row = m_changedRow;
    const bool rowOnly = !m_wholeList && row >= 0 && m_shown.size() == m_wanted.size()
                         && kindOf(m_shown.at(row).message.role) == kindOf(m_wanted.at(row).role);
    m_wholeList = false;
    m_changedRow = -1;
    if (rowOnly) {
        QJsonArray ops;
        QJsonArray headers;
        if (!sameText(m_shown.at(row).message, m_wanted.at(row))) {
            QStringList blocks = patchRow(row, m_shown.at(row), m_wanted.at(row), ops, headers);
            m_shown[row] = Shown{m_wanted.at(row), std::move(blocks)};
        } else if (!sameHeader(m_shown.at(row).message, m_wanted.at(row))) {
            headers.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("header")},
                                       {QStringLiteral("index"), row},
                                       {QStringLiteral("item"), headerOf(m_wanted.at(row))}});
            m_shown[row].message = m_wanted.at(row);
        }
        for (const QJsonValue &header : std::as_const(headers))
            ops.append(header);
        if (m_wantedTyping != m_shownTyping || m_wantedStreaming != m_shownStreaming) {
            ops.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("state")},
                                   {QStringLiteral("typing"), m_wantedTyping},
                                   {QStringLiteral("streaming"), m_wantedStreaming}});
        }
        m_shownTyping = m_wantedTyping;
        m_shownStreaming = m_wantedStreaming;
        const QString scroll = m_wantedScroll ? QStringLiteral("animated") : QStringLiteral("none");
        m_wantedScroll = false;
        m_lastRenderMs = double(clock.nsecsElapsed()) / 1e6;
        send(ops, scroll, clock);
        return;
    }

    const qsizetype oldCount = m_shown.size();
    const qsizetype newCount = m_wanted.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && sameText(m_shown.at(prefix).message, m_wanted.at(prefix)))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && sameText(m_shown.at(oldCount - 1 - suffix).message, m_wanted.at(newCount - 1 - suffix)))
        ++suffix;
    const qsizetype removed = oldCount - prefix - suffix;
    const qsizetype inserted = newCount - prefix - suffix;

    QJsonArray ops;
    QJsonArray headers;
    QList<Shown> next;
    next.reserve(newCount);
    for (qsizetype i = 0; i < prefix; ++i) {
        if (!sameHeader(m_shown.at(i).message, m_wanted.at(i)))
            headers.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("header")},
                                       {QStringLiteral("index"), int(i)},
                                       {QStringLiteral("item"), headerOf(m_wanted.at(i))}});
        next.append(Shown{m_wanted.at(i), m_shown.at(i).blocks});
    }
    if (removed == 1 && inserted == 1 && kindOf(m_shown.at(prefix).message.role) == kindOf(m_wanted.at(prefix).role)) {
        // One row's text changed in place (a streamed reply): only its blocks from the first
        // that can have changed on go to the page.
        next.append(Shown{m_wanted.at(prefix), patchRow(int(prefix), m_shown.at(prefix), m_wanted.at(prefix), ops,
                                                        headers)});
    } else if (removed > 0 || inserted > 0) {
        QJsonArray items;
        for (qsizetype i = prefix; i < prefix + inserted; ++i) {
            const QStringList blocks = renderRow(m_wanted.at(i));
            QJsonObject item = headerOf(m_wanted.at(i));
            item.insert(QStringLiteral("blocks"), QJsonArray::fromStringList(blocks));
            items.append(item);
            next.append(Shown{m_wanted.at(i), blocks});
        }
        ops.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("splice")},
                               {QStringLiteral("at"), int(prefix)},
                               {QStringLiteral("remove"), int(removed)},
                               {QStringLiteral("items"), items}});
    }
    for (qsizetype j = 0; j < suffix; ++j) {
        const qsizetype from = oldCount - suffix + j;
        const qsizetype to = newCount - suffix + j;
        if (!sameHeader(m_shown.at(from).message, m_wanted.at(to)))
            headers.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("header")},
                                       {QStringLiteral("index"), int(to)},
                                       {QStringLiteral("item"), headerOf(m_wanted.at(to))}});
        next.append(Shown{m_wanted.at(to), m_shown.at(from).blocks});
    }
    for (const QJsonValue &header : std::as_const(headers))
        ops.append(header);
    if (m_wantedTyping != m_shownTyping || m_wantedStreaming != m_shownStreaming || removed > 0 || inserted > 0) {
        ops.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("state")},
                               {QStringLiteral("typing"), m_wantedTyping},
                               {QStringLiteral("streaming"), m_wantedStreaming}});
    }
    // A list shown afresh (another chat) starts at its end, and rows added at the end (a
    // message sent) glide there: both follow the end anew. Any other change glides to the end
    // only while the list follows it, which ends once the user scrolls away from the end.
    const bool opening = prefix == 0 && suffix == 0;
    const bool appended = !opening && inserted > 0 && removed == 0 && suffix == 0;
    m_shown = std::move(next);
    m_shownTyping = m_wantedTyping;
    m_shownStreaming = m_wantedStreaming;
    const QString scroll = !m_wantedScroll ? QStringLiteral("none")
                           : opening       ? QStringLiteral("jump")
                           : appended      ? QStringLiteral("reveal")
                                           : QStringLiteral("animated");
    m_wantedScroll = false;
    m_lastRenderMs = double(clock.nsecsElapsed()) / 1e6;

    if (removed > 0 || inserted > 0)
        m_growingRow = -1; // rows moved
    send(ops, scroll, clock);
}

void ChatMessageView::send(const QJsonArray &ops, const QString &scroll, const QElapsedTimer &clock)
{
    if (ops.isEmpty() && scroll == QLatin1String("none")) {
        m_lastUpdateMs = m_lastRenderMs;
        m_lastUpdateCpuMs = threadCpuMs() - m_flushCpuStart;
        Q_EMIT contentUpdated();
        return;
    }
    ++m_updatesSent;
    m_inFlight = true;
    const int sequence = ++m_applySequence;
    m_awaitedApply = 0;
    const QString script = QStringLiteral("quillonChat.apply(%1, \"%2\", %3)")
                               .arg(QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact)), scroll,
                                    QString::number(sequence));
    m_bytesSent += script.size();
    m_applyClock = clock;
    QPointer<ChatMessageView> self(this);
    runJavaScript(script, [self, alive = m_alive, sequence](const QVariant &result) {
        if (!self || !*alive)
            return;
        // Rows of many blocks go in over the page's next frames: the page says when.
        if (result.isValid() && result.toInt() == -1) {
            self->m_awaitedApply = sequence;
            return;
        }
        self->finishUpdate();
    });
    m_lastUpdateCpuMs = threadCpuMs() - m_flushCpuStart;
}

void ChatMessageView::onApplied(int sequence)
{
    if (!m_inFlight || sequence != m_awaitedApply)
        return; // a page loaded anew since, or an update that was answered already
    m_awaitedApply = 0;
    finishUpdate();
}

void ChatMessageView::finishUpdate()
{
    QPointer<ChatMessageView> self(this);
    m_inFlight = false;
    m_lastUpdateMs = double(m_applyClock.nsecsElapsed()) / 1e6;
    Q_EMIT updateApplied();
    if (!self)
        return;
    if (m_pending)
        schedule();
    else
        Q_EMIT contentUpdated();
}

void ChatMessageView::applyTexts()
{
    if (!isReady())
        return;
    const QJsonObject texts{{QStringLiteral("copy"), m_copyTooltip},
                            {QStringLiteral("remove"), m_deleteTooltip},
                            {QStringLiteral("typing"), m_typingText}};
    runJavaScript(QStringLiteral("quillonChat.setTexts(%1)")
                              .arg(QString::fromUtf8(QJsonDocument(texts).toJson(QJsonDocument::Compact))));
}

} // namespace quillon

#include "chat_message_view.moc"
