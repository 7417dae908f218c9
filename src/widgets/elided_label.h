#pragma once

#include <QString>
#include <QWidget>

namespace quillon {

// A label that shows as much of its text as fits and ends it with an ellipsis.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // Whether the text is longer than the width and shown cut.
    bool isElided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace quillon
