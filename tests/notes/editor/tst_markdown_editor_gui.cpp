#include "editor_fixture.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fakes/web_view_support.h"
#include "notes/editor/markdown_editor.h"
#include "notes/editor/markdown_toolbar.h"
#include "widgets/confirm_dialog.h"
#include "widgets/markdown/markdown_view.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::testing;

namespace {

const QString kDocument = QStringLiteral(
    "# Release notes\n\n"
    "The area is $\\pi r^2$, and in full:\n\n"
    "$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n"
    "```cpp\nint main() {\n    return 0; // done\n}\n```\n\n"
    "| Item | State |\n|---|---|\n| Editor | ready |\n| Export | ready |\n\n"
    "See [the guide](https://example.com/guide).\n");

void saveScreen(QWidget &widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

// An editor page on the fixture's notebooks, with the platform the test gives.
struct Page {
    NotebookFixture notebooks;
    ScriptedPlatform *platform = nullptr;
    ManualTimer *timer = nullptr;
    std::unique_ptr<MarkdownEditor> editor;

    explicit Page(bool scripted = true)
    {
        std::unique_ptr<ScriptedPlatform> own;
        if (scripted) {
            own = std::make_unique<ScriptedPlatform>();
            platform = own.get();
        }
        auto manual = std::make_unique<ManualTimer>();
        timer = manual.get();
        editor = std::make_unique<MarkdownEditor>(QStringLiteral("MDNew"), std::move(own), std::move(manual),
                                                  &notebooks.db);
        editor->resize(1100, 720);
        editor->show();
    }

    QString addDocument(const QString &content)
    {
        notebooks.clock = notebooks.clock.addSecs(1);
        const QString id = notebooks.db.createMarkdown(content).value(QStringLiteral("id")).toString();
        editor->state()._loadMarkdowns();
        // The list is redrawn at the next turn of the event loop.
        waitUntil([&] { return editor->documentList()->count() == editor->state().documents().size(); }, 5000);
        return id;
    }

    QToolButton *deleteButtonOf(int row)
    {
        QWidget *entry = editor->documentList()->itemWidget(editor->documentList()->item(row));
        return entry ? entry->findChild<QToolButton *>(QStringLiteral("DeleteDocument")) : nullptr;
    }
};

QPushButton *buttonOf(QDialog *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestMarkdownEditorGui : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void editAndFormat();
    void previewShowsCodeTableAndFormula();
    void previewTypesetsEveryFormula();
    void exportMenu();
    void deleteDialog();

private:
    std::unique_ptr<ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
};

void TestMarkdownEditorGui::initTestCase()
{
    m_settings = std::make_unique<ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
}

void TestMarkdownEditorGui::cleanupTestCase()
{
    ServiceLocator::clear();
}

void TestMarkdownEditorGui::editAndFormat()
{
    Page page;
    const QString id = page.addDocument(QStringLiteral("hello world"));
    page.addDocument(kDocument);
    QCOMPARE(page.editor->documentList()->count(), 2);
    QListWidget *list = page.editor->documentList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QPlainTextEdit *field = page.editor->editor();
    QCOMPARE(field->toPlainText(), QStringLiteral("hello world"));
    QVERIFY(!page.editor->state().isSavePending());

    // Select "world" and press bold: the caret lands before the closing asterisks.
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
    QToolButton *bold = page.editor->toolbar()->findChild<QToolButton *>(QStringLiteral("format_bold"));
    QVERIFY(bold && bold->isVisible());
    bold->click();
    QCOMPARE(field->toPlainText(), QStringLiteral("hello **world**"));
    QCOMPARE(field->textCursor().position(), 13);
    // The insertion is one undoable step; redone, it is back.
    field->undo();
    QCOMPARE(field->toPlainText(), QStringLiteral("hello world"));
    field->redo();
    QCOMPARE(field->toPlainText(), QStringLiteral("hello **world**"));
    QCOMPARE(page.editor->state().controller().text, QStringLiteral("hello **world**"));
    cursor = field->textCursor();
    cursor.setPosition(13);
    field->setTextCursor(cursor);

    // Typing goes to the state and is saved after the pause.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("!"));
    QCOMPARE(page.editor->state().controller().text, QStringLiteral("hello **world!**"));
    page.timer->advance(500);
    QCOMPARE(page.notebooks.db.getMarkdown(id)->value(QStringLiteral("content")).toString(),
             QStringLiteral("hello **world!**"));
    QTRY_COMPARE(page.editor->documentList()->count(), 2);
    // All thirteen buttons stand side by side.
    const QList<QToolButton *> row = page.editor->toolbar()->visibleButtons();
    QCOMPARE(row.size(), 13);
    for (qsizetype i = 1; i < row.size(); ++i)
        QCOMPARE(row.at(i)->x(), row.at(i - 1)->x() + MarkdownToolbarLayout::kButtonWidth);
    saveScreen(*page.editor, QStringLiteral("markdown_editor_edit_wide.png"));

    // A theme switch redraws the icons in the new text colour.
    const QImage before = bold->icon().pixmap(20, 20).toImage();
    QPalette recoloured = page.editor->palette();
    recoloured.setColor(QPalette::ButtonText, QColor(0xd0, 0x20, 0x20));
    page.editor->setPalette(recoloured);
    QVERIFY(bold->icon().pixmap(20, 20).toImage() != before);

    page.editor->resize(700, 600);
    QTRY_VERIFY(!page.editor->toolbar()->moreButton()->isHidden());
    saveScreen(*page.editor, QStringLiteral("markdown_editor_edit_narrow.png"));
}

void TestMarkdownEditorGui::previewShowsCodeTableAndFormula()
{
    Page page;
    page.addDocument(kDocument);
    Q_EMIT page.editor->documentList()->itemClicked(page.editor->documentList()->item(0));
    page.editor->toggleButton()->click();
    QVERIFY(!page.editor->state().isEditMode());
    QCOMPARE(page.editor->toggleButton()->toolTip(), QStringLiteral("Edit"));
    for (QToolButton *button : page.editor->toolbar()->visibleButtons())
        QVERIFY(!button->isEnabled());

    MarkdownView *view = page.editor->preview();
    QVERIFY(view);
    QVERIFY(waitUntil([&] { return view->isUpToDate(); }, 30000));
    QVERIFY(waitFormulasSettled(*view));
    QCOMPARE(js(*view, QStringLiteral("document.querySelectorAll('.code-wrapper').length")).toInt(), 1);
    QCOMPARE(js(*view, QStringLiteral("document.querySelectorAll('table').length")).toInt(), 1);
    QVERIFY(js(*view, QStringLiteral("document.querySelectorAll('.katex').length")).toInt() >= 2);
    // The editor's code look: a11y-light colours, 16-px text on a light grey box with 8-px corners.
    QCOMPARE(js(*view, QStringLiteral("document.getElementById('hljs-a11y-light').disabled")).toBool(), false);
    QCOMPARE(js(*view, QStringLiteral("document.getElementById('hljs-light').disabled")).toBool(), true);
    QCOMPARE(js(*view, QStringLiteral("getComputedStyle(document.querySelector('.code-wrapper pre code')).fontSize"))
                 .toString(),
             QStringLiteral("16px"));
    const QString box = QStringLiteral("getComputedStyle(document.querySelector('.code-wrapper'))");
    QCOMPARE(js(*view, box + QStringLiteral(".backgroundColor")).toString(), QStringLiteral("rgb(240, 240, 240)"));
    QCOMPARE(js(*view, box + QStringLiteral(".borderTopLeftRadius")).toString(), QStringLiteral("8px"));
    QVERIFY(js(*view, QStringLiteral("getComputedStyle(document.querySelector('a')).textDecorationLine"))
                .toString()
                .contains(QStringLiteral("underline")));
    // Highlighting ran with the block's language.
    QVERIFY(js(*view, QStringLiteral("document.querySelectorAll('.code-wrapper .hljs-keyword').length")).toInt() > 0);
    QTest::qWait(300);
    saveScreen(*page.editor, QStringLiteral("markdown_editor_preview.png"));

    // In the dark theme the box and its colours are dark too.
    QPalette dark = page.editor->palette();
    dark.setColor(QPalette::Window, QColor(0x1c, 0x1b, 0x1f));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe1, 0xe5));
    page.editor->setPalette(dark);
    QVERIFY(waitUntil([&] {
        return js(*view, box + QStringLiteral(".backgroundColor")).toString() == QLatin1String("rgb(43, 43, 43)");
    }, 10000));
    QCOMPARE(js(*view, QStringLiteral("document.getElementById('hljs-a11y-dark').disabled")).toBool(), false);
    QCOMPARE(js(*view, QStringLiteral("document.getElementById('hljs-a11y-light').disabled")).toBool(), true);

