#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillon"));
    window.setMinimumSize(992, 788);
    window.show();
    return app.exec();
}
