#pragma once

#include "notes/shredder/file_crusher_page_state.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

namespace quillon {

// The file shredder page: the selection and the level, or the progress of a run.
class FileCrusherPage : public QWidget {
    Q_OBJECT

public:
    explicit FileCrusherPage(QWidget *parent = nullptr);
    ~FileCrusherPage() override;

    FileCrusherPageState *state() const { return m_state; }
    QPushButton *selectFilesButton() const { return m_selectFiles; }
    QPushButton *selectFolderButton() const { return m_selectFolder; }
    QPushButton *startButton() const { return m_start; }
    QRadioButton *levelButton(const QString &key) const { return m_levelButtons.value(key); }
    bool showsProgress() const;
    QLabel *statusLabel() const { return m_status; }
    QLabel *percentLabel() const { return m_percent; }
    // The selection rows' remove buttons, in list order.
    QList<QPushButton *> removeButtons() const { return m_removeButtons; }

protected:
    void changeEvent(QEvent *event) override;

private:
    // The start button's icon in the colours of the current theme.
    void paintStartIcon();
    QWidget *_buildMainView();
    // The header; title and subtitle are translation keys, shown in the chosen language.
    QWidget *_buildHeader(const QString &titleKey, const QString &subtitleKey);
    void _buildFileList();
    QWidget *_buildSecurityLevelSelector();
    QWidget *_buildProgressView();
    void refresh();

    FileCrusherPageState *m_state = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_selectFiles = nullptr;
    QPushButton *m_selectFolder = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_fileList = nullptr;
    QVBoxLayout *m_fileListLayout = nullptr;
    QList<QPushButton *> m_removeButtons;
    QHash<QString, QRadioButton *> m_levelButtons;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_percent = nullptr;
    QStringList m_shownSelection;
};

} // namespace quillon
