#include "editor_fixture.h"

#include "core/notebook/first_notebook.h"
#include "core/settings/app_setting.h"
#include "fakes/task_support.h"

#include <QFile>
#include <QTest>

using namespace quillon;
using namespace quillon::testing;

class TestMarkdownEditorState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstNotebookIsMadeCurrent();

    void typingWithoutDocumentStoresNothing();
    void editIsSavedAfterQuiet();
    void closeEditsSaveOnce();
    void pendingEditStaysWithItsDocument();
    void pendingEditStaysWithItsDocumentOnCreate();
    void leavingWritesPendingEdit();
    void saveWithoutDocumentKeepsTypedText();
    void saveWithEmptyEditorUsesDefaultContent();
    void saveFailureIsReportedAtTop();

    void openingShowsContentWithoutSaving();
    void deleteAnswers();

    void previewContent_data();
    void previewContent();
    void sanitizeFileName_data();
    void sanitizeFileName();

    void handleFormat_data();
    void handleFormat();
    void handleFormatInPreviewModeDoesNothing();
    void formatSchedulesSave();

    void copyAndShare();
};

void TestMarkdownEditorState::firstNotebookIsMadeCurrent()
{
    NotebookFixture f;
    FirstNotebook::use(f.db);
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Default"));
    f.db.createNotebook(Notebook::local(QStringLiteral("Zeta")));
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Zeta"));
    // Another page chose another notebook: the first one is current again.
    FirstNotebook::use(f.db);
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Default"));
    // The list the service keeps is not rebuilt (no initialize) while its folder is set.
    QCOMPARE(f.db.getNotebooks().size(), 2);
}

void TestMarkdownEditorState::typingWithoutDocumentStoresNothing()
{
    EditorFixture f;
    QVERIFY(!f.state->openId());
    f.type(QStringLiteral("hello"));
    f.timer->advance(2000);
    QVERIFY(f.state->documents().isEmpty());
    QVERIFY(f.notebooks.db.getMarkdowns().isEmpty());
    // The preview follows the text all the same.
    QCOMPARE(f.state->previewText(), QStringLiteral("hello"));
}

void TestMarkdownEditorState::editIsSavedAfterQuiet()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    const QString b = f.createDocument(QStringLiteral("B"));
    QCOMPARE(f.listedIds(), (QStringList{b, a}));
    f.state->_loadMarkdown(a);
    QCOMPARE(f.state->controller().text, QStringLiteral("A"));
    f.type(QStringLiteral(" edited"));
    f.timer->advance(499);
    QCOMPARE(f.contentOf(a), QStringLiteral("A"));
    f.timer->advance(1);
    QCOMPARE(f.contentOf(a), QStringLiteral("A edited"));
    QCOMPARE(f.listedIds(), (QStringList{a, b}));
    QCOMPARE(f.state->previewText(), QStringLiteral("A edited"));
}

void TestMarkdownEditorState::closeEditsSaveOnce()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    f.state->_loadMarkdown(a);
    f.type(QStringLiteral("1"));
    f.timer->advance(300);
    f.type(QStringLiteral("2"));
    f.timer->advance(300); // 600 ms after the first edit, 300 after the second
    QCOMPARE(f.contentOf(a), QStringLiteral("A"));
    QVERIFY(f.state->isSavePending());
    f.timer->advance(200);
    QCOMPARE(f.contentOf(a), QStringLiteral("A12"));
    QVERIFY(!f.state->isSavePending());
}

void TestMarkdownEditorState::pendingEditStaysWithItsDocument()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    const QString b = f.createDocument(QStringLiteral("B"));
    f.state->_loadMarkdown(a);
    f.type(QStringLiteral("+"));
    f.timer->advance(200);
    f.state->_loadMarkdown(b);
    QCOMPARE(f.contentOf(a), QStringLiteral("A+"));
    QCOMPARE(f.state->controller().text, QStringLiteral("B"));
    f.timer->advance(2000);
    QCOMPARE(f.contentOf(b), QStringLiteral("B"));
    QCOMPARE(f.state->previewText(), QStringLiteral("B"));
}

