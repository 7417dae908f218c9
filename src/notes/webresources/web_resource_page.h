#pragma once

#include <QString>
#include <QWidget>

namespace quillon {

class MarkdownContentWidget;

// The address and cache version of the web resources text, read from the settings each
// time the page opens.
class WebResourcePageState {
public:
    static inline const QString kPath = QStringLiteral("/Vantrel/help/webresource.txt");
    static inline const QString kVersionKey = QStringLiteral("web_resource_text_version");

    void _initializeApp();

    QString address() const { return m_address; } // empty until read
    int version() const { return m_version; }     // 0 until read

private:
    QString m_address;
    int m_version = 0;
};

// Page 8: one Markdown document published on the configuration host, so that it can change
// without a release. Fetching, caching and drawing are the content view's.
class WebResourcePage : public QWidget {
    Q_OBJECT

public:
    explicit WebResourcePage(QWidget *parent = nullptr);

    const WebResourcePageState &state() const { return m_state; }
    MarkdownContentWidget *content() const { return m_content; }

private:
    WebResourcePageState m_state;
    MarkdownContentWidget *m_content = nullptr;
};

} // namespace quillon
