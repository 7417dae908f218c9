#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;

namespace quillon {

class ThemeController;
class ToggleSwitch;
class TranslationController;

// The application settings tab: hide to tray, start maximised, dark mode, colour scheme
// and language. Switches and drop-downs take effect at once. Compact below 600 px of
// width (smaller texts, no leading icons, drop-downs under their titles).
class AppSettingsPage : public QWidget {
    Q_OBJECT

public:
    struct Language {
        QString code;
        QString nameKey;
        QString flag;
        QString name; // the translated name, refreshed after each language change
    };

    static constexpr int kCompactBelow = 600;

    explicit AppSettingsPage(QWidget *parent = nullptr);

    // Shown when no keyring answered: the secrets are in the settings files.
    QLabel *secretsInFilesLine() const { return m_secretsLine; }

    // The ten interface languages, in their menu order.
    static QList<Language> defaultLanguages();

    bool isCompact() const { return m_compact; }
    bool hideOnTray() const { return m_hideOnTray; }
    bool startMaxWindow() const { return m_startMaxWindow; }
    QList<Language> languages() const { return m_languages; }

    ToggleSwitch *traySwitch() const { return m_traySwitch; }
    ToggleSwitch *maximiseSwitch() const { return m_maxSwitch; }
    ToggleSwitch *darkSwitch() const { return m_darkSwitch; }
    QComboBox *schemeBox() const { return m_schemeBox; }
    QComboBox *languageBox() const { return m_languageBox; }

    void _initSettings();
    void onHideOnTrayChanged(bool value);
    void onStartMaxWindowChanged(bool value);
    void onDarkModeChanged();
    void onSchemeChosen(const QString &name);
    void onLanguageChosen(const QString &code);
    void _updateLanguageDisplayItems();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Tile {
        QString icon;
        QString titleKey;
        QString subtitleKey;
        QWidget *control = nullptr;
        bool dropDown = false;
        QLabel *iconLabel = nullptr;
        QLabel *title = nullptr;
        QLabel *subtitle = nullptr;
        QWidget *texts = nullptr; // title over subtitle
        QWidget *row = nullptr;
        QGridLayout *grid = nullptr;
        QWidget *gap = nullptr; // between the texts and a drop-down under them
    };

    void addTile(const QString &icon, const QString &titleKey, const QString &subtitleKey, QWidget *control, bool dropDown);
    void arrange();
    void render();
    void retranslate();
    void refreshIcons();
    void fillSchemes();
    void fillLanguages();

    TranslationController *m_translations = nullptr;
    ThemeController *m_theme = nullptr;
    bool m_startMaxWindow = false;
    bool m_hideOnTray = false;
    bool m_compact = false;
    bool m_arranged = false;
    QList<Language> m_languages;
    QList<Tile> m_tiles;
    QWidget *m_body = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_section = nullptr;
    QLabel *m_secretsLine = nullptr;
    ToggleSwitch *m_traySwitch = nullptr;
    ToggleSwitch *m_maxSwitch = nullptr;
    ToggleSwitch *m_darkSwitch = nullptr;
    QComboBox *m_schemeBox = nullptr;
    QComboBox *m_languageBox = nullptr;
};

} // namespace quillon
