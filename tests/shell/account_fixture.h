#pragma once

#include "shell_fixture.h"

#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/account/old_version_app_auth_service.h"
#include "core/appearance/theme_controller.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "widgets/overlay_dialog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>

// A shell fixture with the account service on the loopback backend and legacy service,
// a registered theme controller and a window for the dialogs.
struct AccountFixture : ShellFixture {
    static inline const QString kEmail = QStringLiteral("ada@example.com");
    static inline const QString kPassword = QStringLiteral("Secr3t-Pa55word");

    QTemporaryDir dir;
    quillon::fakes::FakeBackend backend;
    quillon::fakes::FakeLegacyAuthService legacy;
    std::unique_ptr<quillon::ThemeController> theme;
    std::unique_ptr<QWidget> window;
    QString userId;

    explicit AccountFixture(QSize windowSize = {1280, 800})
    {
        using namespace quillon;
        using namespace std::chrono_literals;
        translations->changeLocale(QStringLiteral("en_US"));
        if (!backend.listen() || !legacy.listen()) {
            qFatal("The loopback fakes could not listen");
        }
        backend.setAnonKey(AuthService::instance()._decryptAnonKey());
        userId = backend.addUser(kEmail, kPassword);
        AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), backend.baseUrl());
        AppSetting::setUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"), legacy.baseUrl());
        OldVersionAppAuthService::setTimeoutForTesting(20s);
        AuthService &auth = AuthService::instance();
        auth.resetForTesting();
        auth.setSessionFilePathForTesting(dir.path() + QStringLiteral("/session.json"));
        auth.setTimeoutsForTesting(20s, 20s, 20s);
        auth.setDeviceIdSourceForTesting([] { return QStringLiteral("DEV-TEST"); });
        EventLoggingService::instance().resetForTesting();
        DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QStringLiteral("127.0.0.1"); });
        testing::await(auth.initialize());

        theme = std::make_unique<ThemeController>();
        ServiceLocator::put(theme.get());

        window = std::make_unique<QWidget>();
        window->resize(windowSize);
        window->show();
    }

    ~AccountFixture()
    {
        using namespace quillon;
        window.reset();
        AuthService::instance().resetForTesting();
        EventLoggingService::instance().resetForTesting();
        DeviceService::setPublicIpLookup({});
        OldVersionAppAuthService::setTimeoutForTesting(std::chrono::seconds(60));
    }

    void signIn()
    {
        quillon::testing::await(quillon::AuthService::instance().signInWithPassword(kEmail, kPassword));
        backend.clearCalls();
    }

    quillon::OverlayDialog *topDialog() const { return quillon::OverlayDialog::topDialog(window.get()); }

    template<typename T>
    T *waitForDialog(const QString &objectName = {})
    {
        T *found = nullptr;
        const auto look = [&] {
            found = qobject_cast<T *>(topDialog());
            return found && (objectName.isEmpty() || found->objectName() == objectName);
        };
        if (!QTest::qWaitFor(look, 10000)) {
            return nullptr;
        }
        return found;
    }
};
