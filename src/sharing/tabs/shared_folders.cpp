#include "sharing/tabs/shared_folders.h"

#include "core/platform/app_notices.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"

#include <QDir>
#include <QStandardPaths>

namespace quillon {

namespace {


SharedFolders::DownloadsSource &downloadsSource()
{
    static SharedFolders::DownloadsSource source;
    return source;
}

} // namespace

void SharedFolders::setDownloadsSource(DownloadsSource source)
{
    downloadsSource() = std::move(source);
}

QString SharedFolders::downloadsFolder()
{
    if (downloadsSource())
        return downloadsSource()();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return !path.isEmpty() && QDir(path).exists() ? path : QString();
}

void SharedFolders::_initFolders()
{
    try {
        m_folders = AppSetting::getUserStringListConfig(kListKey, {});
    } catch (const SettingsStoreError &error) {
        // A value of another kind (an earlier version let the remote configuration store a
        // text here) reads as no list; it is kept aside before the list below replaces it.
        m_folders.clear();
        if (AppSetting::keepUnreadableValue(kListKey, QString::fromUtf8(error.what())))
            AppNotices::instance().post(kUnreadableNotice);
    }
    if (m_folders.isEmpty()) {
        const QString downloads = downloadsFolder();
        if (!downloads.isEmpty()) {
            m_folders = {downloads};
            storeList();
            AppSetting::setUserStringConfig(kSelectedKey, downloads);
        }
    }
    const QString stored = AppSetting::getUserStringConfig(kSelectedKey, QString());
    if (!stored.isEmpty() && m_folders.contains(stored))
        m_selected = stored;
    else
        m_selected = m_folders.isEmpty() ? QString() : m_folders.first();
}

bool SharedFolders::addFolder(const QString &path)
{
    if (path.isEmpty() || m_folders.contains(path))
        return false;
    m_folders.append(path);
    m_selected = path;
    storeList();
    return true;
}

void SharedFolders::removeSelectedFolder()
{
    if (m_selected.isEmpty())
        return;
    m_folders.removeAll(m_selected);
    m_selected = m_folders.isEmpty() ? QString() : m_folders.first();
    storeList();
}

void SharedFolders::selectFolder(const QString &path)
{
    if (!m_folders.contains(path))
        return;
    m_selected = path;
    AppSetting::setUserStringConfig(kSelectedKey, path);
    storeList();
}

void SharedFolders::storeList() const
{
    AppSetting::setUserStringListConfig(kListKey, m_folders);
}

} // namespace quillon
