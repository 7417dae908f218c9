#include "notes/shredder/file_crusher_page_state.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "widgets/confirm_dialog.h"
#include "widgets/file_chooser.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <exception>

namespace quillon {

namespace {

QCoro::Task<std::optional<QStringList>> systemPickFiles(QWidget *parent)
{
    return FileChooser::choose(parent, FileChooser::Pick::Files);
}

QCoro::Task<std::optional<QString>> systemPickFolder(QWidget *parent)
{
    return FileChooser::chooseOne(parent, FileChooser::Pick::Folder);
}

QString replaced(QString text, const QString &placeholder, const QString &value)
{
    return text.replace(placeholder, value);
}

} // namespace

FileCrusherChoosers &FileCrusherChoosers::current()
{
    static FileCrusherChoosers choosers{systemPickFiles, systemPickFolder};
    return choosers;
}

void FileCrusherChoosers::reset()
{
    current() = {systemPickFiles, systemPickFolder};
}

FileCrusherPageState::FileCrusherPageState(QWidget *dialogParent, QObject *parent)
    : QObject(parent)
    , m_dialogParent(dialogParent)
{
    static const struct {
        const char *key;
        int passes;
    } table[] = {{"low", 1}, {"medium", 3}, {"high", 7}, {"dod", 7}, {"gutmann", 35}};
    for (const auto &row : table) {
        const QString key = QString::fromLatin1(row.key);
        const QString base = QStringLiteral("file_crusher.security_level.") + key;
        m_levels.append({key, trKey(base), trKey(base + QStringLiteral("_desc")), row.passes});
    }
    m_shredder = new FileShredder(this);
    connect(m_shredder, &FileShredder::counted, this, [this](int count) {
        m_fileCount = count;
        Q_EMIT changed();
    });
    connect(m_shredder, &FileShredder::statusChanged, this, &FileCrusherPageState::setStatus);
    connect(m_shredder, &FileShredder::progressChanged, this, [this](double progress) {
        m_progress = progress;
        Q_EMIT changed();
    });
    connect(m_shredder, &FileShredder::finished, this, &FileCrusherPageState::onFinished);
    connect(m_shredder, &FileShredder::finishingAtQuit, this, [this] {
        m_status = trKey(QStringLiteral("file_crusher.status.finishing"));
        Q_EMIT changed();
        Q_EMIT finishingAtQuit();
    });
}

FileCrusherPageState::~FileCrusherPageState() = default;

void FileCrusherPageState::setShredderSeamsForTesting(std::shared_ptr<ShredFileSystem> fileSystem,
                                                      std::function<void(std::chrono::milliseconds)> sleeper)
{
    m_fileSystem = std::move(fileSystem);
    m_sleeper = std::move(sleeper);
}

void FileCrusherPageState::_loadSecurityLevel()
{
    const QString stored = AppSetting::getUserStringConfig(kLevelKey, QStringLiteral("medium"));
    for (const SecurityLevel &level : std::as_const(m_levels)) {
        if (level.key == stored) {
            m_level = stored;
            Q_EMIT changed();
            return;
        }
    }
}

void FileCrusherPageState::_saveSecurityLevel(const QString &key)
{
    AppSetting::setUserStringConfig(kLevelKey, key);
}

void FileCrusherPageState::chooseLevel(const QString &key)
{
    if (m_running) {
        return;
    }
    m_level = key;
    _saveSecurityLevel(key);
    Q_EMIT changed();
}

QCoro::Task<> FileCrusherPageState::_selectFiles()
{
    QPointer<FileCrusherPageState> self(this);
    std::optional<QStringList> picked;
    try {
        picked = co_await FileCrusherChoosers::current().pickFiles(m_dialogParent);
    } catch (const std::exception &) {
        if (self) {
            Q_EMIT self->notice(trKey(QStringLiteral("file_crusher.error.file_selection")), true);
        }
        co_return;
    }
    if (!self || !picked || self->m_running) {
        co_return;
    }
    QStringList paths;
    for (const QString &path : std::as_const(*picked)) {
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    self->m_selection = paths;
    Q_EMIT self->changed();
}

QCoro::Task<> FileCrusherPageState::_selectFolder()
{
    QPointer<FileCrusherPageState> self(this);
    std::optional<QString> picked;
    try {
        picked = co_await FileCrusherChoosers::current().pickFolder(m_dialogParent);
    } catch (const std::exception &) {
        if (self) {
            Q_EMIT self->notice(trKey(QStringLiteral("file_crusher.error.folder_selection")), true);
        }
        co_return;
    }
    if (!self || !picked || picked->isEmpty() || self->m_running) {
        co_return;
    }
    self->m_selection = QStringList{*picked};
    Q_EMIT self->changed();
}

void FileCrusherPageState::removePath(int index)
{
    if (m_running || index < 0 || index >= m_selection.size()) {
        return;
    }
    m_selection.removeAt(index);
    Q_EMIT changed();
}

QCoro::Task<> FileCrusherPageState::_showConfirmationDialog()
{
    QPointer<FileCrusherPageState> self(this);
    if (!m_dialogParent) {
        co_return;
    }
    const bool yes = co_await ConfirmDialog::confirmIrreversible(
            m_dialogParent, trKey(QStringLiteral("file_crusher.confirmation.title")),
            trKey(QStringLiteral("file_crusher.confirmation.message")),
            trKey(QStringLiteral("file_crusher.confirmation.cancel")),
            trKey(QStringLiteral("file_crusher.confirmation.confirm")));
    if (self && yes) {
        self->_startShredding();
    }
}

void FileCrusherPageState::_startShredding()
{
    if (m_running) {
        return;
    }
    if (m_selection.isEmpty()) {
        Q_EMIT notice(trKey(QStringLiteral("file_crusher.error.no_files")), true);
        return;
    }
    EventLoggingService::instance().logEvent(QStringLiteral("startShredding"));
    m_running = true;
    m_progress = 0;
    m_fileCount = 0;
    m_status = trKey(QStringLiteral("file_crusher.status.starting"));
    Q_EMIT changed();

    ShredOptions options;
    options.paths = m_selection;
    for (const SecurityLevel &level : std::as_const(m_levels)) {
        if (level.key == m_level) {
            options.level = {level.key, level.passes};
        }
    }
    options.fileSystem = m_fileSystem;
    options.sleeper = m_sleeper;
    m_shredder->start(std::move(options));
}

void FileCrusherPageState::setStatus(const ShredStatus &status)
{
    const QString name = QStringLiteral("{filename}");
    const QString current = QStringLiteral("{current}");
    const QString total = QStringLiteral("{total}");
    switch (status.kind) {
    case ShredStatus::Kind::Starting:
        m_status = trKey(QStringLiteral("file_crusher.status.starting"));
        break;
    case ShredStatus::Kind::ProcessingFile:
        m_status = replaced(trKey(QStringLiteral("file_crusher.status.processing_file")), name, status.fileName);
        break;
    case ShredStatus::Kind::Overwriting:
        m_status = replaced(trKey(QStringLiteral("file_crusher.status.overwriting")), name, status.fileName);
        m_status = replaced(m_status, current, QString::number(status.current));
        m_status = replaced(m_status, total, QString::number(status.total));
        break;
    case ShredStatus::Kind::Deleting:
        m_status = replaced(trKey(QStringLiteral("file_crusher.status.deleting")), name, status.fileName);
        break;
    case ShredStatus::Kind::Progress:
        m_status = replaced(trKey(QStringLiteral("file_crusher.status.progress")), current,
                            QString::number(status.current));
        m_status = replaced(m_status, total, QString::number(status.total));
        break;
    }
    Q_EMIT changed();
}

void FileCrusherPageState::onFinished(const ShredReport &report)
{
    m_running = false;
    m_selection.clear();
    if (!report.fatalError.isEmpty()) {
        m_status = replaced(trKey(QStringLiteral("file_crusher.error.run_failed")), QStringLiteral("{path}"),
                            QDir::toNativeSeparators(report.fatalError));
    } else if (!report.failures.isEmpty()) {
        m_status = trKey(QStringLiteral("file_crusher.report.title"));
    } else {
        m_status = trKey(QStringLiteral("file_crusher.status.completed"));
    }
    Q_EMIT changed();

    if (!report.failures.isEmpty() || !report.fatalError.isEmpty()) {
        QStringList lines;
        if (!report.fatalError.isEmpty()) {
            lines << m_status;
        }
        if (!report.failures.isEmpty()) {
            lines << trKey(QStringLiteral("file_crusher.report.message"));
        }
        for (const ShredFailure &failure : report.failures) {
            const char *key = "file_crusher.report.not_overwritten";
            switch (failure.kind) {
            case ShredFailure::Kind::NotOverwritten:
                break;
            case ShredFailure::Kind::NotDeleted:
                key = "file_crusher.report.not_deleted";
                break;
            case ShredFailure::Kind::NotListed:
                key = "file_crusher.report.not_listed";
                break;
            case ShredFailure::Kind::LeftInPlace:
                key = "file_crusher.report.left_in_place";
                break;
            }
            lines << replaced(trKey(QString::fromLatin1(key)), QStringLiteral("{path}"),
                              QDir::toNativeSeparators(failure.path));
        }
        Q_EMIT failuresReported(trKey(QStringLiteral("file_crusher.report.title")), lines.join(QLatin1Char('\n')));
    } else {
        Q_EMIT notice(m_status, false);
    }
}

} // namespace quillon
