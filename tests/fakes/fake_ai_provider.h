#pragma once

#include "fakes/fake_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::fakes {

// One scripted answer of the fake AI provider: a status, headers and a body written step by
// step, so a test decides every byte, every pause and where the connection breaks.
struct FakeAiReply {
    enum class Framing {
        Chunked,       // one chunk per write; the terminating chunk at the end
        ContentLength, // the length of all writes announced up front
        UntilClose,    // no length: the body ends when the fake closes the connection
    };
    struct Step {
        enum class Kind { Write, Pause, Cut, Hold };
        Kind kind;
        QByteArray bytes;
        int ms = 0;
    };

    int status = 200;
    QByteArray contentType = "text/event-stream; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    Framing framing = Framing::Chunked;
    QList<Step> steps;
    // With ContentLength framing: the length announced instead of that of all writes (more
    // than is written, for a body that breaks off).
    std::optional<qint64> announcedLength;

    FakeAiReply &write(const QByteArray &bytes);
    FakeAiReply &pause(int ms);
    // Writes `bytes` in pieces of `size` bytes, `ms` apart.
    FakeAiReply &trickle(const QByteArray &bytes, int size, int ms);
    // Closes the connection here, before the body is complete.
    FakeAiReply &cut();
    // Stops here and keeps the connection open, the body unfinished.
    FakeAiReply &hold();

    // An event-stream answer made of `blocks`, `intervalMs` apart (each block reaches the
    // client on its own when the interval is long enough for it to read in between).
    static FakeAiReply events(const QList<QByteArray> &blocks, int intervalMs = 40);
    static FakeAiReply events(const QByteArray &body) { return events(QList<QByteArray>{body}, 0); }
    static FakeAiReply error(int status, const QByteArray &body = {},
                             const QByteArray &contentType = "application/json");
};

// The event-stream bodies that the providers send for a reply made of `pieces`.
namespace ai_answers {
QByteArray openAiChunks(const QStringList &pieces);               // chat-completions chunks, then [DONE]
QByteArray qwenChunks(const QStringList &pieces);                 // as OpenAI, plus the usage-only chunk
QByteArray anthropicEvents(const QStringList &pieces);            // Messages API events, with a ping
QByteArray geminiCandidates(const QStringList &pieces);           // generate-content candidates, CRLF lines
QByteArray cloudAiEvents(const QStringList &pieces);              // run events with `response`, then [DONE]
QByteArray dataLine(const QJsonObject &payload);                  // "data: {…}\n\n"
} // namespace ai_answers

struct FakeAiRequest : FakeHttpRequest {
    QJsonObject json;        // the body, when it is a JSON object
    bool viaProxy = false;   // sent in absolute form to the fake as a proxy, or inside a CONNECT tunnel
    QByteArray proxyTarget;  // host:port the client asked the proxy for
};

// A loopback AI provider on a raw QTcpServer (127.0.0.1, a free port). It answers every
// request with the scripted reply and records the requests (path, headers, JSON body).
// It is also an HTTP proxy: an absolute-form request ("POST http://host/path") is recorded
// with its target and answered as if the fake were that host; a CONNECT is recorded and
// answered 200, and the tunnel then carries plain HTTP to the fake (a TLS hand-shake in the
// tunnel is recorded and the connection closed: the fake has no certificate).
class FakeAiProvider : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeAiReply(const FakeAiRequest &)>;

    explicit FakeAiProvider(QObject *parent = nullptr);
    ~FakeAiProvider() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    void setReply(const FakeAiReply &reply);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<FakeAiRequest> &requests() const { return m_requests; }
    FakeAiRequest lastRequest() const { return m_requests.isEmpty() ? FakeAiRequest() : m_requests.last(); }
    const QList<QByteArray> &connectTargets() const { return m_connectTargets; }
    int tlsTunnelAttempts() const { return m_tlsTunnels; }
    // Connections the client closed while their answer was still unfinished.
    int closedByClient() const { return m_closedByClient; }
    int openConnections() const;
    void clear();

Q_SIGNALS:
    void requestReceived();
    void clientClosedEarly();

private:
    struct Connection;
    void onReadyRead(const std::shared_ptr<Connection> &c);
    void startAnswer(const std::shared_ptr<Connection> &c, const FakeAiReply &reply);
    void advance(const std::shared_ptr<Connection> &c);
    void writeBody(Connection &c, const QByteArray &bytes);

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
    QList<FakeAiRequest> m_requests;
    QList<QByteArray> m_connectTargets;
    int m_tlsTunnels = 0;
    int m_closedByClient = 0;
};

} // namespace quillon::fakes
