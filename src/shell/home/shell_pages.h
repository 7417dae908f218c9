#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace quillon {

// Builds the feature page for a page index of the home page: 0 network acceleration,
// 1 AI chat, 2 LAN sharing, 3 Markdown editor, 4 text storage, 5 calculator, 7 file
// shredder, 8 web resources; 6 and any other index show an empty box. Each page is built
// anew every time it is shown. A registered factory comes first, then the pages the shell
// builds itself (the calculator, the file shredder); until a feature has either, a
// placeholder stands in.
class ShellPages {
public:
    // Builds the page as a child of `parent`: a page built in its place inherits its palette
    // and font as each widget is made, instead of having them resolved again over the whole
    // built tree when it is moved there.
    using Factory = std::function<QWidget *(QWidget *parent)>;

    static void setFactory(int index, Factory factory);
    // A new page for the index, a child of `parent` (a placeholder when none is registered,
    // an empty widget for indexes without a page).
    static QWidget *create(int index, QWidget *parent);
    // The class name of the page at an index, empty for indexes without a page.
    static QString pageName(int index);
    // The translation key naming the page at an index.
    static QString titleKey(int index);

    // Forgets every registered factory.
    static void reset();
    // Registers the pages the feature libraries provide (start-up calls it once).
    static void registerFeaturePages();
};

// Stands in for a feature page that is not built yet: its name and a short note.
class PagePlaceholder : public QWidget {
    Q_OBJECT

public:
    PagePlaceholder(const QString &pageName, const QString &titleKey, QWidget *parent = nullptr);
    QString pageName() const { return m_pageName; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_pageName;
    QString m_titleKey;
    QLabel *m_title = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace quillon
