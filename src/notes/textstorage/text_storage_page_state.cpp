#include "notes/textstorage/text_storage_page_state.h"

#include "core/account/event_logging_service.h"
#include "core/notebook/database_service.h"
#include "core/settings/app_setting.h"

#include <algorithm>

namespace quillon {

using namespace std::chrono_literals;

namespace {

QString storageFailureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A stored count, at most the largest the settings dialog offers: a larger value (the remote
// configuration may store any) would ask for more boxes than an int holds. Counts of 0 or
// less stay as they are and show the grid's empty state.
int storedCount(const QString &key, int defaultValue, int maximum)
{
    const qint64 value = AppSetting::getUserIntConfig(key, defaultValue);
    return int(std::min<qint64>(value, maximum));
}

} // namespace

TextStoragePageState::TextStoragePageState(DatabaseService *db, QObject *parent)
    : QObject(parent)
    , m_db(db)
{
}

QString TextStoragePageState::currentName() const
{
    const QStringList list = names();
    return m_current >= 0 && m_current < list.size() ? list.at(m_current) : QString();
}

void TextStoragePageState::readGridSize()
{
    m_rows = storedCount(kRowCountKey, kDefaultRows, kMaxRows);
    m_columns = storedCount(kColumnCountKey, kDefaultColumns, kMaxColumns);
}

void TextStoragePageState::replaceTabs(int selected)
{
    m_current = m_folders.isEmpty() ? -1 : std::clamp(selected, 0, m_folders.size() - 1);
    Q_EMIT tabsReplaced();
    Q_EMIT changed();
}

void TextStoragePageState::_loadFolders()
{
    EventLoggingService::instance().logEvent(QStringLiteral("inTxtTMP"));
    m_loading = true;
    m_error = false;
    m_errorText.clear();
    readGridSize();
    Q_EMIT changed();
    try {
        DatabaseService &db = m_db.forLoad();
        TextFolderList folders = TextFolderList::fromRows(db.getTxtFolders());
        if (folders.isEmpty()) {
            const QVariantMap row = db.createTxtFolder(kDefaultFolder);
            folders.append(kDefaultFolder, row.value(QStringLiteral("id")).toString());
        }
        m_folders = folders;
        m_loading = false;
        replaceTabs(0);
    } catch (const std::exception &e) {
        m_loading = false;
        m_error = true;
        m_errorText = storageFailureText(e);
        Q_EMIT changed();
    }
}

void TextStoragePageState::_addNewFolder(const QString &name)
{
    if (m_folders.contains(name)) {
        Q_EMIT notice(QStringLiteral("text_storage.category_exists"), 2s);
        return;
    }
    try {
        const QVariantMap row = m_db.current().createTxtFolder(name);
        m_folders.append(name, row.value(QStringLiteral("id")).toString());
        replaceTabs(m_folders.size() - 1);
    } catch (const std::exception &) {
        Q_EMIT notice(QStringLiteral("text_storage.create_category_failed"), 2s);
    }
}

void TextStoragePageState::_renameFolder(const QString &oldName, const QString &newName)
{
    if (m_folders.contains(newName)) {
        Q_EMIT notice(QStringLiteral("text_storage.category_exists"), 2s);
        return;
    }
    try {
        DatabaseService &db = m_db.forLoad();
        QString id;
        for (const QVariantMap &row : db.getTxtFolders()) {
            if (row.value(QStringLiteral("name")).toString() == oldName) {
                id = row.value(QStringLiteral("id")).toString();
                break;
            }
        }
        if (id.isEmpty()) {
            throw DatabaseError(QStringLiteral("找不到原文件夹"));
        }
        db.renameTxtFolder(id, newName);
    } catch (const std::exception &) {
        Q_EMIT notice(QStringLiteral("text_storage.rename_category_failed"), 3s);
        return;
    }
    m_folders.rename(oldName, newName);
    _loadFolders();
}

void TextStoragePageState::removeFolder(const QString &name)
{
    const QString id = m_folders.idOf(name);
    if (id.isEmpty()) {
        return;
    }
    Q_EMIT folderDeleting(name);
    try {
        m_db.current().deleteTxtFolder(id);
    } catch (const std::exception &) {
        Q_EMIT notice(QStringLiteral("text_storage.delete_category_failed"), 2s);
        return;
    }
    if (!m_folders.remove(name)) {
        return;
    }
    if (!m_folders.isEmpty()) {
        replaceTabs(0);
        return;
    }
    _createDefaultFolder();
}

void TextStoragePageState::_createDefaultFolder()
{
    try {
        const QVariantMap row = m_db.current().createTxtFolder(kDefaultFolder);
        m_folders.append(kDefaultFolder, row.value(QStringLiteral("id")).toString());
    } catch (const std::exception &) {
        // The page shows no tab until the next load; nothing else to tell.
    }
    replaceTabs(0);
}

void TextStoragePageState::selectTab(int index)
{
    if (index == m_current || index < 0 || index >= m_folders.size()) {
        return;
    }
    m_current = index;
    Q_EMIT changed();
}

void TextStoragePageState::saveGridSize(int rows, int columns)
{
    AppSetting::setUserIntConfig(kRowCountKey, rows);
    AppSetting::setUserIntConfig(kColumnCountKey, columns);
    if (rows == m_rows && columns == m_columns) {
        return;
    }
    m_rows = rows;
    m_columns = columns;
    Q_EMIT changed();
}

} // namespace quillon
