#pragma once

#include "widgets/markdown/markdown_content_loader.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;

namespace quillon {

class LoadFailureView;
class MarkdownView;

// Shows a Markdown text given inline or fetched from a URL (with the versioned file cache of
// MarkdownContentLoader): a busy indicator while loading, a failed load's sentence, its
// failure text and a button that loads again, else the rendered text. It loads when first shown, and again
// when a new configuration differs in content, URL or version. The web view is created
// only once there is a text to show.
class MarkdownContentWidget : public QWidget {
    Q_OBJECT

public:
    explicit MarkdownContentWidget(MarkdownContentConfig config, QWidget *parent = nullptr);
    ~MarkdownContentWidget() override;

    void setConfiguration(const MarkdownContentConfig &config);
    const MarkdownContentConfig &configuration() const { return m_config; }

    // Starts a load now (it also starts by itself when the widget is first shown).
    void reload();

    bool isLoading() const { return m_loading; }
    const std::optional<QString> &text() const { return m_text; }
    const std::optional<QString> &errorText() const { return m_error; }
    // What a failed load shows (its sentence, the failure text and the retry button).
    LoadFailureView *failureView() const { return m_failureView; }
    // The web view showing the text; nullptr until there was a text to show.
    MarkdownView *view() const { return m_view; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A load ended (with a text, a failure text or nothing to show).
    void loaded();
    void linkActivated(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _loadContent(QPointer<MarkdownContentWidget> self, quint64 generation,
                                      MarkdownContentConfig config);
    void finishLoad(const MarkdownLoadResult &result);
    void showState();
    void ensureView();

    MarkdownContentConfig m_config;
    bool m_loading = false;
    bool m_loadedOnce = false;
    quint64 m_generation = 0;
    std::optional<QString> m_text;
    std::optional<QString> m_error;
    FetchFailure m_failure = FetchFailure::None;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_busy = nullptr;
    LoadFailureView *m_failureView = nullptr;
    QWidget *m_empty = nullptr;
    MarkdownView *m_view = nullptr;
};

} // namespace quillon
