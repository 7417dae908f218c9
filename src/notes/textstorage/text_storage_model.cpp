#include "notes/textstorage/text_storage_model.h"

#include "core/notebook/database_service.h"
#include "core/notebook/first_notebook.h"

#include <QTimer>

namespace quillon {

TextStorageDatabase::TextStorageDatabase(DatabaseService *db)
    : m_db(db)
{
}

DatabaseService &TextStorageDatabase::forLoad(bool requireNotebook)
{
    DatabaseService &db = m_db ? *m_db : DatabaseService::instance();
    db.initialize();
    if (requireNotebook && db.getNotebooks().isEmpty()) {
        throw DatabaseError(QStringLiteral("没有可用的笔记本"));
    }
    return FirstNotebook::use(db);
}

DatabaseService &TextStorageDatabase::current()
{
    return FirstNotebook::use(m_db ? *m_db : DatabaseService::instance());
}

int TextGridLayout::boxCount(int rows, int columns)
{
    if (rows <= 0 || columns <= 0) {
        return 0;
    }
    return rows * columns;
}

QPoint TextGridLayout::cell(int position, int columns)
{
    if (columns <= 0) {
        return {0, position};
    }
    return {position % columns, position / columns};
}

QStringList TextGridLayout::boxTexts(const QList<QVariantMap> &items, int rows, int columns)
{
    const int count = boxCount(rows, columns);
    QStringList texts(count);
    QList<bool> taken(count, false);
    for (const QVariantMap &item : items) {
        bool ok = false;
        const int position = item.value(QStringLiteral("position")).toInt(&ok);
        if (!ok || position < 0 || position >= count || taken.at(position)) {
            continue;
        }
        taken[position] = true;
        texts[position] = item.value(QStringLiteral("content")).toString(); // absent: empty
    }
    return texts;
}

TextFolderList TextFolderList::fromRows(const QList<QVariantMap> &rows)
{
    TextFolderList list;
    for (const QVariantMap &row : rows) {
        const QString name = row.value(QStringLiteral("name")).toString();
        if (!list.contains(name)) {
            list.append(name, row.value(QStringLiteral("id")).toString());
        }
    }
    return list;
}

void TextFolderList::append(const QString &name, const QString &id)
{
    m_names.append(name);
    m_ids.insert(name, id);
}

void TextFolderList::rename(const QString &oldName, const QString &newName)
{
    const qsizetype index = m_names.indexOf(oldName);
    if (index < 0) {
        return;
    }
    m_names[index] = newName;
    m_ids.insert(newName, m_ids.take(oldName));
}

bool TextFolderList::remove(const QString &name)
{
    if (!m_names.removeOne(name)) {
        return false;
    }
    m_ids.remove(name);
    return true;
}

TextFolderList::RenameCheck TextFolderList::checkRename(const QString &oldName, const QString &typed) const
{
    const QString name = typed.trimmed();
    if (name.isEmpty() || name == oldName) {
        return RenameCheck::Nothing;
    }
    return contains(name) ? RenameCheck::Exists : RenameCheck::Rename;
}

namespace {

class QtDebounceTimer : public DebounceTimer {
public:
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        m_timer.setSingleShot(true);
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fire));
        m_timer.start(delay);
    }
    void cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace

DebounceTimerFactory realDebounceTimers()
{
    return [] { return std::make_unique<QtDebounceTimer>(); };
}

TextSaveScheduler::TextSaveScheduler(Save save, DebounceTimerFactory timers)
    : m_save(std::move(save))
    , m_timers(std::move(timers))
{
}

TextSaveScheduler::~TextSaveScheduler()
{
    flush();
}

void TextSaveScheduler::schedule(int position, const QString &text)
{
    Box &box = m_boxes[position];
    if (!box.timer) {
        box.timer = m_timers();
    }
    box.timer->cancel();
    box.text = text;
    box.pending = true;
    box.timer->start(kDelay, [this, position] { fire(position); });
}

bool TextSaveScheduler::isPending(int position) const
{
    const auto it = m_boxes.find(position);
    return it != m_boxes.end() && it->second.pending;
}

int TextSaveScheduler::pendingCount() const
{
    int count = 0;
    for (const auto &entry : m_boxes) {
        count += entry.second.pending ? 1 : 0;
    }
    return count;
}

void TextSaveScheduler::fire(int position)
{
    const auto it = m_boxes.find(position);
    if (it == m_boxes.end() || !it->second.pending) {
        return;
    }
    it->second.pending = false;
    if (m_save) {
        m_save(position, it->second.text);
    }
}

void TextSaveScheduler::flush()
{
    for (auto &[position, box] : m_boxes) {
        if (!box.pending) {
            continue;
        }
        box.timer->cancel();
        box.pending = false;
        if (m_save) {
            m_save(position, box.text);
        }
    }
}

} // namespace quillon
