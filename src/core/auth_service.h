#pragma once

#include <QString>

namespace quillon {

// The signed-in account: whether the service has finished starting and whose account is active.
class AuthService {
public:
    static AuthService &instance();

    bool isInitialized() const;
    // The signed-in user's id, or "0" when nobody is signed in.
    QString getUserId() const;

    // Test seams.
    void setInitializedForTesting(bool initialized);
    void setUserIdForTesting(const QString &userId);

private:
    AuthService() = default;

    bool m_initialized = false;
    QString m_userId = QStringLiteral("0");
};

} // namespace quillon
