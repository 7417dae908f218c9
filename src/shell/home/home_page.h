#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace quillon {

class HomePageState;

// The rail, 54 px wide with a thin border on its right, drawn by itself.
class RailBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 54;
    explicit RailBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The application's home: the rail of feature buttons on the left and one feature page at
// a time on the right. The page shown is built when it is shown and destroyed when another
// one is.
class HomePage : public QWidget {
    Q_OBJECT

public:
    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;

    HomePageState *state() const { return m_state; }
    QWidget *currentPage() const { return m_page; }
    // The rail button of a RailEntry id ("ai_chat", "settings", ...).
    QToolButton *railButton(const QString &id) const { return m_buttons.value(id); }
    RailBar *rail() const { return m_rail; }
    QWidget *pageArea() const { return m_pageArea; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildRail();
    void rebuildRail();
    void retranslate();
    void showPage(int index);

    HomePageState *m_state = nullptr;
    RailBar *m_rail = nullptr;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
    QHash<QString, QToolButton *> m_buttons;
};

} // namespace quillon
