#include "notes/webresources/web_resource_page.h"

#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QVBoxLayout>

namespace quillon {

void WebResourcePageState::_initializeApp()
{
    // Joined as they stand: the base is a remote setting and is used unchanged.
    m_address = AppSetting::getUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), maker_hosts::kDefaultConfigBaseUrl)
        + kPath;
    m_version = int(AppSetting::getUserIntConfig(kVersionKey, 1));
}

WebResourcePage::WebResourcePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WebResourcePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(0);
    column->addSpacing(8); // the empty strip above the document
    m_state._initializeApp();
    MarkdownContentConfig config;
    config.url = m_state.address();
    config.errorText = QStringLiteral("Load failed");
    config.version = m_state.version();
    m_content = new MarkdownContentWidget(config, this);
    column->addWidget(m_content, 1);
}

} // namespace quillon
