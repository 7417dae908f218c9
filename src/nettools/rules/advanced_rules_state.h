#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillon {

// The advanced rules page's state: the text of extra TUN route rules (a JSON list) as the
// user edits it, stored through the proxy engine's advanced rules file. Saving never
// restarts the proxy; the rules reach the core at its next start.
class AdvancedRulesState : public QObject {
    Q_OBJECT
public:
    static inline const QString kKeyPrefix = QStringLiteral("network_acceleration_fix.advanced_rules_page.");
    // Windows at least this wide show the page as a fixed-size dialog.
    static constexpr int kDialogMinWidth = 600;
    static constexpr int kDialogWidth = 900;
    static constexpr int kDialogHeight = 750;

    enum class Tone { Plain, Success, Warning, Error };
    struct Notice {
        Notice() = default;
        Notice(QString key, Tone tone, int milliseconds, int rulePosition = 0, QString reasonKey = {})
            : key(std::move(key)), tone(tone), milliseconds(milliseconds), rulePosition(rulePosition),
              reasonKey(std::move(reasonKey))
        {
        }
        QString key;
        Tone tone = Tone::Plain;
        int milliseconds = 0;
        // For a refused rule: its place in the list ("@index") and the key of why ("@reason").
        int rulePosition = 0;
        QString reasonKey;
    };

    explicit AdvancedRulesState(QObject *parent = nullptr);

    // The example shown on the page and copied by its button (no line break at the end).
    static QString exampleText();
    // The four documentation texts joined by empty lines.
    static QString documentation(const std::function<QString(const QString &key)> &translate);
    // True when the page opens as the 900 x 750 dialog that a tap outside closes.
    static bool opensAsDialog(int windowWidth) { return windowWidth >= kDialogMinWidth; }

    bool loading() const { return m_loading; }
    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }

    void loadAdvancedRules();
    // Checks that the trimmed text is empty or a JSON list whose every element the TUN
    // configuration will use, then stores it.
    Notice saveAdvancedRules();
    // `confirmed` is the clear dialog's answer; anything but a confirmation changes nothing.
    std::optional<Notice> clearAdvancedRules(bool confirmed);
    // The notice of the copy button (the caller puts exampleText() on the clipboard).
    static Notice copyNotice() { return {kKeyPrefix + QStringLiteral("copied"), Tone::Plain, 2000}; }
    // The notice's text, given the translations.
    static QString noticeText(const Notice &notice, const std::function<QString(const QString &key)> &translate);

Q_SIGNALS:
    void changed();

private:
    QString m_text;
    bool m_loading = true;
};

} // namespace quillon
