#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>

namespace quillon::fakes {

// TLS for the loopback fakes: a self-signed certificate for 127.0.0.1, made once per test
// run, so a fake can serve https and the code under test reach it through its real https
// path.
class LoopbackTls {
public:
    static QSslCertificate certificate();
    // What a QSslServer presents.
    static QSslConfiguration serverConfiguration();
    // Every client of this process that uses the default configuration trusts the
    // certificate from now on.
    static void trustInThisProcess();
};

} // namespace quillon::fakes