void TestMarkdownEditorState::pendingEditStaysWithItsDocumentOnCreate()
{
    EditorFixture f;
    AppSetting::setUserStringConfig(MarkdownEditorState::kNewContentKey, QStringLiteral("fresh"));
    const QString a = f.createDocument(QStringLiteral("A"));
    f.state->_loadMarkdown(a);
    f.type(QStringLiteral("+"));
    f.tick();
    f.state->_createNewMarkdown();
    f.timer->advance(2000);
    QCOMPARE(f.contentOf(a), QStringLiteral("A+"));
    QVERIFY(f.state->openId() && *f.state->openId() != a);
    QCOMPARE(f.contentOf(*f.state->openId()), QStringLiteral("fresh"));
    QCOMPARE(f.state->controller().text, QStringLiteral("fresh"));
}

void TestMarkdownEditorState::leavingWritesPendingEdit()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    f.state->_loadMarkdown(a);
    f.type(QStringLiteral("!"));
    f.timer->advance(100);
    f.state->leave();
    QCOMPARE(f.contentOf(a), QStringLiteral("A!"));
    QVERIFY(!f.state->isSavePending());
}

void TestMarkdownEditorState::saveWithoutDocumentKeepsTypedText()
{
    EditorFixture f;
    f.type(QStringLiteral("my notes"));
    f.state->_saveCurrentMarkdown();
    QVERIFY(f.state->openId());
    QCOMPARE(f.contentOf(*f.state->openId()), QStringLiteral("my notes"));
    QCOMPARE(f.state->controller().text, QStringLiteral("my notes"));
    QCOMPARE(f.listedIds(), QStringList{*f.state->openId()});
    // The timer of the typing has nothing left to do.
    f.timer->advance(1000);
    QCOMPARE(f.notebooks.db.getMarkdowns().size(), 1);
}

void TestMarkdownEditorState::saveWithEmptyEditorUsesDefaultContent()
{
    EditorFixture f;
    f.state->_saveCurrentMarkdown();
    QVERIFY(f.state->openId());
    // No setting: the translated default.
    QCOMPARE(f.state->controller().text, QStringLiteral("markdown_editor.new_content"));

    AppSetting::setUserStringConfig(MarkdownEditorState::kNewContentKey, QStringLiteral("# Hi"));
    f.tick();
    f.state->_createNewMarkdown();
    QCOMPARE(f.state->controller().text, QStringLiteral("# Hi"));
    QCOMPARE(f.state->previewText(), QStringLiteral("# Hi"));
    QCOMPARE(f.state->documents().size(), 2);
}

void TestMarkdownEditorState::saveFailureIsReportedAtTop()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    f.state->_loadMarkdown(a);
    // The database file turns unwritable under the page.
    SideConnection side(f.notebooks.file(QStringLiteral("Default")));
    side.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON markdowns BEGIN "
                             "SELECT RAISE(ABORT, 'disk says no'); END"));
    f.type(QStringLiteral("x"));
    f.timer->advance(500);
    QCOMPARE(f.platform.notices.size(), 1);
    const EditorNotice notice = f.platform.notices.constFirst();
    QCOMPARE(notice.kind, EditorNotice::Kind::Error);
    QVERIFY(notice.top);
    QCOMPARE(notice.title, QStringLiteral("Save Markdown Document error"));
    QVERIFY2(notice.message.startsWith(QStringLiteral("Error: ")) && notice.message.contains(QStringLiteral("disk says no")),
             qPrintable(notice.message));
    QCOMPARE(f.state->controller().text, QStringLiteral("Ax"));
    QCOMPARE(f.contentOf(a), QStringLiteral("A"));
}

void TestMarkdownEditorState::openingShowsContentWithoutSaving()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("# Title"));
    f.state->_loadMarkdown(a);
    QCOMPARE(f.state->previewText(), QStringLiteral("# Title"));
    QVERIFY(!f.state->isSavePending());
    QVERIFY(!f.state->isLoading());
    // A missing row changes nothing.
    f.state->_loadMarkdown(QStringLiteral("no-such-id"));
    QCOMPARE(*f.state->openId(), a);
    QCOMPARE(f.state->controller().text, QStringLiteral("# Title"));
}

