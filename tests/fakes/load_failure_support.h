#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

namespace quillon::testing {

// The failed-load notice shown somewhere inside `root`, as a person reads it: its sentence,
// its technical line and its retry button (null when no notice is shown).
struct ShownLoadFailure {
    QString sentence;
    QString detail;
    QPushButton *retry = nullptr;
};

inline ShownLoadFailure shownLoadFailure(QWidget *root)
{
    ShownLoadFailure shown;
    for (QLabel *label : root->findChildren<QLabel *>(QStringLiteral("loadFailureSentence"))) {
        if (!label->isVisible())
            continue;
        shown.sentence = label->text();
        QWidget *box = label->parentWidget();
        if (auto *detail = box->findChild<QLabel *>(QStringLiteral("loadFailureDetail")); detail && detail->isVisible())
            shown.detail = detail->text();
        shown.retry = box->findChild<QPushButton *>(QStringLiteral("loadFailureRetry"));
        break;
    }
    return shown;
}

} // namespace quillon::testing
