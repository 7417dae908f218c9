// The reference of the start-up benchmark: the smallest Qt Widgets program with a window,
// a label in it, shown and left idle. Built twice: plain, and linked with QtWebEngine (a
// view made only when asked), to tell the engine's load-time cost from the app's own.
#include <QApplication>
#include <QLabel>

#ifdef WITH_WEBENGINE
#include <QWebEngineView>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.resize(992, 788);
    window.show();
#ifdef WITH_WEBENGINE
    // Never true in the benchmark: it keeps the engine a real dependency of this program.
    if (argc > 5) {
        auto *view = new QWebEngineView;
        view->show();
    }
#endif
    return app.exec();
}
