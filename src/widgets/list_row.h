#pragma once

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// A row of a list the user keeps and edits in place (the AI models, the prompts, the relays):
// an icon at the left, a title over its smaller lines, then what the page puts at the row's
// end, a mark, a switch, the small icon buttons that edit, copy or delete the row's item, in
// the order added. The page gives what the row shows and does, and styles its selection.
class ListRow : public QFrame {
    Q_OBJECT

public:
    struct Look {
        QMargins margins;
        // Between the row's items; -1: the style's.
        int spacing = -1;
        // Between the title and the lines under it.
        int lineSpacing = 0;
        // The side of the square icon buttons.
        int buttonSide = 30;
    };
    explicit ListRow(const Look &look, QWidget *parent = nullptr);

    // The icon at the left, `size` pixels square.
    QLabel *setIcon(const QString &name, const QColor &colour, int size);
    // The title, then each line under it, top to bottom; the row takes the widget.
    void addLine(QWidget *line);
    // A line of small secondary text.
    QLabel *addCaption(const QString &text);
    // A widget at the row's end, after what was added there before.
    void addEnd(QWidget *widget, Qt::Alignment alignment = {});
    // A small icon button at the row's end that runs `onClick`.
    QToolButton *addButton(const QString &icon, const QString &tooltip, const QColor &colour,
                           std::function<void()> onClick);
    // Run when the row is tapped (the left button released over it, not over its buttons).
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Look m_look;
    QHBoxLayout *m_layout = nullptr;
    QVBoxLayout *m_lines = nullptr;
    std::function<void()> m_onTap;
};

} // namespace quillon
