#pragma once

#include <QTimer>
#include <QWidget>

namespace quillon {

// A turning arc in the text colour (or a given one) shown while something runs.
class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(int diameter = 20, QWidget *parent = nullptr);
    // A pane that shows only a spinner, centred: the loading state of a page or a tab.
    static QWidget *centredPane(int diameter, QWidget *parent);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QColor m_color;
    QTimer m_timer;
};

} // namespace quillon
