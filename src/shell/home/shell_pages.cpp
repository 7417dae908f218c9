#include "shell/home/shell_pages.h"

#include "aichat/ui/ai_chat_page.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "netaccel/controlpanel/network_acceleration_page.h"
#include "netaccel/netaccel_hooks.h"
#include "netaccel/servers/server_selection_page.h"
#include "nettools/download/app_download_page.h"
#include "nettools/rules/rule_editor_page.h"
#include "nettools/toolbox/toolbox_page.h"
#include "notes/calculator/privacy_calculator_page.h"
#include "notes/editor/markdown_editor.h"
#include "notes/shredder/file_crusher_page.h"
#include "notes/textstorage/text_storage_page.h"
#include "notes/webresources/web_resource_page.h"
#include "sharing/tabs/riroda_server_page.h"
#include "shell/shell_hooks.h"

#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace quillon {

namespace {

struct PageInfo {
    const char *name;
    const char *titleKey;
};

const QHash<int, PageInfo> &pageTable()
{
    static const QHash<int, PageInfo> table = {
        {0, {"NetworkAccelerationPage", "home.network_acceleration"}},
        {1, {"AIChatPage", "home.parlavo"}},
        {2, {"RirodaServerPage", "home.zelka_share"}},
        {3, {"MarkdownEditor", "home.markdown_editor"}},
        {4, {"TextStoragePage", "home.text_storage"}},
        {5, {"PrivacyCalculatorPage", "home.calculator"}},
        {7, {"FileCrusherPage", "home.file_crusher"}},
        {8, {"WebResourcePage", "home.network_resources"}},
    };
    return table;
}

QHash<int, ShellPages::Factory> &factories()
{
    static QHash<int, ShellPages::Factory> map;
    return map;
}

// The chat page starts and stops the background service through the shell's hooks.
QWidget *chatPage(QWidget *parent)
{
    AIChatPage::Hooks hooks = AIChatPage::hooks();
    if (ShellHooks::instance().startBackgroundService) {
        hooks.startBackground = ShellHooks::instance().startBackgroundService;
    }
    if (ShellHooks::instance().stopBackgroundService) {
        hooks.stopBackground = ShellHooks::instance().stopBackgroundService;
    }
    return new AIChatPage(DatabaseService::instance(), hooks, parent);
}

// The pages the shell builds itself when no factory is registered for their index.
QWidget *builtInPage(int index, QWidget *parent)
{
    switch (index) {
    case 1:
        return chatPage(parent);
    case 3:
        return new MarkdownEditor(QStringLiteral("MDNew"), nullptr, nullptr, nullptr, parent);
    case 2:
        return new RirodaServerPage(parent);
    case 4:
        return new TextStoragePage(nullptr, {}, parent);
    case 5:
        return new PrivacyCalculatorPage(parent);
    case 7:
        return new FileCrusherPage(parent);
    case 8:
        return new WebResourcePage(parent);
    default:
        return nullptr;
    }
}

} // namespace

void ShellPages::setFactory(int index, Factory factory)
{
    factories().insert(index, std::move(factory));
}

void ShellPages::registerFeaturePages()
{
    setFactory(0, [](QWidget *parent) { return new NetworkAccelerationPage(parent); });
    // The routing rules are subpage 1 of the network acceleration page; other subpages stay
    // with whatever was plugged in before.
    auto &accel = NetAccelHooks::instance();
    accel.subpage = [previous = accel.subpage](int index) -> QWidget * {
        if (index == 1)
            return new RuleEditorPage;
        if (index == 3)
            return new ToolboxPage;
        if (index == 4)
            return new AppDownloadPage;
        return previous ? previous(index) : nullptr;
    };
    accel.serverSelection = &ServerSelectionPage::create;
}

void ShellPages::reset()
{
    factories().clear();
}

QString ShellPages::pageName(int index)
{
    const auto it = pageTable().constFind(index);
    return it == pageTable().constEnd() ? QString() : QString::fromLatin1(it->name);
}

QString ShellPages::titleKey(int index)
{
    const auto it = pageTable().constFind(index);
    return it == pageTable().constEnd() ? QString() : QString::fromLatin1(it->titleKey);
}

QWidget *ShellPages::create(int index, QWidget *parent)
{
    const QString name = pageName(index);
    if (name.isEmpty()) {
        auto *empty = new QWidget(parent);
        empty->setObjectName(QStringLiteral("EmptyPage"));
        return empty;
    }
    if (const auto it = factories().constFind(index); it != factories().constEnd() && *it) {
        if (QWidget *page = (*it)(parent)) {
            return page;
        }
    }
    if (QWidget *page = builtInPage(index, parent)) {
        return page;
    }
    return new PagePlaceholder(name, titleKey(index), parent);
}

PagePlaceholder::PagePlaceholder(const QString &pageName, const QString &titleKey, QWidget *parent)
    : QWidget(parent)
    , m_pageName(pageName)
    , m_titleKey(titleKey)
{
    setObjectName(pageName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_note = new QLabel(this);
    m_note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_title);
    layout->addWidget(m_note);
    layout->addStretch(1);
    retranslate();
}

void PagePlaceholder::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

void PagePlaceholder::retranslate()
{
    const QString title = trKey(m_titleKey);
    m_title->setText(title);
    m_note->setText(trKey(QStringLiteral("home_fixed.page_placeholder"), {{QStringLiteral("page"), title}}));
}

} // namespace quillon
