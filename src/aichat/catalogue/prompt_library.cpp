#include "aichat/catalogue/prompt_library.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <memory>

namespace quillon {

namespace {

// One thread, so the file operations keep the order in which they were started (a rename
// writes the new file before it removes the old one).
QThreadPool &queue()
{
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(once);
    return pool;
}

template<typename T, typename Fn>
QFuture<T> runQueued(Fn fn)
{
    // The pool takes only copyable work, so the promise is shared.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue().start([promise, fn = std::move(fn)]() mutable {
        try {
            promise->addResult(fn());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace

QString PromptFiles::fileNameForTitle(const QString &title)
{
    QString name = title;
    for (QChar c : {u'<', u'>', u':', u'"', u'/', u'\\', u'|', u'?', u'*'})
        name.replace(c, QLatin1Char('_'));
    return name + QStringLiteral(".txt");
}

QString PromptFiles::promptsDirectory()
{
    return CommonUtil::getMydataDirectory() + QStringLiteral("/prompts");
}

std::optional<QList<PromptRecord>> PromptFiles::readFolder(const QString &dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return std::nullopt;
    const QDir folder(dir);
    if (!folder.isReadable())
        return std::nullopt;
    QList<PromptRecord> records;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || !path.endsWith(QLatin1String(".txt")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            continue;
        PromptRecord r;
        r.title = info.completeBaseName();
        r.content = text;
        r.filePath = path;
        records.append(r);
    }
    return records;
}

bool PromptFiles::writeFile(const QString &path, const QString &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool PromptFiles::removeFile(const QString &path)
{
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QCoro::Task<PromptFiles::Loaded> PromptFiles::load(QString dir)
{
    if (dir.isEmpty()) {
        try {
            dir = promptsDirectory();
        } catch (const std::exception &e) {
            qWarning().noquote() << "No prompt folder:" << e.what();
            co_return Loaded{};
        }
    }
    Loaded loaded;
    loaded.dir = dir;
    // The future is named: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<std::optional<QList<PromptRecord>>> reading =
        runQueued<std::optional<QList<PromptRecord>>>([dir] { return readFolder(dir); });
    loaded.records = co_await reading;
    co_return loaded;
}

QCoro::Task<bool> PromptFiles::write(QString path, QString content)
{
    QFuture<bool> writing = runQueued<bool>([path, content] { return writeFile(path, content); });
    const bool ok = co_await writing;
    co_return ok;
}

QCoro::Task<bool> PromptFiles::remove(QString path)
{
    QFuture<bool> removing = runQueued<bool>([path] { return removeFile(path); });
    const bool ok = co_await removing;
    co_return ok;
}

QList<PromptRecord> builtInPrompts()
{
    PromptRecord translator;
    translator.title = trKey(QStringLiteral("settings.prompts.default_prompts.translator"));
    translator.content = trKey(QStringLiteral("settings.prompts.default_prompts.translator_content"));
    translator.isDefault = true;
    PromptRecord writer;
    writer.title = trKey(QStringLiteral("settings.prompts.default_prompts.writer"));
    writer.content = trKey(QStringLiteral("settings.prompts.default_prompts.writer_content"));
    writer.isDefault = true;
    return {translator, writer};
}

QList<PromptRecord> promptListWith(const std::optional<QList<PromptRecord>> &stored, const QList<PromptRecord> &builtIns)
{
    if (!stored)
        return builtIns;
    QList<PromptRecord> list = *stored;
    for (const PromptRecord &b : builtIns) {
        const bool hidden = std::any_of(stored->cbegin(), stored->cend(), [&](const PromptRecord &r) { return r.title == b.title; });
        if (!hidden)
            list.append(b);
    }
    return list;
}

PromptListState::PromptListState()
    : m_builtIns(builtInPrompts())
{
}

void PromptListState::setPrompts(QList<PromptRecord> prompts)
{
    m_prompts = std::move(prompts);
    for (PromptRecord &r : m_prompts)
        r.serial = m_nextSerial++;
    m_selected = -1;
}

const PromptRecord *PromptListState::selected() const
{
    return m_selected >= 0 && m_selected < m_prompts.size() ? &m_prompts[m_selected] : nullptr;
}

void PromptListState::select(int index)
{
    if (index >= 0 && index < m_prompts.size())
        m_selected = index;
}

PromptListState::Save PromptListState::save(const QString &title, const QString &content)
{
    Save result;
    if (title.isEmpty() || content.isEmpty())
        return result;
    const QString fileName = PromptFiles::fileNameForTitle(title);
    for (int i = 0; i < m_prompts.size(); ++i) {
        if (i != m_selected && PromptFiles::fileNameForTitle(m_prompts[i].title) == fileName) {
            result.outcome = SaveOutcome::TitleTaken;
            return result;
        }
    }
    if (m_selected < 0) {
        PromptRecord r;
        r.title = title;
        r.content = content;
        r.serial = m_nextSerial++;
        m_prompts.append(r);
        m_selected = int(m_prompts.size()) - 1;
    } else {
        m_prompts[m_selected].title = title;
        m_prompts[m_selected].content = content;
    }
    result.outcome = SaveOutcome::Write;
    result.serial = m_prompts[m_selected].serial;
    result.title = title;
    result.content = content;
    return result;
}

bool PromptListState::isReferenced(const QString &path, quint64 except) const
{
    return std::any_of(m_prompts.cbegin(), m_prompts.cend(),
                       [&](const PromptRecord &r) { return r.serial != except && r.filePath == path; });
}

QStringList PromptListState::written(quint64 serial, const QString &path)
{
    QStringList orphans;
    const auto it = std::find_if(m_prompts.begin(), m_prompts.end(), [&](const PromptRecord &r) { return r.serial == serial; });
    if (it == m_prompts.end()) {
        // Deleted while its file was being written.
        if (!isReferenced(path, 0))
            orphans.append(path);
        return orphans;
    }
    const QString previous = it->filePath;
    it->filePath = path;
    if (!previous.isEmpty() && previous != path && !isReferenced(previous, serial))
        orphans.append(previous);
    return orphans;
}

PromptListState::Delete PromptListState::remove(int index)
{
    Delete result;
    if (index < 0 || index >= m_prompts.size())
        return result;
    if (m_prompts[index].isDefault) {
        result.outcome = DeleteOutcome::Refused;
        return result;
    }
    result.outcome = DeleteOutcome::Deleted;
    result.filePath = m_prompts[index].filePath;
    result.wasSelected = index == m_selected;
    m_prompts.removeAt(index);
    if (index == m_selected)
        m_selected = -1;
    else if (index < m_selected)
        --m_selected;
    return result;
}

} // namespace quillon
