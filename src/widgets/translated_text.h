#pragma once

#include <QString>
#include <QVariantMap>

class QWidget;

namespace quillon {

// Texts that follow a language switch by themselves: each call shows the key's text now and
// again whenever the language changes, on widgets that set a text once when built (labels,
// buttons, tab bars, tooltips, placeholders). A widget whose text is built from pieces or
// from state keeps its own retranslate() on QEvent::LanguageChange instead.
namespace TranslatedText {

// The text of a QLabel, QAbstractButton, ElidedLabel or QGroupBox.
void setText(QWidget *widget, const QString &key, const QVariantMap &params = {});
void setToolTip(QWidget *widget, const QString &key, const QVariantMap &params = {});
// The placeholder of a QLineEdit or QPlainTextEdit.
void setPlaceholder(QWidget *widget, const QString &key, const QVariantMap &params = {});
// Tab `index` of a QTabBar or QTabWidget.
void setTabText(QWidget *tabs, int index, const QString &key, const QVariantMap &params = {});
// Item `index` of a QComboBox.
void setItemText(QWidget *comboBox, int index, const QString &key, const QVariantMap &params = {});

} // namespace TranslatedText

} // namespace quillon
