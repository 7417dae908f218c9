#include "notes/calculator/privacy_calculator_page.h"

#include "widgets/kit_icons.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon {

namespace {

constexpr int kHeaderHeight = 28;
constexpr int kExpressionPixels = 16;
constexpr int kResultPixels = 24;
constexpr int kKeyPixels = 20;
constexpr int kKeySpacing = 4;

QColor dividerColour(const QPalette &palette)
{
    return palette.color(QPalette::Mid);
}

// The icon of the count menu.
QIcon gridIcon(const QColor &colour)
{
    return KitIcons::icon(QStringLiteral("grid_view"), colour, 24);
}

} // namespace

// ---- Display ----

Display::Display(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Display"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QFont Display::expressionFont() const
{
    QFont f = font();
    f.setPixelSize(kExpressionPixels);
    return f;
}

QFont Display::resultFont() const
{
    QFont f = font();
    f.setPixelSize(kResultPixels);
    f.setBold(true);
    return f;
}

void Display::setContent(const QString &expression, const QString &result)
{
    m_expression = expression;
    m_result = result;
    update();
}

QString Display::shownExpression() const
{
    return QFontMetrics(expressionFont()).elidedText(m_expression, Qt::ElideRight, width() - 16);
}

QString Display::shownResult() const
{
    return QFontMetrics(resultFont()).elidedText(QStringLiteral("= ") + m_result, Qt::ElideRight, width() - 16);
}

QSize Display::sizeHint() const
{
    const int h = QFontMetrics(expressionFont()).height() + QFontMetrics(resultFont()).height() + 16;
    return {160, h};
}

QSize Display::minimumSizeHint() const
{
    return {40, sizeHint().height()};
}

void Display::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect().adjusted(8, 8, -8, -8);
    // The medium and the large body text colours of the theme.
    QColor medium = palette().color(QPalette::WindowText);
    medium.setAlphaF(0.87);
    const QColor large = palette().color(QPalette::WindowText);

    const QFontMetrics em(expressionFont());
    painter.setFont(expressionFont());
    painter.setPen(medium);
    painter.drawText(QRect(area.left(), area.top(), area.width(), em.height()), Qt::AlignRight | Qt::AlignVCenter,
                     shownExpression());

    painter.setFont(resultFont());
    painter.setPen(large);
    painter.drawText(QRect(area.left(), area.top() + em.height(), area.width(), area.height() - em.height()),
                     Qt::AlignRight | Qt::AlignVCenter, shownResult());
}

// ---- CalculatorButton ----

