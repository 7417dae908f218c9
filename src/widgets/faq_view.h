#pragma once

#include <QString>

class QWidget;

namespace quillon {

class OverlayDialog;

// The frequently asked questions: a Markdown text from the maker's help host under a header
// row (question mark, title, close button). From 600 logical pixels of window width it is an
// 800 by 680 dialog that a tap outside closes; narrower, a page over the whole window that
// only its close button closes. The network acceleration page's help button and the
// toolbox open this same view.
class FaqView {
public:
    // The host the texts are published on; one setting for every FAQ entry point.
    static inline const QString kHostKey = QStringLiteral("faqBaseUrl");
    // Raising it (the remote configuration does) makes the next view download the text again.
    static inline const QString kVersionKey = QStringLiteral("qa_version");
    static inline const QString kChinesePath = QStringLiteral("/Vantrel/help/qa_cn.txt");
    static inline const QString kEnglishPath = QStringLiteral("/Vantrel/help/qa_en.txt");
    static constexpr int kWideMinWidth = 600;

    // The text's address for a Chinese-language user or anyone else.
    static QString address(bool chinese);

    // Opens the view over the window of `context`; it deletes itself once closed.
    static OverlayDialog *open(QWidget *context);
};

// The same as FaqView::open.
OverlayDialog *showFAQ(QWidget *context);

} // namespace quillon
