// The file shredder as a user meets it: a file of the user's own and then a folder are
// picked through the real file dialogs, shredded at the lowest level, and gone; a second
// name of each file (a hard link outside the picked folder) shows that the bytes on disk
// were overwritten before the names went.

#include "journey.h"

#include <QFile>
#include <QRadioButton>

#include <unistd.h>

using namespace quillon::journeys;

namespace {

QByteArray secret(int i)
{
    return QByteArray("secret text of file ") + QByteArray::number(i) + QByteArray(600, 'x');
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the run and confirms it, then waits for its end.
void startAndConfirm()
{
    QVERIFY(click(named(QStringLiteral("startShredding"))));
    QVERIFY(click(button(text("file_crusher.confirmation.confirm"))));
    QVERIFY(named(QStringLiteral("noFilesSelected"), 20000));
}

} // namespace

class ShredderJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shredAFileAndAFolder();
};

void ShredderJourney::shredAFileAndAFolder()
{
    const QString work = home() + QStringLiteral("/work");
    const QString links = home() + QStringLiteral("/links");
    QVERIFY(QDir().mkpath(work + QStringLiteral("/folder/inner")) && QDir().mkpath(links));
    const QString single = work + QStringLiteral("/single.txt");
    const QStringList inFolder{work + QStringLiteral("/folder/a.txt"), work + QStringLiteral("/folder/inner/b.txt")};
    QStringList all{single};
    all << inFolder;
    for (int i = 0; i < all.size(); ++i) {
        QVERIFY(writeFile(all[i], secret(i)));
        QVERIFY2(::link(QFile::encodeName(all[i]).constData(), QFile::encodeName(links + "/" + QString::number(i)).constData()) == 0,
                 "no hard link");
    }

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("file_shredder")));
    QVERIFY(click(named<QRadioButton>(QStringLiteral("low"))));

    // One file, through the file dialog.
    QVERIFY(click(button(text("file_crusher.select_files"))));
    QVERIFY(choosePath(fileDialog(), single));
    QVERIFY2(named(QStringLiteral("startShredding"), 5000), "the picked file never reached the page");
    startAndConfirm();
    QVERIFY(!QFile::exists(single));

    // A folder, through the folder dialog: everything in it goes.
    QVERIFY(click(button(text("file_crusher.select_folder"))));
    QVERIFY(choosePath(fileDialog(), work + QStringLiteral("/folder")));
    QVERIFY2(named(QStringLiteral("startShredding"), 5000), "the picked folder never reached the page");
    startAndConfirm();
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/folder")));

    // What was on disk under each name was overwritten: the other name reads no secret.
    for (int i = 0; i < all.size(); ++i) {
        const QByteArray left = readFile(links + "/" + QString::number(i));
        QCOMPARE(left.size(), 1024); // one pass of one 1024-byte chunk
        QVERIFY2(!left.contains("secret"), left.left(40).constData());
    }
}

QUILLON_JOURNEY_MAIN(ShredderJourney)

#include "tst_shredder_journey_gui.moc"
