#include "fakes/fake_ai_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

namespace quillon::fakes {

FakeAiReply &FakeAiReply::write(const QByteArray &bytes)
{
    steps.append(Step{Step::Kind::Write, bytes, 0});
    return *this;
}

FakeAiReply &FakeAiReply::pause(int ms)
{
    steps.append(Step{Step::Kind::Pause, {}, ms});
    return *this;
}

FakeAiReply &FakeAiReply::trickle(const QByteArray &bytes, int size, int ms)
{
    for (qsizetype i = 0; i < bytes.size(); i += size) {
        if (i > 0)
            pause(ms);
        write(bytes.mid(i, size));
    }
    return *this;
}

FakeAiReply &FakeAiReply::cut()
{
    steps.append(Step{Step::Kind::Cut, {}, 0});
    return *this;
}

FakeAiReply &FakeAiReply::hold()
{
    steps.append(Step{Step::Kind::Hold, {}, 0});
    return *this;
}

FakeAiReply FakeAiReply::events(const QList<QByteArray> &blocks, int intervalMs)
{
    FakeAiReply r;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0 && intervalMs > 0)
            r.pause(intervalMs);
        r.write(blocks.at(i));
    }
    return r;
}

FakeAiReply FakeAiReply::error(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeAiReply r;
    r.status = status;
    r.contentType = contentType;
    r.framing = Framing::ContentLength;
    if (!body.isEmpty())
        r.write(body);
    return r;
}

namespace ai_answers {

QByteArray dataLine(const QJsonObject &payload)
{
    return "data: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

namespace {

QJsonObject completionChunk(const QJsonArray &choices)
{
    return QJsonObject{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                       {"model", "fake-model"}, {"choices", choices}};
}

QJsonObject deltaChoice(const QJsonObject &delta, const QJsonValue &finishReason = QJsonValue::Null)
{
    return QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}};
}

QByteArray completionBody(const QStringList &pieces)
{
    QByteArray body = dataLine(completionChunk({deltaChoice({{"role", "assistant"}, {"content", ""}})}));
    for (const QString &p : pieces)
        body += dataLine(completionChunk({deltaChoice({{"content", p}})}));
    body += dataLine(completionChunk({deltaChoice(QJsonObject(), "stop")}));
    return body;
}

QByteArray event(const QByteArray &name, const QJsonObject &payload)
{
    return "event: " + name + "\n" + dataLine(payload);
}

} // namespace

QByteArray openAiChunks(const QStringList &pieces)
{
    return completionBody(pieces) + "data: [DONE]\n\n";
}

QByteArray qwenChunks(const QStringList &pieces)
{
    QJsonObject usage{{"id", "chatcmpl-fake"},
                      {"choices", QJsonArray()},
                      {"usage", QJsonObject{{"prompt_tokens", 12}, {"completion_tokens", 3}, {"total_tokens", 15}}}};
    return completionBody(pieces) + dataLine(usage) + "data: [DONE]\n\n";
}

