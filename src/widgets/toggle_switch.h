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

} // namespace quillon
