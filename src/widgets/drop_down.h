#pragma once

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
