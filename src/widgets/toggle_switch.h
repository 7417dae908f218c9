#pragma once

#include <QAbstractButton>

namespace quillon {

// An on/off switch (a checkable button drawn as a track with a knob) in the theme's
// primary colour.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label that shows as much of its text as fits and ends it with an ellipsis.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // Whether the whole text fits in the current width.
    bool isElided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace quillon

#include <QComboBox>

namespace quillon {

// A drop-down in the kit's look: the style sheet draws its box, this draws its arrow.
class DropDown : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillon
