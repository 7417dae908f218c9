#include "widgets/translated_text.h"

#include "core/appearance/translation_controller.h"
#include "widgets/elided_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace quillon {

namespace {

// What a widget shows of which key: the property it is kept in, read again on a switch.
constexpr const char *kBindings = "quillonTranslatedTexts";

struct Binding {
    QString what; // "text", "tooltip", "placeholder" or "tab<index>"
    QString key;
    QVariantMap params;
};

void show(QWidget *w, const Binding &b)
{
    const QString text = trKey(b.key, b.params);
    if (b.what == QLatin1String("tooltip")) {
        w->setToolTip(text);
    } else if (b.what == QLatin1String("placeholder")) {
        if (auto *line = qobject_cast<QLineEdit *>(w))
            line->setPlaceholderText(text);
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            plain->setPlaceholderText(text);
    } else if (b.what.startsWith(QLatin1String("item"))) {
        if (auto *combo = qobject_cast<QComboBox *>(w); combo && b.what.mid(4).toInt() < combo->count())
            combo->setItemText(b.what.mid(4).toInt(), text);
    } else if (b.what.startsWith(QLatin1String("tab"))) {
        const int index = b.what.mid(3).toInt();
        if (auto *bar = qobject_cast<QTabBar *>(w))
            bar->setTabText(index, text);
        else if (auto *tabs = qobject_cast<QTabWidget *>(w))
            tabs->setTabText(index, text);
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        label->setText(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        button->setText(text);
    } else if (auto *elided = qobject_cast<ElidedLabel *>(w)) {
        elided->setText(text);
    } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
        group->setTitle(text);
    }
}

QVariantList bindingsOf(const QWidget *w)
{
    return w->property(kBindings).toList();
}

// Sees the language switch reach every widget (it is sent down the whole tree) and shows
// the bound texts of those that have any.
class Retranslator : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            const QVariantList list = bindingsOf(w);
            for (const QVariant &entry : list) {
                const QVariantMap m = entry.toMap();
                show(w, {m.value(QStringLiteral("what")).toString(), m.value(QStringLiteral("key")).toString(),
                         m.value(QStringLiteral("params")).toMap()});
            }
        }
        return false;
    }
};

void bind(QWidget *w, const Binding &b)
{
    if (!w)
        return;
    static Retranslator *retranslator = [] {
        auto *r = new Retranslator;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            r->setParent(app);
            app->installEventFilter(r);
        }
        return r;
    }();
    Q_UNUSED(retranslator);
    QVariantList list = bindingsOf(w);
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).toMap().value(QStringLiteral("what")).toString() == b.what)
            list.removeAt(i);
    }
    list.append(QVariantMap{{QStringLiteral("what"), b.what}, {QStringLiteral("key"), b.key},
                            {QStringLiteral("params"), b.params}});
    w->setProperty(kBindings, list);
    show(w, b);
}

} // namespace

namespace TranslatedText {

void setText(QWidget *widget, const QString &key, const QVariantMap &params)
{
    bind(widget, {QStringLiteral("text"), key, params});
}

void setToolTip(QWidget *widget, const QString &key, const QVariantMap &params)
{
    bind(widget, {QStringLiteral("tooltip"), key, params});
}

void setPlaceholder(QWidget *widget, const QString &key, const QVariantMap &params)
{
    bind(widget, {QStringLiteral("placeholder"), key, params});
}

void setTabText(QWidget *tabs, int index, const QString &key, const QVariantMap &params)
{
    bind(tabs, {QStringLiteral("tab") + QString::number(index), key, params});
}

void setItemText(QWidget *comboBox, int index, const QString &key, const QVariantMap &params)
{
    bind(comboBox, {QStringLiteral("item") + QString::number(index), key, params});
}

} // namespace TranslatedText

} // namespace quillon
