#include "widgets/markdown/markdown_content_widget.h"

#include "core/appearance/theme_controller.h"
#include "core/platform/service_locator.h"
#include "widgets/load_failure_view.h"
#include "widgets/markdown/markdown_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

namespace quillon {

MarkdownContentWidget::MarkdownContentWidget(MarkdownContentConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_busy = new QWidget(this);
    auto *busyLayout = new QVBoxLayout(m_busy);
    auto *progress = new QProgressBar(m_busy);
    progress->setRange(0, 0); // indeterminate
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    busyLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_stack->addWidget(m_busy);

    m_failureView = new LoadFailureView(this);
    connect(m_failureView, &LoadFailureView::retryRequested, this, &MarkdownContentWidget::reload);
    m_stack->addWidget(m_failureView);

    m_empty = new QWidget(this);
    m_stack->addWidget(m_empty);
    m_stack->setCurrentWidget(m_empty);
}

MarkdownContentWidget::~MarkdownContentWidget() = default;

void MarkdownContentWidget::setConfiguration(const MarkdownContentConfig &config)
{
    const bool reloadNeeded = config.loadsDifferently(m_config);
    m_config = config;
    if (m_view)
        m_view->setContentPadding(m_config.padding.value_or(QMargins()));
    if (reloadNeeded && m_loadedOnce)
        reload();
}

void MarkdownContentWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadedOnce)
        reload();
}

void MarkdownContentWidget::reload()
{
    m_loadedOnce = true;
    m_loading = true;
    m_error.reset();
    showState();
    // An older load that ends later is ignored: only the newest generation is shown.
    _loadContent(QPointer<MarkdownContentWidget>(this), ++m_generation, m_config);
}

QCoro::Task<> MarkdownContentWidget::_loadContent(QPointer<MarkdownContentWidget> self, quint64 generation,
                                                  MarkdownContentConfig config)
{
    const QString errorText = config.errorText;
    MarkdownLoadResult result;
    try {
        result = co_await MarkdownContentLoader::load(std::move(config));
    } catch (const std::exception &e) {
        result.error = errorText + QStringLiteral(": ") + QString::fromUtf8(e.what());
        result.failure = FetchFailure::NoAnswer;
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->finishLoad(result);
}

void MarkdownContentWidget::finishLoad(const MarkdownLoadResult &result)
{
    m_loading = false;
    m_error = result.error;
    m_failure = result.failure;
    if (result.text)
        m_text = result.text;
    else if (result.error)
        m_text.reset();
    showState();
    Q_EMIT loaded();
}

void MarkdownContentWidget::showState()
{
    if (m_loading) {
        m_stack->setCurrentWidget(m_busy);
    } else if (m_error && !m_error->isEmpty()) {
        // A later success replaces this; the button loads again at once.
        m_failureView->setFailure(m_failure == FetchFailure::None ? FetchFailure::NoAnswer : m_failure, *m_error);
        m_stack->setCurrentWidget(m_failureView);
    } else if (m_error) {
        m_stack->setCurrentWidget(m_empty);
    } else if (!m_text || m_text->isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
    } else {
        ensureView();
        m_view->setMarkdown(*m_text);
        m_stack->setCurrentWidget(m_view);
    }
    updateGeometry();
}

void MarkdownContentWidget::ensureView()
{
    if (m_view)
        return;
    m_view = new MarkdownView(this);
    m_view->setContentPadding(m_config.padding.value_or(QMargins()));
    connect(m_view, &MarkdownView::linkActivated, this, &MarkdownContentWidget::linkActivated);
    connect(m_view, &MarkdownView::contentHeightChanged, this, [this] { updateGeometry(); });
    m_stack->addWidget(m_view);
}

QSize MarkdownContentWidget::sizeHint() const
{
    if (m_view && m_stack->currentWidget() == m_view)
        return m_view->sizeHint();
    return QWidget::sizeHint();
}

} // namespace quillon
