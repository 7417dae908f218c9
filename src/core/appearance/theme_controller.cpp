#include "core/appearance/theme_controller.h"

#include "core/settings/app_setting.h"

#include <QTimer>

namespace quillon {

namespace {

const QString kDarkModeKey = QStringLiteral("dark_mode");
const QString kSchemeKey = QStringLiteral("theme_scheme");

// Mixes `amount` (0..1) of `over` into `base`.
QColor blend(const QColor &base, const QColor &over, double amount)
{
    return QColor::fromRgbF(static_cast<float>(base.redF() + (over.redF() - base.redF()) * amount),
            static_cast<float>(base.greenF() + (over.greenF() - base.greenF()) * amount),
            static_cast<float>(base.blueF() + (over.blueF() - base.blueF()) * amount));
}

// Black or white, whichever reads better on the colour.
QColor onColor(const QColor &background)
{
    const double luminance = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return luminance > 0.55 ? QColor(0x1c, 0x1b, 0x1f) : QColor(Qt::white);
}

ColorScheme make(const char *name, QRgb primary, QRgb secondary, QRgb tertiary)
{
    return ColorScheme{QString::fromLatin1(name), QColor(primary), QColor(secondary), QColor(tertiary)};
}

QPalette paletteFor(const ThemeData &t, const QColor &base, const QColor &button, const QColor &disabledText)
{
    QPalette p;
    p.setColor(QPalette::Window, t.surface);
    p.setColor(QPalette::WindowText, t.onSurface);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, t.surfaceVariant);
    p.setColor(QPalette::Text, t.onSurface);
    p.setColor(QPalette::PlaceholderText, t.onSurfaceVariant);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::LinkVisited, t.secondary);
    p.setColor(QPalette::ToolTipBase, t.surfaceVariant);
    p.setColor(QPalette::ToolTipText, t.onSurface);
    p.setColor(QPalette::Light, blend(button, Qt::white, 0.4));
    p.setColor(QPalette::Midlight, blend(button, Qt::white, 0.2));
    p.setColor(QPalette::Mid, t.outline);
    p.setColor(QPalette::Dark, blend(button, Qt::black, 0.4));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabledText);
    }
    return p;
}

} // namespace

const QList<ColorScheme> &ThemeGenerator::predefinedSchemes()
{
    static const QList<ColorScheme> schemes = {
        make("material", 0x6200ee, 0x03dac6, 0x018786),
        make("redM3", 0xb3261e, 0x775652, 0x715b2e),
        make("pinkM3", 0xbc004b, 0x75565b, 0x7a5732),
        make("purpleM3", 0x6750a4, 0x625b71, 0x7d5260),
        make("indigoM3", 0x4355b9, 0x5b5d72, 0x77536d),
        make("blueM3", 0x0061a4, 0x535f70, 0x6b5778),
        make("cyanM3", 0x006876, 0x4a6267, 0x525e7d),
        make("tealM3", 0x006a60, 0x4a635f, 0x456179),
        make("greenM3", 0x006e1c, 0x52634f, 0x38656a),
        make("limeM3", 0x5b6300, 0x5e6044, 0x3d6657),
        make("yellowM3", 0x695f00, 0x645f41, 0x426650),
        make("orangeM3", 0x8b5000, 0x715a41, 0x54643c),
        make("deepOrangeM3", 0xb02f00, 0x77574e, 0x6c5d2f),
        make("blueGrey", 0x455a64, 0x607d8b, 0x78909c),
        make("sakura", 0xc2185b, 0xf48fb1, 0x8e24aa),
        make("ocean", 0x01579b, 0x0288d1, 0x00838f),
        make("forest", 0x2e7d32, 0x558b2f, 0x6d4c41),
        make("custom", 0x3f51b5, 0xff4081, 0x009688),
    };
    return schemes;
}

QList<ColorScheme> ThemeGenerator::offeredSchemes()
{
    QList<ColorScheme> offered;
    for (const ColorScheme &s : predefinedSchemes()) {
        if (s.name != kCustomScheme) {
            offered.append(s);
        }
    }
    return offered;
}

