#pragma once

#include "core/account/backend_client.h"
#include "proxy/net/http_client_types.h"

#include <QNetworkAccessManager>
#include <QString>

#include <memory>
#include <optional>

namespace quillon {

// The backend's HTTP client: cleans header values a wire header cannot carry (a device name
// in Chinese, say) and optionally sends everything through a SOCKS5 proxy.
class SanitizedHttpClient {
public:
    // With a non-empty host and a port, connections go through the SOCKS5 proxy there, without
    // authentication; target names are passed to the proxy unresolved. Throws
    // std::invalid_argument when the host is not an IP address.
    explicit SanitizedHttpClient(const std::optional<QString> &proxyHost = std::nullopt,
                                 std::optional<int> proxyPort = std::nullopt);
    ~SanitizedHttpClient();

    // Cleans the request's header values, then sends it; answers once the head arrived.
    // Throws HttpClientException when no answer arrives.
    QCoro::Task<StreamedResponse> send(HttpClientRequest request);
    // Cleans the header values, sends the request and reads the whole reply; a positive
    // `limit` bounds the whole exchange. Never throws: failures are in the result.
    QCoro::Task<HttpResult> fetch(HttpClientRequest request, std::chrono::milliseconds limit);
    void close();

    // The account backend's transport over a new client of this kind (the proxy as for the
    // constructor, which may throw).
    static BackendTransport backendTransport(std::optional<QString> proxyHost, std::optional<int> proxyPort);

    void setTimeouts(ClientTimeouts timeouts) { m_timeouts = timeouts; }
    std::optional<QString> proxyHost() const { return m_proxyHost; }
    std::optional<int> proxyPort() const { return m_proxyPort; }

    // A value holding a character above code 127: every character outside printable ASCII
    // becomes a blank, pairs of blanks fold to one (twice), the ends are trimmed; an empty
    // result means the header is dropped. Other values are kept as they are.
    static std::optional<QString> cleanHeaderValue(const QString &value);
    static void cleanHeaders(HttpClientRequest &request);

private:
    std::unique_ptr<QNetworkAccessManager> m_inner;
    std::optional<QString> m_proxyHost;
    std::optional<int> m_proxyPort;
    ClientTimeouts m_timeouts;
};

} // namespace quillon
