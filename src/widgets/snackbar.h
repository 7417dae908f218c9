#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <chrono>

class QLabel;

namespace quillon {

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

    Kind kind() const { return m_kind; }
    QString text() const;
    // Draws this message on its own background and text colours instead of the kit's.
    void setColours(const QColor &background, const QColor &foreground);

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
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace quillon
