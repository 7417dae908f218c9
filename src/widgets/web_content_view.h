#pragma once

#include <QColor>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace quillon {

// A widget that shows one page of the application's own resources in the browser engine.
//
// The engine lives in a module of its own that nothing links: the first view that opens a
// page loads it (and, just before, the shared OpenGL context the engine composites with),
// so a start that shows no web view loads neither the engine nor OpenGL. The page is a
// child widget filling the view; scripts reach it through runJavaScript.
class WebContentView : public QWidget {
    Q_OBJECT

public:
    // What the module makes: the engine's view of one page.
    class Page {
    public:
        virtual ~Page() = default;
        virtual QWidget *widget() = 0;
        virtual void runJavaScript(const QString &script, const std::function<void(const QVariant &)> &done) = 0;
        virtual void setBackgroundColor(const QColor &colour) = 0;
        virtual QUrl url() const = 0;
    };
    struct PageSpec {
        QUrl url;
        QString logName;    // script errors go to the log under this name
        QObject *bridge = nullptr; // offered to the page's scripts as "bridge" on its web channel
        QColor background;
        std::function<void(const QUrl &)> onLink; // a clicked link (never followed in the page)
        std::function<void(bool)> onLoadFinished;
    };
    using PageFactory = Page *(*)(QWidget *parent, const PageSpec &spec);

    ~WebContentView() override;

    // Runs a script in the page; `done`, when given, receives its value. Without a page (the
    // module could not be loaded) nothing runs.
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done = {});
    QUrl url() const;
    bool hasPage() const { return m_page != nullptr; }

    // Whether this process has loaded the browser engine's module.
    static bool engineLoaded();
    // The CPU time the calling thread has used, in milliseconds: what an update costs this
    // process, whatever else the machine does meanwhile.
    static double threadCpuMs();
    // The module's page factory, loading the module on first use (null when it cannot be
    // loaded; the log says why).
    static PageFactory pageFactory();

Q_SIGNALS:
    void loadFinished(bool ok);

protected:
    explicit WebContentView(QWidget *parent = nullptr);
    // Makes the page and starts loading it.
    void openPage(PageSpec spec);
    void setPageBackground(const QColor &colour);

private:
    Page *m_page = nullptr; // a child widget of this view
};

} // namespace quillon
