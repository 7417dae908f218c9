#pragma once

#include "notes/editor/markdown_toolbar_layout.h"

#include <QList>
#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;

namespace quillon {

// The Markdown formatting buttons at the right end of the editor's action row. The buttons
// that do not fit the row's width move into a "more" menu; in preview mode every button,
// and every entry of the menu, is disabled.
class MarkdownToolbar : public QWidget {
    Q_OBJECT

public:
    using FormatAction = std::function<void(const QString &prefix, const QString &suffix)>;

    MarkdownToolbar(FormatAction action, bool enabled, QWidget *parent = nullptr);

    void setFormatEnabled(bool enabled);
    bool isFormatEnabled() const { return m_enabled; }

    // For tests and the gallery: the buttons in the row, the "more" button and its menu.
    QList<QToolButton *> visibleButtons() const;
    QToolButton *moreButton() const { return m_more; }
    QMenu *moreMenu() const { return m_menu; }

    QSize minimumSizeHint() const override { return {0, 40}; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();
    void rebuildMenu(int firstInMenu);
    void retranslate();
    void trigger(int index);

    FormatAction m_action;
    bool m_enabled;
    QList<QToolButton *> m_buttons;
    QToolButton *m_more = nullptr;
    QMenu *m_menu = nullptr;
    int m_inRow = -1;
};

} // namespace quillon
