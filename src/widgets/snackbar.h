#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <chrono>

class QLabel;

namespace quillon {

class BusySpinner;

// A short message at the bottom of a window, in one of four kinds, that goes away by
// itself after a while or when clicked. A new message on the same window replaces the one
// shown. Texts are given already translated.
class Snackbar : public QFrame {
    Q_OBJECT

public:
    enum class Kind { Plain, Success, Warning, Failure };
    static constexpr std::chrono::milliseconds kDefaultDuration{3000};

    static Snackbar *show(QWidget *anyWidgetOfWindow, const QString &text, Kind kind = Kind::Plain,
                          std::chrono::milliseconds duration = kDefaultDuration);
    // The message shown on a window now, or nullptr.
    static Snackbar *current(const QWidget *window);

    // Marks a widget that messages at the bottom of its window must not cover (a row of
    // Save buttons, the live speed figures, another notice): they rise above it instead.
    static void keepClear(QWidget *widget);
    // Where a message of `size` goes at the bottom of `window`, centred, 24 pixels up, and
    // above every shown widget marked keepClear that it would cover. `self` is the message.
    static QRect bottomPlace(const QWidget *window, QSize size, const QWidget *self);

    Kind kind() const { return m_kind; }
    QString text() const;
    // Draws this message on its own background and text colours instead of the kit's.
    void setColours(const QColor &background, const QColor &foreground);
    // The colour the message is drawn on.
    QColor backgroundColour() const { return m_shownBackground; }
    // A message about work under way: a small spinner in place of the kind's icon.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Snackbar(QWidget *window, const QString &text, Kind kind);
    void place();
    void restyle();

    Kind m_kind;
    QColor m_background;
    QColor m_foreground;
    QColor m_shownBackground;
    bool m_busy = false;
    QLabel *m_icon = nullptr;
    BusySpinner *m_spinner = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace quillon
