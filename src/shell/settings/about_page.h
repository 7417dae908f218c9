#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace quillon {

// The about tab: product name, version, copyright and four text sections, the contact one
// with a button that copies its text.
class AboutPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString kInitialVersion = QStringLiteral("3.0.0");
    static inline const QString kIconAsset = QStringLiteral(":/assets/icons/Icon-mac-128.png");

    explicit AboutPage(QWidget *parent = nullptr);

    QString versionText() const { return m_version; }
    QToolButton *copyButton() const { return m_copy; }

    void _initializeApp();

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Section {
        QString titleKey;
        QString contentKey;
        QLabel *title = nullptr;
        QLabel *content = nullptr;
    };

    void retranslate();
    void refreshIcons();

    QString m_version = kInitialVersion;
    QLabel *m_title = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_product = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_copyright = nullptr;
    QToolButton *m_copy = nullptr;
    QList<Section> m_sections;
};

} // namespace quillon