void TestMarkdownEditorState::deleteAnswers()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("A"));
    const QString b = f.createDocument(QStringLiteral("B"));
    f.state->_loadMarkdown(a);

    // Cancel, or the dialog closed without an answer: nothing is deleted.
    f.platform.confirmAnswer = false;
    testing::await(f.state->_deleteMarkdown(a));
    QCOMPARE(f.platform.confirmations, 1);
    QCOMPARE(f.state->documents().size(), 2);

    f.platform.confirmAnswer = true;
    testing::await(f.state->_deleteMarkdown(b));
    QCOMPARE(f.listedIds(), QStringList{a});
    QCOMPARE(f.state->controller().text, QStringLiteral("A"));

    f.type(QStringLiteral("x"));
    testing::await(f.state->_deleteMarkdown(a));
    QVERIFY(f.state->documents().isEmpty());
    QVERIFY(!f.state->openId());
    QVERIFY(f.state->controller().text.isEmpty());
    QVERIFY(f.state->previewText().isEmpty());
    f.timer->advance(1000);
    QVERIFY(f.notebooks.db.getMarkdowns().isEmpty());
}

void TestMarkdownEditorState::previewContent_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("entry");
    QTest::newRow("heading") << QStringLiteral("# Title\nbody") << QStringLiteral(" Title\nbody");
    QTest::newRow("emphasis") << QStringLiteral("**bold** and _it_") << QStringLiteral("bold and it");
    QTest::newRow("ten removed") << QStringLiteral("#*_[]()`>!x") << QStringLiteral("x");
    QTest::newRow("30 whole") << QString(30, u'a') << QString(30, u'a');
    QTest::newRow("31 cut") << QString(31, u'a') << QString(30, u'a') + QStringLiteral("...");
    const QString smile = QStringLiteral("😄");
    QTest::newRow("emoji at the cut") << QString(29, u'a') + smile + QStringLiteral("bcd")
                                      << QString(29, u'a') + smile + QStringLiteral("...");
}

void TestMarkdownEditorState::previewContent()
{
    QFETCH(QString, content);
    QFETCH(QString, entry);
    QCOMPARE(MarkdownEditorState::_getPreviewContent(content), entry);
}

void TestMarkdownEditorState::sanitizeFileName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("title") << QStringLiteral("MDNew") << QStringLiteral("MDNew");
    QTest::newRow("removed") << QStringLiteral("a<b>:c") << QStringLiteral("abc");
    QTest::newRow("all nine") << QStringLiteral("x<>:\"/\\|?*y") << QStringLiteral("xy");
    QTest::newRow("60 letters") << QString(60, u'q') << QString(49, u'q') + QStringLiteral("_");
    QTest::newRow("50 letters") << QString(50, u'q') << QString(50, u'q');
    QTest::newRow("blanks") << QStringLiteral("  two \t  words  ") << QStringLiteral("two words");
}

void TestMarkdownEditorState::sanitizeFileName()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(MarkdownEditorState::_sanitizeFileName(title), name);
}

void TestMarkdownEditorState::handleFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("scheduled");

    QTest::newRow("bold around text") << QStringLiteral("some text here") << 5 << 9 << QStringLiteral("**")
                                      << QStringLiteral("**") << QStringLiteral("some **text** here") << 11 << true;
    QTest::newRow("selection backwards") << QStringLiteral("some text here") << 9 << 5 << QStringLiteral("**")
                                         << QStringLiteral("**") << QStringLiteral("some **text** here") << 11 << true;
    QTest::newRow("heading 1 mid-line") << QStringLiteral("abcdef") << 3 << 3 << QStringLiteral("# ") << QString()
                                        << QStringLiteral("abc# def") << 5 << true;
    QTest::newRow("link with caret") << QStringLiteral("") << 0 << 0 << QStringLiteral("[")
                                     << QStringLiteral("](url)") << QStringLiteral("[](url)") << 1 << true;
    const QString table = QStringLiteral("| Header 1 | Header 2 |\n|----------|----------|\n| Cell 1   | Cell 2   |");
    QTest::newRow("table before selection") << QStringLiteral("xx sel") << 3 << 6 << table << QString()
                                            << QStringLiteral("xx ") + table + QStringLiteral("sel")
                                            << int(3 + table.size() + 3) << true;
    const QString smile = QStringLiteral("😄");
    QTest::newRow("selection holding an emoji") << QStringLiteral("a") + smile + QStringLiteral("b") << 1 << 3
                                                << QStringLiteral("~~") << QStringLiteral("~~")
                                                << QStringLiteral("a~~") + smile + QStringLiteral("~~b") << 5 << true;
    QTest::newRow("no selection") << QStringLiteral("abc") << -1 << -1 << QStringLiteral("**")
                                  << QStringLiteral("**") << QStringLiteral("abc") << -1 << false;
}

