#include "core/auth_service.h"

namespace quillon {

AuthService &AuthService::instance()
{
    static AuthService service;
    return service;
}

bool AuthService::isInitialized() const
{
    return m_initialized;
}

QString AuthService::getUserId() const
{
    return m_userId.isEmpty() ? QStringLiteral("0") : m_userId;
}

void AuthService::setInitializedForTesting(bool initialized)
{
    m_initialized = initialized;
}

void AuthService::setUserIdForTesting(const QString &userId)
{
    m_userId = userId;
}

} // namespace quillon
