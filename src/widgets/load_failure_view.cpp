#include "widgets/load_failure_view.h"

#include "core/appearance/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

LoadFailureView::LoadFailureView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loadFailure"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addStretch(1);
    m_sentence = new QLabel(this);
    m_sentence->setObjectName(QStringLiteral("loadFailureSentence"));
    m_sentence->setAlignment(Qt::AlignCenter);
    m_sentence->setWordWrap(true);
    m_sentence->setTextFormat(Qt::PlainText);
    KitStyle::setKind(m_sentence, "strong");
    column->addWidget(m_sentence);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setObjectName(QStringLiteral("loadFailureDetail"));
    m_detailLabel->setAlignment(Qt::AlignCenter);
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setKind(m_detailLabel, "caption");
    column->addWidget(m_detailLabel);
    m_retry = new QPushButton(this);
    m_retry->setObjectName(QStringLiteral("loadFailureRetry"));
    KitStyle::setKind(m_retry, "outlined");
    m_retry->setMinimumWidth(140);
    m_retry->setMinimumHeight(36);
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, &LoadFailureView::retryRequested);
    column->addSpacing(4);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    applyTexts();
}

QString LoadFailureView::sentenceKey(FetchFailure failure)
{
    switch (failure) {
    case FetchFailure::NoNetwork:
        return QStringLiteral("common.load_failure.no_network");
    case FetchFailure::Unreadable:
        return QStringLiteral("common.load_failure.unreadable");
    case FetchFailure::None:
    case FetchFailure::NoAnswer:
        break;
    }
    return QStringLiteral("common.load_failure.no_answer");
}

void LoadFailureView::setFailure(FetchFailure failure, const QString &detail)
{
    m_failure = failure;
    m_detail = detail;
    applyTexts();
}

QString LoadFailureView::sentence() const
{
    return m_sentence->text();
}

QString LoadFailureView::detail() const
{
    return m_detailLabel->text();
}

void LoadFailureView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_retry->setIcon(KitIcons::icon(QStringLiteral("refresh"), KitStyle::primary(palette()), 18));
    } else if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
}

void LoadFailureView::applyTexts()
{
    m_sentence->setText(trKey(sentenceKey(m_failure)));
    m_detailLabel->setText(m_detail);
    m_detailLabel->setVisible(!m_detail.isEmpty());
    m_retry->setText(trKey(QStringLiteral("common.actions.try_again")));
    m_retry->setIcon(KitIcons::icon(QStringLiteral("refresh"), KitStyle::primary(palette()), 18));
}

} // namespace quillon
