#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QLabel;
class QWidget;

namespace quillon {

// The shared look of the kit's surfaces (dialogs, pages, fields, buttons), derived from the
// application palette that the theme sets: the theme's primary colour is the palette's
// Highlight, its surface the Window, its outline the Mid colour. One style sheet, set on
// the top widget of a surface, styles every kit widget inside it through their `kind`
// properties; it is rebuilt when the palette changes.
class KitStyle {
public:
    // Whether the palette is a dark theme's.
    static bool isDark(const QPalette &palette);
    static QColor primary(const QPalette &palette) { return palette.color(QPalette::Highlight); }
    static QColor error(const QPalette &palette);
    static QColor success(const QPalette &palette);
    static QColor warning(const QPalette &palette);
    // The raised colour of cards and dialog boxes.
    static QColor card(const QPalette &palette);
    // Secondary text.
    static QColor muted(const QPalette &palette);

    static QString styleSheet(const QPalette &palette);
    // Sets the sheet for the widget's palette when it differs from the one it has.
    static void apply(QWidget *surface);

    // Tags a widget for the sheet ("title", "subtitle", "caption", "error", "section",
    // "card", "filled", "outlined", "text", "danger", "link", ...).
    static void setKind(QWidget *widget, const char *kind);

    // Keeps a widget that shows a measured figure (a speed, a latency, a count, a percentage)
    // at least as wide as the largest texts it can show, given as samples ("9999.99 Mbps",
    // "100.0%"), each digit counted as the font's widest. So the figure never outgrows its
    // place while it changes, however late the layout catches up, and the row never jumps.
    // Follows changes of the widget's font and style.
    static void reserveFigureWidth(QWidget *widget, const QStringList &largest);
    // The width of the widest sample in these metrics, every digit as wide as the widest one.
    static int figureWidth(const QFontMetrics &metrics, const QStringList &largest);
};

} // namespace quillon
