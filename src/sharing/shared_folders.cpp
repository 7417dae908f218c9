#include "sharing/shared_folders.h"

#include "core/app_setting.h"
#include "core/settings_store.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace quillon {

namespace {

Q_LOGGING_CATEGORY(lcSharing, "quillon.sharing")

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
        // The remote configuration stores texts; a list key holding one reads as no list.
        qCWarning(lcSharing) << "Shared folder list unreadable, read as empty:" << error.what();
        m_folders.clear();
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
