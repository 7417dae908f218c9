#pragma once

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quillon::SettingsPageFrame {

// Fills `page` with a frameless scroll area that never scrolls sideways and answers the
// (spacing-free) column of the body it scrolls; the body is the column's parentWidget().
QVBoxLayout *scrollingColumn(QWidget *page);
// A label of the given kind ("title", "section", ...) added to the column, then `spaceBelow`.
QLabel *addHeading(QVBoxLayout *column, const char *kind, int spaceBelow);

} // namespace quillon::SettingsPageFrame
