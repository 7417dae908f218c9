#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace quillon {

// The small pieces the server picker is drawn with.
namespace ServerSelectionLook {
// Accent colours of the tabs: a main shade and its lighter shade.
struct Accent {
    QColor main;
    QColor light;
};
Accent orange();
Accent blue();
Accent purple();
} // namespace ServerSelectionLook

// The picker's tab bar: one equal part per tab, the selected one in bold with a bar of its
// accent gradient under it, the others at 60% opacity; a tab may carry the "new" badge.
class ServerTabBar : public QWidget {
    Q_OBJECT
public:
    struct Tab {
        QString title;
        ServerSelectionLook::Accent accent;
        bool badge = false;
    };

    explicit ServerTabBar(QWidget *parent = nullptr);
    void setTabs(const QList<Tab> &tabs);
    void setTabTitle(int index, const QString &title);
    int count() const { return int(m_tabs.size()); }
    int currentIndex() const { return m_current; }
    QString tabTitle(int index) const { return m_tabs.value(index).title; }
    // Moves the bar; with `animated` the indicator slides over 300 ms.
    void setCurrentIndex(int index, bool animated = false);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where a tab is drawn (tests tap it).
    QRect tabRect(int index) const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<Tab> m_tabs;
    int m_current = 0;
    qreal m_indicator = 0; // tab position of the indicator, fractional while sliding
    // A child of the bar, like every animation of a window, so that what waits for a window's
    // animations to end finds it.
    QVariantAnimation m_slide{this};
};

// A country flag in a 32 x 24 box, or a grey box with a white "?".
class CountryFlag : public QWidget {
public:
    explicit CountryFlag(const QString &code, QWidget *parent = nullptr);
    QString flagText() const { return m_flag; }
    QSize sizeHint() const override { return {32, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_flag;
};

// A tappable surface with rounded corners: a row of a list card or a grid cell. It draws
// its own background so that the selected mark follows the theme.
class ServerTile : public QWidget {
    Q_OBJECT
public:
    enum class Style { Row, Cell, AddTile };
    ServerTile(Style style, std::function<void()> onTap, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Rows at the top or bottom of a card round those corners only.
    void setRoundedEdges(bool top, bool bottom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Style m_style;
    std::function<void()> m_onTap;
    bool m_selected = false;
    bool m_hover = false;
    bool m_roundTop = true;
    bool m_roundBottom = true;
};

// Cells in equal columns: 3 columns of cells 3.6 times as wide as high when the grid is at
// least 600 points wide, else 2 columns 2.4 times as wide as high; 8-point gaps.
class ServerGrid : public QWidget {
public:
    explicit ServerGrid(QWidget *parent = nullptr);
    void addCell(QWidget *cell);
    int columnsFor(int width) const { return width >= 600 ? 3 : 2; }
    int columns() const { return columnsFor(width()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QWidget *> m_cells;
};

} // namespace quillon
