#include "nettools/rules/app_file_chooser.h"

#include "widgets/file_chooser.h"

#include <QDir>
#include <QFileInfo>

namespace quillon {

namespace {

QCoro::Task<std::optional<QString>> systemChooser(QWidget *parent, QString startFolder)
{
    return FileChooser::chooseOne(parent, FileChooser::Pick::OneFile, QString(), startFolder);
}

AppFileChooser::Chooser &installed()
{
    static AppFileChooser::Chooser chooser;
    return chooser;
}

} // namespace

QString AppFileChooser::startFolder(const QString &applications, const QString &home)
{
    return QFileInfo(applications).isDir() ? applications : home;
}

QString AppFileChooser::startFolder()
{
    return startFolder(kApplicationsFolder, QDir::homePath());
}

QCoro::Task<std::optional<QString>> AppFileChooser::choose(QWidget *parent)
{
    const Chooser chooser = installed() ? installed() : Chooser(systemChooser);
    co_return co_await chooser(parent, startFolder());
}

void AppFileChooser::setChooser(Chooser chooser)
{
    installed() = std::move(chooser);
}

} // namespace quillon
