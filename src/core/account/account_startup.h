#pragma once

#include <QCoro/QCoroTask>

namespace quillon {

// The account's part of the work after the first frame: read the keyring (SecretStore),
// initialise the account service (and with it the usage-event logger); when someone is
// signed in, put their id into the usage events, else record the device access; then log
// the usage event "start". A failure to build the backend client reaches the caller.
class AccountStartup {
public:
    static QCoro::Task<> run();
};

} // namespace quillon
