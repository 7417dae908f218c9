#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quillon {

// Where the rule editor's add dialog looks for an application, and the file chooser it
// opens there. Applications live in "/Applications" on the desktop this was made for;
// elsewhere (as on Linux) the chooser starts in the home folder. Tests put a scripted
// chooser in place of the system one.
class AppFileChooser {
public:
    static inline const QString kApplicationsFolder = QStringLiteral("/Applications");

    // Answers the chosen file's path, none when the user cancels; a failure throws.
    using Chooser = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString startFolder)>;

    // "/Applications" when it is a folder here, else the home folder.
    static QString startFolder();
    // The same rule for a given applications folder and home folder.
    static QString startFolder(const QString &applications, const QString &home);

    // Opens the chooser for one file of any type in startFolder().
    static QCoro::Task<std::optional<QString>> choose(QWidget *parent);

    // Replaces the system chooser (an empty function brings it back).
    static void setChooser(Chooser chooser);
};

} // namespace quillon
