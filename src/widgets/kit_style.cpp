#include "widgets/kit_style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QWidget>

namespace quillon {

namespace {

QColor mix(const QColor &a, const QColor &b, double amount)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * amount),
            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * amount),
            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * amount));
}

QString css(const QColor &c)
{
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

bool KitStyle::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor KitStyle::error(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xf2, 0xb8, 0xb5) : QColor(0xb3, 0x26, 0x1e);
}

QColor KitStyle::success(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x81, 0xc9, 0x95) : QColor(0x1e, 0x7d, 0x32);
}

QColor KitStyle::warning(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0xcc, 0x80) : QColor(0x9a, 0x5b, 0x00);
}

QColor KitStyle::card(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    return isDark(palette) ? mix(window, Qt::white, 0.06) : mix(window, Qt::white, 0.7);
}

QColor KitStyle::muted(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QString KitStyle::styleSheet(const QPalette &p)
{
    const bool dark = isDark(p);
    const QColor text = p.color(QPalette::WindowText);
    const QColor primaryColor = primary(p);
    const QColor onPrimary = p.color(QPalette::HighlightedText);
    const QColor outline = p.color(QPalette::Mid);
    const QColor variant = p.color(QPalette::AlternateBase);
    const QColor field = p.color(QPalette::Base);
    const QColor err = error(p);
    const QColor hover = mix(primaryColor, dark ? Qt::black : Qt::white, 0.14);
    const QColor soft = mix(card(p), primaryColor, dark ? 0.16 : 0.09);
    const QColor disabledFill = mix(card(p), text, 0.12);
    const QColor disabledText = mix(card(p), text, 0.45);
    const QColor divider = mix(card(p), outline, 0.35);

    QString s;
    s += QStringLiteral("QLabel[kind=\"title\"]{font-size:20px;font-weight:600;color:%1;}").arg(css(text));
    s += QStringLiteral("QLabel[kind=\"headline\"]{font-size:24px;font-weight:600;color:%1;}").arg(css(text));
    s += QStringLiteral("QLabel[kind=\"subtitle\"]{font-size:13px;color:%1;}").arg(css(muted(p)));
    s += QStringLiteral("QLabel[kind=\"caption\"]{font-size:12px;color:%1;}").arg(css(muted(p)));
    s += QStringLiteral("QLabel[kind=\"error\"]{font-size:12px;color:%1;}").arg(css(err));
    s += QStringLiteral("QLabel[kind=\"section\"]{font-size:13px;font-weight:600;color:%1;}").arg(css(primaryColor));
    s += QStringLiteral("QLabel#dialogMessage{font-size:13px;color:%1;}").arg(css(text));
    s += QStringLiteral("QLabel[kind=\"strong\"]{font-size:14px;font-weight:600;color:%1;}").arg(css(text));
    s += QStringLiteral("QFrame[kind=\"card\"]{background:%1;border:1px solid %2;border-radius:12px;}")
                 .arg(css(card(p)), css(divider));
    s += QStringLiteral("QFrame[kind=\"dialogbox\"]{background:%1;border:1px solid %2;border-radius:8px;}")
                 .arg(css(card(p)), css(divider));
    s += QStringLiteral("QFrame[kind=\"dialogpage\"]{background:%1;border:none;}").arg(css(p.color(QPalette::Window)));
    s += QStringLiteral("QFrame[kind=\"divider\"]{background:%1;border:none;max-height:1px;min-height:1px;}")
                 .arg(css(divider));
    s += QStringLiteral("QFrame[kind=\"vdivider\"]{background:%1;border:none;max-width:1px;min-width:1px;}")
                 .arg(css(divider));
    s += QStringLiteral("QFrame[kind=\"badge\"]{background:%1;border:none;border-radius:%2px;}")
                 .arg(css(soft))
                 .arg(28);

    // The style's own ring of an unchecked radio button is drawn in a shade close to the card;
    // this one has the contrast a control's outline needs in both themes.
    const QColor ring = mix(card(p), text, 0.62);
    s += QStringLiteral("QRadioButton{spacing:8px;}"
                        "QRadioButton::indicator{width:14px;height:14px;border-radius:9px;border:2px solid %1;"
                        "background:transparent;}"
                        "QRadioButton::indicator:checked{border-color:%2;background:qradialgradient(cx:0.5,cy:0.5,"
                        "radius:0.5,fx:0.5,fy:0.5,stop:0 %2,stop:0.48 %2,stop:0.56 transparent);}"
                        "QRadioButton::indicator:disabled{border-color:%3;}"
                        "QRadioButton::indicator:checked:disabled{background:qradialgradient(cx:0.5,cy:0.5,"
                        "radius:0.5,fx:0.5,fy:0.5,stop:0 %3,stop:0.48 %3,stop:0.56 transparent);}")
                 .arg(css(ring), css(primaryColor), css(disabledText));
    s += QStringLiteral("QPushButton{min-height:34px;padding:0 16px;border-radius:8px;font-size:13px;}");
    s += QStringLiteral("QPushButton[kind=\"filled\"]{background:%1;color:%2;border:none;font-weight:600;}"
                        "QPushButton[kind=\"filled\"]:hover{background:%3;}"
                        "QPushButton[kind=\"filled\"]:disabled{background:%4;color:%5;}")
                 .arg(css(primaryColor), css(onPrimary), css(hover), css(disabledFill), css(disabledText));
    s += QStringLiteral("QPushButton[kind=\"danger\"]{background:transparent;color:%1;border:1px solid %1;font-weight:600;}"
                        "QPushButton[kind=\"danger\"]:hover{background:%2;}")
                 .arg(css(err), css(mix(card(p), err, 0.1)));
    s += QStringLiteral("QPushButton[kind=\"outlined\"]{background:transparent;color:%1;border:1px solid %2;}"
                        "QPushButton[kind=\"outlined\"]:hover{background:%3;}"
                        "QPushButton[kind=\"outlined\"]:disabled{color:%4;border-color:%5;}")
                 .arg(css(primaryColor), css(outline), css(soft), css(disabledText), css(disabledFill));
    s += QStringLiteral("QPushButton[kind=\"text\"]{background:transparent;color:%1;border:none;padding:0 10px;}"
                        "QPushButton[kind=\"text\"]:hover{background:%2;}"
                        "QPushButton[kind=\"text\"]:disabled{color:%3;}")
                 .arg(css(primaryColor), css(soft), css(disabledText));
    s += QStringLiteral("QToolButton[kind=\"icon\"]{background:transparent;border:none;border-radius:16px;}"
                        "QToolButton[kind=\"icon\"]:hover{background:%1;}")
                 .arg(css(soft));
    s += QStringLiteral("QToolButton[kind=\"sidetab\"]{background:transparent;border:none;border-radius:10px;}"
                        "QToolButton[kind=\"sidetab\"]:hover{background:%1;}"
                        "QToolButton[kind=\"sidetab\"]:checked{background:%2;}")
                 .arg(css(mix(card(p), text, 0.06)), css(soft));
    s += QStringLiteral("QFrame[kind=\"tile\"]{background:transparent;border:none;border-radius:12px;}"
                        "QFrame[kind=\"tile\"]:hover{background:%1;}")
                 .arg(css(soft));
    s += QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:0 10px;"
                        "min-height:38px;font-size:14px;selection-background-color:%4;selection-color:%5;}"
                        "QLineEdit:focus{border:2px solid %4;padding:0 9px;}"
                        "QLineEdit[invalid=\"true\"]{border:2px solid %6;padding:0 9px;}")
                 .arg(css(field), css(text), css(outline), css(primaryColor), css(onPrimary), css(err));
    s += QStringLiteral("QComboBox{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:0 10px;min-height:34px;}"
                        "QComboBox:focus{border:1px solid %4;}"
                        "QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:center right;width:24px;border:none;}"
                        // The kit's drop-down draws its own chevron: the style draws no arrow of its own.
                        "QComboBox::down-arrow{image:none;width:0px;height:0px;}"
                        "QComboBox QAbstractItemView{background:%5;color:%2;border:1px solid %3;selection-background-color:%6;"
                        "selection-color:%2;outline:none;}")
                 .arg(css(field), css(text), css(outline), css(primaryColor), css(card(p)), css(soft));
    s += QStringLiteral("QScrollArea{background:transparent;border:none;}"
                        "QScrollArea>QWidget>QWidget{background:transparent;}");
    s += QStringLiteral("QCheckBox{color:%1;spacing:8px;}").arg(css(text));
    s += QStringLiteral("QScrollBar:vertical{background:transparent;width:10px;margin:4px 2px 4px 0;}"
                        "QScrollBar::handle:vertical{background:%1;border-radius:4px;min-height:32px;}"
                        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
                 .arg(css(mix(card(p), text, 0.3)));
    s += QStringLiteral("QToolTip{color:%1;background:%2;border:1px solid %3;}").arg(css(text), css(variant), css(outline));
    return s;
}

void KitStyle::apply(QWidget *surface)
{
    const QString sheet = styleSheet(surface->palette());
    if (surface->styleSheet() != sheet) {
        surface->setStyleSheet(sheet);
    }
}

void KitStyle::setKind(QWidget *widget, const char *kind)
{
    widget->setProperty("kind", QString::fromLatin1(kind));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

namespace {

constexpr const char *kFigureSamples = "quillonFigureSamples";

void applyFigureWidth(QWidget *widget)
{
    const QStringList largest = widget->property(kFigureSamples).toStringList();
    int width = KitStyle::figureWidth(widget->fontMetrics(), largest);
    const QMargins margins = widget->contentsMargins();
    width += margins.left() + margins.right();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        width += 2 * label->margin() + qMax(label->indent(), 0);
    if (widget->minimumWidth() != width + 1)
        widget->setMinimumWidth(width + 1);
}

// Sizes each reserving widget again when its font or style changes (a theme's style sheet
// sets fonts when it polishes the widget).
class FigureWidthFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (auto *widget = qobject_cast<QWidget *>(watched))
                applyFigureWidth(widget);
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

int KitStyle::figureWidth(const QFontMetrics &metrics, const QStringList &largest)
{
    QChar widestDigit = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(c);
    }
    int width = 0;
    for (QString sample : largest) {
        for (QChar &c : sample) {
            if (c.isDigit())
                c = widestDigit;
        }
        width = qMax(width, metrics.horizontalAdvance(sample));
    }
    return width;
}

void KitStyle::reserveFigureWidth(QWidget *widget, const QStringList &largest)
{
    const bool first = !widget->property(kFigureSamples).isValid();
    widget->setProperty(kFigureSamples, largest);
    if (first)
        widget->installEventFilter(new FigureWidthFilter(widget));
    applyFigureWidth(widget);
}

} // namespace quillon
