#include "nettools/app_file_chooser.h"

#include <QCoro/QCoroSignal>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace quillon {

namespace {

QCoro::Task<std::optional<QString>> systemChooser(QWidget *parent, QString startFolder)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDirectory(startFolder);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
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
