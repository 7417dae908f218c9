#pragma once

#include <QString>
#include <QUrl>

namespace quillon {

// Where a password, a session token or an API key may be sent: over https to any host, over
// plain http only to this machine (a loopback address or "localhost"). Every client that
// attaches a secret asks here first, whatever its settings name as the address.
namespace secret_transport {

bool isLoopbackHost(const QString &host);
bool mayCarrySecrets(const QUrl &url);
// Why a secret is not sent to `url`, naming its scheme and host only (the rest of an address
// can hold a token).
QString refusal(const QUrl &url);

} // namespace secret_transport

} // namespace quillon
