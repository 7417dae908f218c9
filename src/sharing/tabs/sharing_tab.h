#pragma once

#include "sharing/tabs/shared_folders.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillon {

class SharedFoldersCard;

// A label of the sharing tabs in one of the kit's text kinds.
QLabel *_sharingLabel(QWidget *parent, const char *kind, const char *name = nullptr, bool wrap = true);

// The text in at most two lines of `width`, the rest cut with an ellipsis.
QString twoLineText(const QString &text, const QFont &font, int width);

// What the three sharing tabs have in common, from the top: the header; the status card with
// the server's state on the left (then the address and folder while it runs, or the start hint
// and the warning while it does not, then the start/stop and settings buttons) and the usage
// guide on the right; and the card of shared folders filling the rest. A tab adds its own
// parts through the hooks, which build() calls in layout order, and says how its server runs.
class SharingTab : public QWidget {
    Q_OBJECT

public:
    const SharedFolders &folders() const { return m_folders; }
    virtual bool isRunning() const = 0;
    virtual QCoro::Task<> _showAdvancedSettings() = 0;

    QPushButton *startStopButton() const { return m_startStop; }
    QPushButton *settingsButton() const { return m_settings; }
    QLabel *addressText() const { return m_addressText; }
    QLabel *sharedPathText() const { return m_folderText; }
    SharedFoldersCard *foldersCard() const { return m_foldersCard; }

protected:
    // The texts that tell one tab's layout from another's.
    struct Texts {
        QString keyPrefix;          // of the header, description and usage guide keys
        QString warningKey;         // what the stopped box warns of
        QString contentName = {};   // object name of the scrolled content, if any
    };

    SharingTab(Texts texts, QWidget *parent);

    // Builds the tab; a tab's constructor calls it once its own state can answer the hooks.
    void build();
    // Reads the folder list and the selection and shows them.
    void loadFolders();
    // Shows the current state: the common parts, then the tab's own (showDetails).
    void refresh();
    void showFolderText();

    virtual bool isBusy() const = 0;
    virtual QCoro::Task<> toggleServer() = 0;
    // The folder shown while the server runs.
    virtual QString sharedPathShown() const = 0;

    // Hooks into the layout, each called once by build() where its parts go.
    virtual void addStatusIcon(QHBoxLayout *statusRow, QWidget *card);
    virtual void placeAddress(QVBoxLayout *running, QLabel *addressText, QWidget *box);
    virtual void addToStoppedBox(QVBoxLayout *stopped, QWidget *box);
    virtual void addBeforeGuide(QVBoxLayout *right, QWidget *card);
    // Hooks into showing the state, the texts and the colours.
    virtual void showDetails();
    virtual void retranslateDetails();
    virtual void restyleDetails();

    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    SharedFolders m_folders;

private:
    // The tab's title line above its description line.
    QWidget *_buildHeader(const QString &titleKey, const QString &descriptionKey, QWidget *parent);
    void retranslate();
    void restyle();

    Texts m_texts;
    QBoxLayout *m_columns = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_runningBox = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLabel *m_addressText = nullptr;
    QLabel *m_folderTitle = nullptr;
    QLabel *m_folderText = nullptr;
    QWidget *m_stoppedBox = nullptr;
    QLabel *m_hint = nullptr;
    QFrame *m_warningBox = nullptr;
    QLabel *m_warningIcon = nullptr;
    QLabel *m_warning = nullptr;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_settings = nullptr;
    QLabel *m_guideTitle = nullptr;
    QList<QLabel *> m_guide;
    SharedFoldersCard *m_foldersCard = nullptr;
};

} // namespace quillon
