// The loopback PAC and status server, as another process on this machine reaches it: each
// input is the raw bytes of one connection sent to the real server (its routes, their query
// parameters, JSON bodies of any shape).
#include "core/settings/app_setting.h"
#include "fuzz_support.h"
#include "proxy/net/http_server_service.h"

#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0);
    if (!HttpServerService::instance().startServer() || HttpServerService::instance().port() == 0) {
        fprintf(stderr, "the loopback server did not start\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::httpExchange(HttpServerService::instance().port(), fuzz::bytes(data, size));
    return 0;
}
