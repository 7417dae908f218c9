#pragma once

#include "aichat/ui/ai_chat_page.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fakes/test_support.h"
#include "shell/home/home_page_state.h"
#include "shell/home/shell_pages.h"
#include "shell/shell_hooks.h"
#include "shell/system_tray_event_bus.h"
#include "shell/window_manager.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>

// A clean shell for one test: fresh settings, no hooks but recording ones, the bundled
// English texts, short poll intervals.
struct ShellFixture {
    quillon::testing::ScopedSettings settings;
    std::unique_ptr<quillon::TranslationController> translations;
    QStringList calls;
    QList<QPair<QString, QVariantMap>> events;

    ShellFixture()
    {
        using namespace quillon;
        ShellHooks::reset();
        ShellPages::reset();
        WindowManager::instance().resetForTesting();
        SystemTrayEventBus::instance().resetForTesting();
        HomePageState::setTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        ServiceLocator::clear();
        translations = std::make_unique<TranslationController>();
        translations->initTranslations();
        ServiceLocator::put(translations.get());
        // The chat page's message list is a web view, which these tests (run under the
        // sanitizers too) never show: it is made only when a conversation is shown.
        AIChatPage::Hooks chatHooks = AIChatPage::defaultHooks();
        chatHooks.preloadMessageView = false;
        AIChatPage::setHooks(chatHooks);

        auto &hooks = ShellHooks::instance();
        hooks.logEvent = [this](const QString &name, const QVariantMap &parameters) {
            events.append({name, parameters});
        };
        hooks.startBackgroundService = [this] { calls << QStringLiteral("startBackgroundService"); };
        hooks.stopBackgroundService = [this] { calls << QStringLiteral("stopBackgroundService"); };
        hooks.startHttpServer = [this] { calls << QStringLiteral("startHttpServer"); };
        hooks.stopHttpServer = [this] { calls << QStringLiteral("stopHttpServer"); };
        hooks.initializeTray = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("initializeTray");
            co_return;
        };
    }

    ~ShellFixture()
    {
        using namespace quillon;
        ShellHooks::reset();
        ShellPages::reset();
        WindowManager::instance().resetForTesting();
        AIChatPage::setHooks(std::nullopt);
        ServiceLocator::clear();
    }

    int count(const QString &call) const { return static_cast<int>(calls.count(call)); }
};
