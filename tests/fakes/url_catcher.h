#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace quillon::testing {

// Takes every address handed to the desktop (QDesktopServices::openUrl) in the schemes a
// remote value could carry, for the life of the object, so nothing reaches a real browser or
// file manager and a test sees what would have been opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    const QStringList m_schemes;
};

} // namespace quillon::testing
