#pragma once

#include "notes/shredder/file_shredder.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace quillon {

// The system file and folder choosers; tests replace them. Nothing answered means the
// user cancelled; a thrown exception is a failed chooser.
struct FileCrusherChoosers {
    std::function<QCoro::Task<std::optional<QStringList>>(QWidget *parent)> pickFiles;
    std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)> pickFolder;

    static FileCrusherChoosers &current();
    static void reset();
};

// The file shredder's selection, level and run, without a widget.
class FileCrusherPageState : public QObject {
    Q_OBJECT

public:
    static inline const QString kLevelKey = QStringLiteral("file_crusher_security_level");

    struct SecurityLevel {
        QString key;
        QString name;
        QString description;
        int passes = 1;
    };

    // `dialogParent` is the widget the choosers and the confirmation open over.
    explicit FileCrusherPageState(QWidget *dialogParent, QObject *parent = nullptr);
    ~FileCrusherPageState() override;

    const QList<SecurityLevel> &levels() const { return m_levels; }
    QStringList selection() const { return m_selection; }
    QString chosenLevel() const { return m_level; }
    bool isRunning() const { return m_running; }
    double progress() const { return m_progress; }
    QString status() const { return m_status; }
    int fileCount() const { return m_fileCount; }

    void _loadSecurityLevel();
    void _saveSecurityLevel(const QString &key);
    // A radio row picked by the user.
    void chooseLevel(const QString &key);
    QCoro::Task<> _selectFiles();
    QCoro::Task<> _selectFolder();
    void removePath(int index);
    QCoro::Task<> _showConfirmationDialog();
    void _startShredding();

    // The file access and the waits of the runs this state starts.
    void setShredderSeamsForTesting(std::shared_ptr<ShredFileSystem> fileSystem,
                                    std::function<void(std::chrono::milliseconds)> sleeper);
    FileShredder *shredder() const { return m_shredder; }

Q_SIGNALS:
    void changed();
    // A short notice for the user, already translated.
    void notice(const QString &text, bool failure);
    // The application is quitting while a run is at work: the status says that the file in
    // hand is being finished; the event loop is no longer running.
    void finishingAtQuit();
    // The run ended with files that were not overwritten or deleted.
    void failuresReported(const QString &title, const QString &message);

private:
    void setStatus(const ShredStatus &status);
    void onFinished(const ShredReport &report);

    QPointer<QWidget> m_dialogParent;
    QList<SecurityLevel> m_levels;
    QStringList m_selection;
    QString m_level = QStringLiteral("medium");
    bool m_running = false;
    double m_progress = 0;
    QString m_status;
    int m_fileCount = 0;
    FileShredder *m_shredder = nullptr;
    std::shared_ptr<ShredFileSystem> m_fileSystem;
    std::function<void(std::chrono::milliseconds)> m_sleeper;
};

} // namespace quillon
