#pragma once

#include <QList>
#include <QString>

namespace quillon {

// One button of the Markdown formatting toolbar: what it inserts before and after the
// selection, and the translation key of its tooltip.
struct MarkdownFormat {
    QString id;
    QString tooltipKey;
    QString prefix;
    QString suffix;
};

// The thirteen formatting buttons, in toolbar order, and how many fit in a row.
class MarkdownToolbarLayout {
public:
    static constexpr int kButtonWidth = 40;
    static inline const QString kMoreTooltipKey = QStringLiteral("markdown.markdown_toolbar.more");
    static inline const QString kTableTemplate = QStringLiteral(
        "| Header 1 | Header 2 |\n|----------|----------|\n| Cell 1   | Cell 2   |");

    static const QList<MarkdownFormat> &formats();

    // The buttons that stand in the row at an available width; the rest go into the "more"
    // menu, which is shown exactly when some are left over.
    struct Fit {
        int inRow = 0;
        bool hasMore = false;
    };
    static Fit fit(int availableWidth);
};

} // namespace quillon