QByteArray anthropicEvents(const QStringList &pieces)
{
    QByteArray body = event("message_start",
                            {{"type", "message_start"},
                             {"message", QJsonObject{{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"},
                                                     {"content", QJsonArray()}, {"model", "fake-model"}}}});
    body += event("content_block_start", {{"type", "content_block_start"},
                                          {"index", 0},
                                          {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    body += event("ping", {{"type", "ping"}});
    for (const QString &p : pieces) {
        body += event("content_block_delta", {{"type", "content_block_delta"},
                                              {"index", 0},
                                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", p}}}});
    }
    body += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    body += event("message_delta", {{"type", "message_delta"},
                                    {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                                    {"usage", QJsonObject{{"output_tokens", int(pieces.size())}}}});
    body += event("message_stop", {{"type", "message_stop"}});
    return body;
}

QByteArray geminiCandidates(const QStringList &pieces)
{
    QByteArray body;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QJsonObject candidate{
            {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", pieces.at(i)}}}}, {"role", "model"}}},
            {"index", 0}};
        if (i == pieces.size() - 1)
            candidate.insert("finishReason", "STOP");
        const QJsonObject chunk{{"candidates", QJsonArray{candidate}}, {"modelVersion", "fake-model"}};
        body += "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\r\n\r\n";
    }
    return body;
}

QByteArray cloudAiEvents(const QStringList &pieces)
{
    QByteArray body;
    for (const QString &p : pieces)
        body += dataLine({{"response", p}, {"p", "abcdefgh"}});
    body += dataLine({{"response", ""}, {"usage", QJsonObject{{"prompt_tokens", 9}, {"completion_tokens", 2}}}});
    body += "data: [DONE]\n\n";
    return body;
}

} // namespace ai_answers

struct FakeAiProvider::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool tunnel = false;
    QByteArray tunnelTarget;
    bool answering = false;
    bool closing = false;
    FakeAiReply reply;
    qsizetype step = 0;
};

FakeAiProvider::FakeAiProvider(QObject *parent)
    : QObject(parent)
{
    setReply(FakeAiReply::events(ai_answers::openAiChunks({QStringLiteral("Hello")})));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto c = std::make_shared<Connection>();
            c->socket = socket;
            m_connections.insert(socket, c);
            connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
            connect(socket, &QTcpSocket::disconnected, this, [this, c, socket] {
                if (c->answering && !c->closing) {
                    ++m_closedByClient;
                    Q_EMIT clientClosedEarly();
                }
                c->answering = false;
                m_connections.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

FakeAiProvider::~FakeAiProvider()
{
    for (const auto &c : std::as_const(m_connections)) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
    }
}

bool FakeAiProvider::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeAiProvider::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeAiProvider::setReply(const FakeAiReply &reply)
{
    m_handler = [reply](const FakeAiRequest &) { return reply; };
}

int FakeAiProvider::openConnections() const
{
    return int(m_connections.size());
}

void FakeAiProvider::clear()
{
    m_requests.clear();
    m_connectTargets.clear();
    m_tlsTunnels = 0;
    m_closedByClient = 0;
}

void FakeAiProvider::onReadyRead(const std::shared_ptr<Connection> &c)
{
    if (!c->socket)
        return;
    c->buffer += c->socket->readAll();
    while (!c->answering && !c->closing && !c->buffer.isEmpty()) {
        if (c->tunnel && static_cast<unsigned char>(c->buffer.at(0)) == 0x16) {
            // A TLS hand-shake inside the tunnel.
            ++m_tlsTunnels;
            c->closing = true;
            c->socket->disconnectFromHost();
            return;
        }
        FakeHttpRequest parsed;
        if (!parseHttpRequest(c->buffer, parsed))
            return;
        if (parsed.method == "CONNECT") {
            m_connectTargets.append(parsed.target);
            c->tunnel = true;
            c->tunnelTarget = parsed.target;
            c->socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
            continue;
        }
        FakeAiRequest request;
        static_cast<FakeHttpRequest &>(request) = parsed;
        if (c->tunnel) {
            request.viaProxy = true;
            request.proxyTarget = c->tunnelTarget;
        } else if (!parsed.target.startsWith('/')) {
            const QUrl url(QString::fromLatin1(parsed.target));
            request.viaProxy = true;
            request.proxyTarget = url.host().toUtf8() + ':'
                                  + QByteArray::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
        }
        const QJsonDocument doc = QJsonDocument::fromJson(parsed.body);
        if (doc.isObject())
            request.json = doc.object();
        m_requests.append(request);
        Q_EMIT requestReceived();
        const FakeAiReply reply = m_handler ? m_handler(request) : FakeAiReply::error(404);
        startAnswer(c, reply);
    }
}

void FakeAiProvider::startAnswer(const std::shared_ptr<Connection> &c, const FakeAiReply &reply)
{
    c->answering = true;
    c->reply = reply;
    c->step = 0;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    switch (reply.framing) {
    case FakeAiReply::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case FakeAiReply::Framing::ContentLength: {
        qsizetype length = 0;
        for (const auto &s : reply.steps) {
            if (s.kind == FakeAiReply::Step::Kind::Write)
                length += s.bytes.size();
        }
        head += "Content-Length: " + QByteArray::number(reply.announcedLength.value_or(length)) + "\r\n";
        break;
    }
    case FakeAiReply::Framing::UntilClose:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    c->socket->write(head);
    advance(c);
}

void FakeAiProvider::writeBody(Connection &c, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (c.reply.framing == FakeAiReply::Framing::Chunked)
        c.socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    else
        c.socket->write(bytes);
    c.socket->flush();
}

void FakeAiProvider::advance(const std::shared_ptr<Connection> &c)
{
    using Kind = FakeAiReply::Step::Kind;
    while (c->socket && c->answering && c->step < c->reply.steps.size()) {
        const FakeAiReply::Step step = c->reply.steps.at(c->step++);
        switch (step.kind) {
        case Kind::Write:
            writeBody(*c, step.bytes);
            break;
        case Kind::Pause:
            QTimer::singleShot(step.ms, c->socket, [this, c] { advance(c); });
            return;
        case Kind::Cut:
            c->closing = true;
            c->socket->disconnectFromHost();
            return;
        case Kind::Hold:
            return;
        }
    }
    if (!c->socket || !c->answering)
        return;
    switch (c->reply.framing) {
    case FakeAiReply::Framing::Chunked:
        c->socket->write("0\r\n\r\n");
        break;
    case FakeAiReply::Framing::ContentLength:
        break;
    case FakeAiReply::Framing::UntilClose:
        c->closing = true;
        c->socket->disconnectFromHost();
        return;
    }
    c->answering = false;
    // A keep-alive client may already have sent its next request.
    if (!c->buffer.isEmpty())
        QTimer::singleShot(0, c->socket, [this, c] { onReadyRead(c); });
}

} // namespace quillon::fakes
