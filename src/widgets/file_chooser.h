#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <optional>

class QFileDialog;
class QWidget;

namespace quillon {

// The app's file and folder choosers: Qt's own file dialog (never the desktop's native one,
// so it looks and behaves the same on every desktop), window-modal over the window of its
// owner and opened without an event loop of its own.
//
// The choice is read the moment the dialog finishes, and the dialog is deleted then; the
// wait ends in every outcome: accepted, cancelled, the dialog's window closed, or the owner
// (a page) destroyed while the dialog is open, which takes the dialog with it; then the wait
// ends on the next turn of the event loop, once the owner has gone. Only an accepted
// dialog answers paths; every other outcome answers nothing.
class FileChooser {
public:
    enum class Pick { OneFile, Files, Folder };

    // The chosen paths (one for OneFile and Folder, one or more for Files), none when the
    // dialog ended any other way. An empty start folder is the working folder.
    static QCoro::Task<std::optional<QStringList>> choose(QWidget *owner, Pick pick, QString title = {},
                                                         QString startFolder = {});
    // The single path of a OneFile or Folder pick, none as above.
    static QCoro::Task<std::optional<QString>> chooseOne(QWidget *owner, Pick pick, QString title = {},
                                                         QString startFolder = {});

    // Runs an already configured dialog (it becomes non-native), with the same outcomes and
    // the same deletion; the dialog's parent is its owner.
    static QCoro::Task<std::optional<QStringList>> run(QFileDialog *dialog);
};

} // namespace quillon
