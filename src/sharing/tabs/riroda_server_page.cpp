#include "sharing/tabs/riroda_server_page.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "sharing/tabs/http_server_page.h"
#include "sharing/tabs/share_server_page.h"
#include "widgets/kit_style.h"
#include "widgets/translated_text.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

namespace quillon {

RirodaServerPage::RirodaServerPage(QWidget *parent)
    : QWidget(parent)
    , m_titles{trKey(QStringLiteral("riroda_server.http.title")), trKey(QStringLiteral("riroda_server.dlna.title")),
               trKey(QStringLiteral("riroda_server.webdav.title"))}
{
    setObjectName(QStringLiteral("RirodaServerPage"));
    EventLoggingService::instance().logEvent(QStringLiteral("inZelkaSrv"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("sharingTabs"));
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    m_tabs->setDocumentMode(true);
    const QStringList keys{QStringLiteral("riroda_server.http.title"), QStringLiteral("riroda_server.dlna.title"),
                           QStringLiteral("riroda_server.webdav.title")};
    for (int i = 0; i < m_titles.size(); ++i) {
        m_tabs->addTab(m_titles.at(i));
        TranslatedText::setTabText(m_tabs, i, keys.at(i));
    }
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    bar->addWidget(m_tabs);
    bar->addStretch(1);
    column->addLayout(bar);
    m_area = new QVBoxLayout;
    m_area->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_area, 1);
    connect(m_tabs, &QTabBar::currentChanged, this, &RirodaServerPage::showTab);
    restyle();
    showTab(0);
}

void RirodaServerPage::restyle()
{
    const QPalette p = palette();
    const QString sheet = KitStyle::styleSheet(p)
        + QStringLiteral("QTabBar#sharingTabs::tab{background:transparent;color:%1;border:none;border-bottom:2px solid transparent;"
                         "padding:8px 18px;font-weight:600;}"
                         "QTabBar#sharingTabs::tab:selected{color:%2;border-bottom:2px solid %2;}"
                         "QTabBar#sharingTabs::tab:hover:!selected{color:%3;}")
              .arg(KitStyle::muted(p).name(), KitStyle::primary(p).name(), p.color(QPalette::WindowText).name());
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void RirodaServerPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void RirodaServerPage::showTab(int index)
{
    if (m_tabs->currentIndex() != index) {
        m_tabs->setCurrentIndex(index); // comes back here through currentChanged
        return;
    }
    if (m_current) {
        m_area->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
        m_current = nullptr;
    }
    switch (index) {
    case 0:
        m_current = new HttpServerPage(this);
        break;
    case 1:
        m_current = new DlnaServerPage(this);
        break;
    default:
        m_current = new WebdavServerPage(this);
        break;
    }
    m_area->addWidget(m_current);
    m_current->show();
}

} // namespace quillon
