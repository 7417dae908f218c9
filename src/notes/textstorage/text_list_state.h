#pragma once

#include "notes/textstorage/text_storage_model.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace quillon {

class DatabaseService;

// One folder's grid of text boxes without its widgets: it finds or creates the folder,
// holds the boxes' texts in position order and saves each box 500 ms after its last change.
//
// A box's pending save is never dropped: loading the grid anew (another folder, another
// size) and disposing it write what is still waiting first, into the folder it was typed in.
class TextListState : public QObject {
    Q_OBJECT

public:
    enum class View { Loading, Failed, Empty, Boxes };

    TextListState(QString folderName, int rows, int columns, DatabaseService *db = nullptr,
                  DebounceTimerFactory timers = realDebounceTimers(), QObject *parent = nullptr);
    ~TextListState() override;

    QString folderName() const { return m_folderName; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    View view() const;
    bool isLoading() const { return m_loading; }
    bool hasError() const { return m_error; }
    QString errorText() const { return m_errorText; }
    QString folderId() const { return m_folderId; }
    int boxCount() const { return int(m_texts.size()); }
    QString text(int position) const { return m_texts.value(position); }
    bool isSavePending(int position) const { return m_saves && m_saves->isPending(position); }

    // The page hands the grid its folder and size; other values than before load it anew.
    void setConfig(const QString &folderName, int rows, int columns);

    void _initializeControllers();
    // The listener of box p: its editing value changed (text, caret or selection).
    void boxChanged(int position, const QString &text);
    void _debounceSaveText(int position, const QString &text);
    void _saveText(int position, const QString &text);
    void _copyText(int position);
    void _pasteText(int position);
    void _clearText(int position);
    // Writes every pending save now and forgets the boxes.
    void _disposeControllers();
    // Writes every pending save now; the boxes stay.
    void flushPendingSaves();

Q_SIGNALS:
    // The view or the whole set of texts changed (a load).
    void changed();
    // The grid itself replaced the text of one box (paste, clear): the box shows text(p).
    void textReplaced(int position);
    void notice(const QString &key, std::chrono::milliseconds duration);

private:
    QString m_folderName;
    int m_rows;
    int m_columns;
    TextStorageDatabase m_db;
    DebounceTimerFactory m_timers;
    bool m_loading = true;
    bool m_error = false;
    QString m_errorText;
    QString m_folderId;
    QStringList m_texts;
    std::unique_ptr<TextSaveScheduler> m_saves;
};

} // namespace quillon
