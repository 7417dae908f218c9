#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace quillon {

// One prompt of the library: a named text, stored as a file of its own.
struct PromptRecord {
    QString title;
    QString content;
    // A built-in prompt shown because no stored prompt has its title.
    bool isDefault = false;
    // The file it was read from or last written to; empty for a built-in one until saved.
    QString filePath;
    // Tells records apart while a write of theirs is on its way; not stored.
    quint64 serial = 0;
};

// The prompt files. The blocking operations run on one background thread, in the order
// they were started, and are awaited from the user-interface thread.
class PromptFiles {
public:
    // The title with < > : " / \ | ? * each replaced by an underscore, then ".txt".
    static QString fileNameForTitle(const QString &title);
    // "prompts" in the application-support folder; throws when that folder is unknown.
    static QString promptsDirectory();

    // Creates the folder when missing and reads its ".txt" files (no sub-folders, in the
    // order listed); unreadable files are skipped. None when the folder cannot be made or
    // listed.
    static std::optional<QList<PromptRecord>> readFolder(const QString &dir);
    // Replaces the file atomically with the text as UTF-8.
    static bool writeFile(const QString &path, const QString &content);
    static bool removeFile(const QString &path);

    // The prompt folder's path, made afresh (empty when it is unknown), and its records.
    struct Loaded {
        QString dir;
        std::optional<QList<PromptRecord>> records;
    };
    // `dir` empty: the application-support folder's "prompts".
    static QCoro::Task<Loaded> load(QString dir = {});
    static QCoro::Task<bool> write(QString path, QString content);
    static QCoro::Task<bool> remove(QString path);
};

// The two built-in prompts, translator then writer, in the current language.
QList<PromptRecord> builtInPrompts();
// The list both prompt screens show: the stored records, then each built-in prompt whose
// title no stored record has; only the built-in ones when the folder could not be read.
QList<PromptRecord> promptListWith(const std::optional<QList<PromptRecord>> &stored, const QList<PromptRecord> &builtIns);

// The prompt editor's state without its widgets: the list, the selection and the outcome of
// saving and deleting. File writes are started by the caller and reported back.
class PromptListState {
public:
    PromptListState();

    void setPrompts(QList<PromptRecord> prompts);
    const QList<PromptRecord> &prompts() const { return m_prompts; }
    const QList<PromptRecord> &builtIns() const { return m_builtIns; }
    // −1 while a new prompt is being written.
    int selectedIndex() const { return m_selected; }
    const PromptRecord *selected() const;

    void createNew() { m_selected = -1; }
    void select(int index);

    enum class SaveOutcome { EmptyFields, TitleTaken, Write };
    struct Save {
        SaveOutcome outcome = SaveOutcome::EmptyFields;
        quint64 serial = 0;
        QString title;
        QString content;
    };
    // Adds (nothing selected) or changes the selected record at once. A title whose file
    // name another record already has is refused rather than written over it.
    Save save(const QString &title, const QString &content);
    // A write finished under `path`: the record points at it. Answers the files that are
    // no longer anyone's: the record's previous file after a rename, or the new one when the
    // record was deleted meanwhile.
    QStringList written(quint64 serial, const QString &path);

    enum class DeleteOutcome { Refused, Deleted, NoSuchRecord };
    struct Delete {
        DeleteOutcome outcome = DeleteOutcome::NoSuchRecord;
        QString filePath; // the file to remove, when there is one
        bool wasSelected = false;
    };
    // Built-in records are refused.
    Delete remove(int index);

private:
    bool isReferenced(const QString &path, quint64 except) const;

    QList<PromptRecord> m_prompts;
    QList<PromptRecord> m_builtIns;
    int m_selected = -1;
    quint64 m_nextSerial = 1;
};

} // namespace quillon