CalculatorButton::CalculatorButton(const QString &label, bool isFunction, QWidget *parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_isFunction(isFunction)
{
    setText(label);
    setObjectName(QStringLiteral("CalculatorButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

QSize CalculatorButton::sizeHint() const
{
    // The label shrinks to fit, so a key needs room for it at a small size only.
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(12);
    return {QFontMetrics(f).horizontalAdvance(m_label) + 8, 24};
}

QSize CalculatorButton::minimumSizeHint() const
{
    return {16, 12};
}

qreal CalculatorButton::labelPixelSize() const
{
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(kKeyPixels);
    const QRect box = rect().adjusted(4, 2, -4, -2);
    const QFontMetricsF metrics(f);
    const qreal textWidth = metrics.horizontalAdvance(m_label);
    const qreal textHeight = metrics.height();
    qreal scale = 1.0;
    if (textWidth > box.width() && textWidth > 0)
        scale = std::min(scale, box.width() / textWidth);
    if (textHeight > box.height() && textHeight > 0)
        scale = std::min(scale, box.height() / textHeight);
    return std::max<qreal>(1.0, kKeyPixels * scale);
}

void CalculatorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    QColor fill = m_isFunction ? p.color(QPalette::Highlight) : p.color(QPalette::Base);
    const QColor ink = m_isFunction ? p.color(QPalette::HighlightedText) : p.color(QPalette::Text);
    if (isDown())
        fill = fill.darker(120);
    else if (underMouse())
        fill = fill.lighter(108);
    painter.setPen(QPen(dividerColour(p), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    QFont f = font();
    f.setBold(true);
    f.setPixelSize(std::max(1, int(labelPixelSize())));
    painter.setFont(f);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

// ---- CalculatorWidgetWrapper ----

CalculatorWidgetWrapper::CalculatorWidgetWrapper(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("CalculatorWidgetWrapper"));
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kKeySpacing + 4, kKeySpacing + 4, kKeySpacing + 4, kKeySpacing + 4);
    column->setSpacing(0);
    m_display = new Display(this);
    column->addWidget(m_display);
    auto *grid = new QGridLayout;
    grid->setSpacing(kKeySpacing * 2);
    grid->setContentsMargins(kKeySpacing, kKeySpacing, kKeySpacing, kKeySpacing);
    const QStringList &labels = CalculatorState::keyLabels();
    for (int row = 0; row < 8; ++row) {
        buildButtonRow(grid, row, labels.mid(row * 4, 4));
        grid->setRowStretch(row, 1);
    }
    column->addLayout(grid, 1);
    m_display->setContent(m_state.expression(), m_state.result());
}

void CalculatorWidgetWrapper::buildButtonRow(QGridLayout *grid, int row, const QStringList &labels)
{
    for (int col = 0; col < labels.size(); ++col) {
        const QString label = labels[col];
        auto *key = new CalculatorButton(label, CalculatorState::isFunctionKey(label), this);
        connect(key, &QAbstractButton::clicked, this, [this, label] {
            // The keys take no focus themselves: a click hands the keyboard to their calculator.
            setFocus(Qt::MouseFocusReason);
            _onButtonPressed(label);
        });
        grid->addWidget(key, row, col);
        grid->setColumnStretch(col, 1);
        m_buttons.append(key);
    }
}

CalculatorButton *CalculatorWidgetWrapper::button(const QString &label) const
{
    for (CalculatorButton *b : m_buttons) {
        if (b->label() == label)
            return b;
    }
    return nullptr;
}

void CalculatorWidgetWrapper::_onButtonPressed(const QString &label)
{
    m_state.press(label);
    m_display->setContent(m_state.expression(), m_state.result());
}

QString CalculatorWidgetWrapper::keyLabelFor(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("=");
    case Qt::Key_Backspace:
        return QStringLiteral("DEL");
    case Qt::Key_Escape:
        return QStringLiteral("AC");
    default:
        break;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return {};
    const QString text = event->text();
    if (text.size() != 1)
        return {};
    const QChar c = text.at(0);
    if (c == QLatin1Char('*'))
        return QStringLiteral("×");
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("+-/().=").contains(c))
        return QString(c);
    return {};
}

void CalculatorWidgetWrapper::keyPressEvent(QKeyEvent *event)
{
    const QString label = keyLabelFor(event);
    CalculatorButton *key = label.isEmpty() ? nullptr : button(label);
    if (!key) {
        QFrame::keyPressEvent(event);
        return;
    }
    key->click();
    event->accept();
}

void CalculatorWidgetWrapper::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void CalculatorWidgetWrapper::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void CalculatorWidgetWrapper::paintEvent(QPaintEvent *)
{
    // The framed box: 4 px of space around it, a 2 px divider-coloured border, 8 px corners;
    // the calculator that takes the keyboard has its border in the primary colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : dividerColour(palette()), 2));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()).adjusted(kKeySpacing + 1, kKeySpacing + 1, -kKeySpacing - 1,
                                                    -kKeySpacing - 1),
                            8, 8);
}

// ---- PrivacyCalculatorPage ----

PrivacyCalculatorPage::PrivacyCalculatorPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PrivacyCalculatorPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("calculatorHeader"));
    header->setFixedHeight(kHeaderHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 0, 4, 0);
    m_title = new QLabel(header);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    headerRow->addWidget(m_title);
    headerRow->addStretch(1);
    m_menuButton = new QToolButton(header);
    m_menuButton->setObjectName(QStringLiteral("calculatorCountButton"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIconSize(QSize(16, 16));
    m_menuButton->setFixedSize(kHeaderHeight, kHeaderHeight);
    m_menuButton->setIcon(gridIcon(palette().color(QPalette::WindowText)));
    m_menuButton->setToolTip(QStringLiteral("选择计算器数量"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_menu = new QMenu(m_menuButton);
    for (int value = 1; value <= 4; ++value) {
        QAction *action = m_menu->addAction(QStringLiteral("显示%1个").arg(value));
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { chooseCount(value); });
    }
    m_menuButton->setMenu(m_menu);
    headerRow->addWidget(m_menuButton);
    column->addWidget(header);

    auto *body = new QWidget(this);
    m_grid = new QGridLayout(body);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    column->addWidget(body, 1);

    retranslate();
    _buildCalculatorLayout();
    EventLoggingService::instance().logEvent(QStringLiteral("inPrivacyCalculator"));
    _initializeApp();
}

void PrivacyCalculatorPage::_initializeApp()
{
    m_count = int(std::clamp<qint64>(AppSetting::getUserIntConfig(kCountKey, 2), -1, 5));
    _buildCalculatorLayout();
}

void PrivacyCalculatorPage::chooseCount(int value)
{
    m_count = value;
    _buildCalculatorLayout();
    // The new count holds for this page even when storing it fails.
    AppSetting::setUserIntConfig(kCountKey, value);
    EventLoggingService::instance().logEvent(QStringLiteral("changeCalculatorCount"),
                                             QJsonObject{{QStringLiteral("count"), value}});
}

QList<CalculatorWidgetWrapper *> PrivacyCalculatorPage::calculators() const
{
    const int shown = std::clamp(m_count, 1, 4);
    return m_all.mid(0, std::min<qsizetype>(shown, m_all.size()));
}

void PrivacyCalculatorPage::_buildCalculatorLayout()
{
    const int shown = std::clamp(m_count, 1, 4);
    // Calculators already made keep their expressions when the count changes.
    while (m_all.size() < shown)
        m_all.append(new CalculatorWidgetWrapper(m_grid->parentWidget()));
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    for (int i = 0; i < m_all.size(); ++i)
        m_all[i]->setVisible(i < shown);

    switch (shown) {
    case 1:
        m_grid->addWidget(m_all[0], 0, 0, 1, 2);
        break;
    case 2:
        m_grid->addWidget(m_all[0], 0, 0);
        m_grid->addWidget(m_all[1], 0, 1);
        break;
    case 3:
        m_grid->addWidget(m_all[0], 0, 0);
        m_grid->addWidget(m_all[1], 0, 1);
        m_grid->addWidget(m_all[2], 1, 0, 1, 2);
        break;
    default:
        m_grid->addWidget(m_all[0], 0, 0);
        m_grid->addWidget(m_all[1], 0, 1);
        m_grid->addWidget(m_all[2], 1, 0);
        m_grid->addWidget(m_all[3], 1, 1);
        break;
    }
    const int rows = shown >= 3 ? 2 : 1;
    for (int r = 0; r < 2; ++r)
        m_grid->setRowStretch(r, r < rows ? 1 : 0);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
}

void PrivacyCalculatorPage::retranslate()
{
    m_title->setText(trKey(QStringLiteral("home.calculator")));
}

void PrivacyCalculatorPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Typing works from the start: the first calculator takes the keyboard.
    const QList<CalculatorWidgetWrapper *> shown = calculators();
    if (!shown.isEmpty() && !isAncestorOf(QApplication::focusWidget()))
        shown.first()->setFocus(Qt::OtherFocusReason);
}

void PrivacyCalculatorPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange && m_menuButton)
        m_menuButton->setIcon(gridIcon(palette().color(QPalette::WindowText)));
    QWidget::changeEvent(event);
}

} // namespace quillon
