#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

namespace quillon {

// A named colour scheme: the seed colours from which the light and dark themes are made.
struct ColorScheme {
    QString name;
    QColor primary;
    QColor secondary;
    QColor tertiary;

    bool operator==(const ColorScheme &other) const { return name == other.name; }
};

// The colours a screen draws with, generated from a scheme for one brightness.
struct ThemeData {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor outline;
    QPalette palette;
};

enum class ThemeMode { Light, Dark };

// Turns a named colour scheme into a light and a dark theme.
class ThemeGenerator {
public:
    // Every predefined scheme; the last one, "custom", is not offered to the user.
    static const QList<ColorScheme> &predefinedSchemes();
    // The schemes the settings offer: every predefined one except "custom".
    static QList<ColorScheme> offeredSchemes();
    static ColorScheme scheme(const QString &name); // "redM3" when the name is unknown
    static ThemeData light(const ColorScheme &scheme);
    static ThemeData dark(const ColorScheme &scheme);

    static inline const QString kInitialScheme = QStringLiteral("material");
    static inline const QString kDefaultScheme = QStringLiteral("redM3");
    static inline const QString kCustomScheme = QStringLiteral("custom");
};

// Keeps the dark-mode switch and the colour scheme, stores both (`dark_mode`,
// `theme_scheme`) and announces the theme in force through themeApplied, which the shell
// turns into the application's style and palette.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY darkModeChanged)

public:
    explicit ThemeController(QObject *parent = nullptr);

    // Runs when the controller is registered: loads the stored theme on the next turn of
    // the event loop; until then the light theme of "material" is in force.
    void onInit();

    void setScheme(const ColorScheme &scheme);
    void toggleTheme();

    bool isDarkMode() const { return m_darkMode; }
    ColorScheme currentScheme() const { return m_scheme; }
    ThemeMode themeMode() const { return m_themeMode; }
    ThemeData lightTheme() const { return ThemeGenerator::light(m_scheme); }
    ThemeData darkTheme() const { return ThemeGenerator::dark(m_scheme); }
    // The theme of the current mode.
    ThemeData currentTheme() const { return m_themeMode == ThemeMode::Dark ? darkTheme() : lightTheme(); }

    void _loadThemeSettings();

Q_SIGNALS:
    void darkModeChanged(bool dark);
    void schemeChanged(const QString &name);
    // The theme to draw with from now on.
    void themeApplied(quillon::ThemeMode mode, const quillon::ThemeData &theme);

private:
    void _updateTheme();

    bool m_darkMode = false;
    ColorScheme m_scheme;
    ThemeMode m_themeMode = ThemeMode::Light;
};

} // namespace quillon

Q_DECLARE_METATYPE(quillon::ThemeData)