ColorScheme ThemeGenerator::scheme(const QString &name)
{
    const ColorScheme *fallback = nullptr;
    for (const ColorScheme &s : predefinedSchemes()) {
        if (s.name == name) {
            return s;
        }
        if (s.name == kDefaultScheme) {
            fallback = &s;
        }
    }
    return fallback ? *fallback : predefinedSchemes().first();
}

ThemeData ThemeGenerator::light(const ColorScheme &scheme)
{
    ThemeData t;
    t.dark = false;
    t.primary = scheme.primary;
    t.onPrimary = onColor(scheme.primary);
    t.secondary = scheme.secondary;
    t.surface = blend(QColor(0xfe, 0xfb, 0xff), scheme.primary, 0.03);
    t.onSurface = QColor(0x1c, 0x1b, 0x1f);
    t.surfaceVariant = blend(QColor(0xf3, 0xf0, 0xf4), scheme.primary, 0.08);
    t.onSurfaceVariant = QColor(0x49, 0x45, 0x4f);
    t.outline = blend(QColor(0x79, 0x74, 0x7e), scheme.primary, 0.1);
    t.palette = paletteFor(t, QColor(Qt::white), blend(QColor(0xf3, 0xf0, 0xf4), scheme.primary, 0.12),
            QColor(0x1c, 0x1b, 0x1f, 0x61));
    return t;
}

ThemeData ThemeGenerator::dark(const ColorScheme &scheme)
{
    ThemeData t;
    t.dark = true;
    // A lighter tone of the seed stays readable on dark surfaces.
    t.primary = blend(scheme.primary, Qt::white, 0.45);
    t.onPrimary = onColor(t.primary);
    t.secondary = blend(scheme.secondary, Qt::white, 0.45);
    t.surface = blend(QColor(0x14, 0x13, 0x18), scheme.primary, 0.06);
    t.onSurface = QColor(0xe6, 0xe1, 0xe5);
    t.surfaceVariant = blend(QColor(0x2b, 0x29, 0x30), scheme.primary, 0.1);
    t.onSurfaceVariant = QColor(0xca, 0xc4, 0xd0);
    t.outline = blend(QColor(0x93, 0x8f, 0x99), scheme.primary, 0.1);
    t.palette = paletteFor(t, blend(QColor(0x1c, 0x1b, 0x1f), scheme.primary, 0.04),
            blend(QColor(0x2b, 0x29, 0x30), scheme.primary, 0.12), QColor(0xe6, 0xe1, 0xe5, 0x61));
    return t;
}

ThemeController::ThemeController(QObject *parent)
    : QObject(parent)
    , m_scheme(ThemeGenerator::scheme(ThemeGenerator::kInitialScheme))
{
    qRegisterMetaType<ThemeData>();
}

void ThemeController::onInit()
{
    QTimer::singleShot(0, this, &ThemeController::_loadThemeSettings);
}

void ThemeController::_loadThemeSettings()
{
    m_darkMode = AppSetting::getUserBoolConfig(kDarkModeKey, false);
    m_scheme = ThemeGenerator::scheme(AppSetting::getUserStringConfig(kSchemeKey, ThemeGenerator::kDefaultScheme));
    m_themeMode = m_darkMode ? ThemeMode::Dark : ThemeMode::Light;
    Q_EMIT darkModeChanged(m_darkMode);
    Q_EMIT schemeChanged(m_scheme.name);
    _updateTheme();
}

void ThemeController::setScheme(const ColorScheme &scheme)
{
    m_scheme = scheme;
    AppSetting::setUserStringConfig(kSchemeKey, scheme.name);
    Q_EMIT schemeChanged(m_scheme.name);
    _updateTheme();
}

void ThemeController::toggleTheme()
{
    m_darkMode = !m_darkMode;
    m_themeMode = m_darkMode ? ThemeMode::Dark : ThemeMode::Light;
    AppSetting::setUserBoolConfig(kDarkModeKey, m_darkMode);
    Q_EMIT darkModeChanged(m_darkMode);
    _updateTheme();
}

void ThemeController::_updateTheme()
{
    Q_EMIT themeApplied(m_themeMode, currentTheme());
}

} // namespace quillon