    // Back to editing: the text is kept and the buttons work again.
    page.editor->toggleButton()->click();
    QCOMPARE(page.editor->editor()->toPlainText(), kDocument);
    QVERIFY(page.editor->toolbar()->visibleButtons().constFirst()->isEnabled());
}

// With every core busy an ordinary formula still typesets: a document of fifty of them (each
// different, so none is remembered) previews with all fifty typeset and none as its source.
void TestMarkdownEditorGui::previewTypesetsEveryFormula()
{
    Page page;
    page.addDocument(ordinaryFormulas(50));
    Q_EMIT page.editor->documentList()->itemClicked(page.editor->documentList()->item(0));
    page.editor->toggleButton()->click();
    MarkdownView *view = page.editor->preview();
    QVERIFY(view);
    // Every formula settled: typeset, or fallen back to its source.
    QVERIFY(waitUntil([&] {
        return view->isUpToDate()
            && js(*view, QStringLiteral("document.querySelectorAll('span.latex .katex, span.latex.latex-error').length"))
                       .toInt()
                   == 50;
    }, 120000));
    QCOMPARE(js(*view, QStringLiteral("document.querySelectorAll('span.latex.latex-error').length")).toInt(), 0);
    QCOMPARE(js(*view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 50);
}

void TestMarkdownEditorGui::exportMenu()
{
    Page page;
    QTemporaryDir out;
    page.platform->chosenFolder = out.path();
    page.addDocument(kDocument);
    Q_EMIT page.editor->documentList()->itemClicked(page.editor->documentList()->item(0));

    QMenu *menu = page.editor->exportMenu();
    QStringList texts;
    QStringList values;
    for (QAction *action : menu->actions()) {
        texts.append(action->text());
        values.append(action->data().toString());
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Export as Markdown"), QStringLiteral("Export as text"),
                                 QStringLiteral("Export as HTML")}));
    QCOMPARE(values, (QStringList{QStringLiteral("markdown"), QStringLiteral("txt"), QStringLiteral("html")}));
    menu->popup(page.editor->exportButton()->mapToGlobal(QPoint(0, page.editor->exportButton()->height())));
    QTRY_VERIFY(menu->isVisible());
    saveScreen(*menu, QStringLiteral("markdown_editor_export_menu.png"));
    menu->actions().at(2)->trigger();
    menu->hide();
    QTRY_VERIFY(QFile::exists(out.filePath(QStringLiteral("MDNew.html"))));
    QCOMPARE(page.platform->notices.constLast().message, QStringLiteral("HTML file saved"));
}

