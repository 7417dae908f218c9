#include "notes/textstorage/text_list_state.h"

#include "core/notebook/database_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

namespace quillon {

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcTextStorage, "quillon.textstorage")

} // namespace

TextListState::TextListState(QString folderName, int rows, int columns, DatabaseService *db,
                             DebounceTimerFactory timers, QObject *parent)
    : QObject(parent)
    , m_folderName(std::move(folderName))
    , m_rows(rows)
    , m_columns(columns)
    , m_db(db)
    , m_timers(timers ? std::move(timers) : realDebounceTimers())
{
    _initializeControllers();
}

TextListState::~TextListState()
{
    _disposeControllers();
}

TextListState::View TextListState::view() const
{
    if (m_loading) {
        return View::Loading;
    }
    if (m_error) {
        return View::Failed;
    }
    return m_texts.isEmpty() ? View::Empty : View::Boxes;
}

void TextListState::setConfig(const QString &folderName, int rows, int columns)
{
    if (folderName == m_folderName && rows == m_rows && columns == m_columns) {
        return;
    }
    m_folderName = folderName;
    m_rows = rows;
    m_columns = columns;
    _initializeControllers();
}

void TextListState::_initializeControllers()
{
    // What the boxes still hold goes to the folder they show before anything changes.
    _disposeControllers();
    m_loading = true;
    m_error = false;
    m_errorText.clear();
    Q_EMIT changed();

    try {
        DatabaseService &db = m_db.forLoad(true);
        QString id;
        for (const QVariantMap &row : db.getTxtFolders()) {
            if (row.value(QStringLiteral("name")).toString() == m_folderName) {
                id = row.value(QStringLiteral("id")).toString();
                break;
            }
        }
        if (id.isEmpty()) {
            id = db.createTxtFolder(m_folderName).value(QStringLiteral("id")).toString();
        }
        m_folderId = id;
        m_texts = TextGridLayout::boxTexts(db.getTxtItems(id), m_rows, m_columns);
        m_saves = std::make_unique<TextSaveScheduler>(
                [this](int position, const QString &text) { _saveText(position, text); }, m_timers);
        m_loading = false;
    } catch (const std::exception &e) {
        m_texts.clear();
        m_loading = false;
        m_error = true;
        m_errorText = QString::fromUtf8(e.what());
    }
    Q_EMIT changed();
}

void TextListState::boxChanged(int position, const QString &text)
{
    if (position < 0 || position >= m_texts.size()) {
        return;
    }
    m_texts[position] = text;
    _debounceSaveText(position, text);
}

void TextListState::_debounceSaveText(int position, const QString &text)
{
    if (m_saves) {
        m_saves->schedule(position, text);
    }
}

void TextListState::_saveText(int position, const QString &text)
{
    if (m_folderId.isEmpty()) {
        return;
    }
    try {
        m_db.current().saveTxtItem(m_folderId, position, text);
    } catch (const std::exception &e) {
        // The box keeps its text on the screen; the next change tries again.
        qCWarning(lcTextStorage) << "text box not saved:" << e.what();
    }
}

void TextListState::_copyText(int position)
{
    const QString text = m_texts.value(position);
    if (text.isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT notice(QStringLiteral("text_storage.messages.copied"), 1s);
}

void TextListState::_pasteText(int position)
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty() || position < 0 || position >= m_texts.size()) {
        return;
    }
    m_texts[position] = text;
    Q_EMIT textReplaced(position);
    _saveText(position, text);
}

void TextListState::_clearText(int position)
{
    if (position < 0 || position >= m_texts.size()) {
        return;
    }
    m_texts[position].clear();
    Q_EMIT textReplaced(position);
    _saveText(position, QString());
    Q_EMIT notice(QStringLiteral("text_storage.messages.cleared"), 1s);
}

void TextListState::flushPendingSaves()
{
    if (m_saves) {
        m_saves->flush();
    }
}

void TextListState::_disposeControllers()
{
    flushPendingSaves();
    m_saves.reset();
    m_texts.clear();
}

} // namespace quillon
