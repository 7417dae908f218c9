#pragma once

#include "widgets/clickable_frame.h"

#include <QString>

class QLabel;

namespace quillon {

// A clickable row: an icon, a title and a description (translation keys) and a forward
// arrow.
class ActionTile : public ClickableFrame {
    Q_OBJECT

public:
    ActionTile(const QString &icon, const QString &titleKey, const QString &descriptionKey, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refreshIcons();

    QString m_iconName;
    QString m_titleKey;
    QString m_descriptionKey;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_arrow = nullptr;
};

} // namespace quillon