void TestMarkdownEditorGui::deleteDialog()
{
    Page page(false); // the real dialogs
    const QString first = page.addDocument(QStringLiteral("first"));
    page.addDocument(QStringLiteral("second"));
    Q_EMIT page.editor->documentList()->itemClicked(page.editor->documentList()->item(1));
    QCOMPARE(page.editor->editor()->toPlainText(), QStringLiteral("first"));
    QWidget *window = page.editor->window();

    // Cancel deletes nothing.
    page.deleteButtonOf(1)->click();
    ConfirmDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = qobject_cast<ConfirmDialog *>(OverlayDialog::topDialog(window))));
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Delete document"));
    QTest::qWait(300);
    saveScreen(*window, QStringLiteral("markdown_editor_delete_dialog.png"));
    QVERIFY(buttonOf(dialog, QStringLiteral("Delete")));
    buttonOf(dialog, QStringLiteral("Cancel"))->click();
    QTRY_VERIFY(!OverlayDialog::topDialog(window));
    QTest::qWait(50);
    QCOMPARE(page.notebooks.db.getMarkdowns().size(), 2);

    // Dismissed without an answer: nothing either.
    page.deleteButtonOf(1)->click();
    QTRY_VERIFY((dialog = qobject_cast<ConfirmDialog *>(OverlayDialog::topDialog(window))));
    dialog->reject();
    QTRY_VERIFY(!OverlayDialog::topDialog(window));
    QTest::qWait(50);
    QCOMPARE(page.notebooks.db.getMarkdowns().size(), 2);

    // Deleting the open document empties the editor.
    page.deleteButtonOf(1)->click();
    QTRY_VERIFY((dialog = qobject_cast<ConfirmDialog *>(OverlayDialog::topDialog(window))));
    buttonOf(dialog, QStringLiteral("Delete"))->click();
    QTRY_COMPARE(page.notebooks.db.getMarkdowns().size(), 1);
    QVERIFY(!page.notebooks.db.getMarkdown(first));
    QVERIFY(page.editor->editor()->toPlainText().isEmpty());
    QVERIFY(!page.editor->state().openId());
    QTRY_COMPARE(page.editor->documentList()->count(), 1);
}

QTEST_MAIN(TestMarkdownEditorGui)
#include "tst_markdown_editor_gui.moc"