void TestMarkdownEditorState::handleFormat()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(QString, result);
    QFETCH(int, caret);
    QFETCH(bool, scheduled);

    EditorFixture f;
    f.state->userEdited(text, start, end);
    f.timer->advance(1000);
    f.state->setSelection(start, end);
    f.state->_handleFormat(prefix, suffix);
    QCOMPARE(f.state->controller().text, result);
    QCOMPARE(f.state->controller().selectionStart, caret);
    QCOMPARE(f.state->controller().selectionEnd, caret);
    QCOMPARE(f.state->isSavePending(), scheduled);
}

void TestMarkdownEditorState::handleFormatInPreviewModeDoesNothing()
{
    EditorFixture f;
    f.state->userEdited(QStringLiteral("text"), 0, 4);
    f.timer->advance(1000);
    f.state->setEditMode(false);
    f.state->_handleFormat(QStringLiteral("**"), QStringLiteral("**"));
    QCOMPARE(f.state->controller().text, QStringLiteral("text"));
    QVERIFY(!f.state->isSavePending());
}

void TestMarkdownEditorState::formatSchedulesSave()
{
    EditorFixture f;
    const QString a = f.createDocument(QStringLiteral("word"));
    f.state->_loadMarkdown(a);
    f.state->setSelection(0, 4);
    f.tick();
    f.state->_handleFormat(QStringLiteral("*"), QStringLiteral("*"));
    f.timer->advance(500);
    QCOMPARE(f.contentOf(a), QStringLiteral("*word*"));
}

void TestMarkdownEditorState::copyAndShare()
{
    EditorFixture f;
    f.state->userEdited(QStringLiteral("# Title\n\n**bold** text"), 0, 0);
    f.state->_copyMarkdownToClipboard();
    QCOMPARE(f.platform.clipboard, QStringLiteral("# Title\n\n**bold** text"));
    QCOMPARE(f.platform.notices.constLast().message, QStringLiteral("markdown_editor.messages.markdown_copied"));
    QCOMPARE(f.platform.notices.constLast().seconds, 1);
    QVERIFY(!f.platform.notices.constLast().top);

    f.state->_copyTextToClipboard();
    QCOMPARE(f.platform.clipboard, QStringLiteral("Title\n\nbold text"));
    QCOMPARE(f.platform.notices.constLast().message, QStringLiteral("markdown_editor.messages.text_copied"));

    // With the button's place known the Markdown is shared, without it the plain text.
    f.state->_shareContent(QRect(10, 10, 40, 40));
    QCOMPARE(f.platform.share.shared, QStringLiteral("# Title\n\n**bold** text"));
    QCOMPARE(f.platform.notices.constLast().message, QStringLiteral("markdown_editor.messages.share_copied"));
    f.state->_shareContent(std::nullopt);
    QCOMPARE(f.platform.share.shared, QStringLiteral("Title\n\nbold text"));

    const qsizetype before = f.platform.notices.size();
    f.platform.share.outcome = ShareSheet::Outcome::Shared;
    f.state->_shareContent(std::nullopt);
    QCOMPARE(f.platform.notices.size(), before);
}

QTEST_GUILESS_MAIN(TestMarkdownEditorState)
#include "tst_markdown_editor_state.moc"
