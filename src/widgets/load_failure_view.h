#pragma once

#include "core/platform/fetch_failure.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quillon {

// What a screen shows where a text from the network could not be loaded: a sentence a
// person can act on (no network, the server did not answer, the answer was unreadable), the
// technical detail on a second line, and a button that loads again.
class LoadFailureView : public QWidget {
    Q_OBJECT

public:
    explicit LoadFailureView(QWidget *parent = nullptr);

    // The translation key of the sentence for a kind of failure.
    static QString sentenceKey(FetchFailure failure);

    void setFailure(FetchFailure failure, const QString &detail);
    FetchFailure failure() const { return m_failure; }
    QString sentence() const;
    QString detail() const;
    QPushButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    void retryRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTexts();

    FetchFailure m_failure = FetchFailure::NoAnswer;
    QString m_detail;
    QLabel *m_sentence = nullptr;
    QLabel *m_detailLabel = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace quillon
