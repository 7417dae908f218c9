#include "editor_fixture.h"
#include "export_head.h"

#include "core/settings/app_setting.h"
#include "fakes/task_support.h"
#include "notes/editor/emoji_codes.h"
#include "notes/editor/markdown_export.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::testing;

namespace {


QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestMarkdownExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentIsHeadBodyAndTail();
    void cdnHostIsASetting();
    void remoteAddressesAreChecked_data();
    void remoteAddressesAreChecked();
    void elements_data();
    void elements();
    void headingIdsAreUnique();
    void headingWithInlineHtml();
    void emojiTableIsLoaded();
    void plainTextKeepsEveryWord_data();
    void plainTextKeepsEveryWord();

    void exportsWriteFiles();
    void htmlExportHoldsLastEdit();
    void cancelledChooserSaysNothing();
    void failures_data();
    void failures();
};

void TestMarkdownExport::documentIsHeadBodyAndTail()
{
    EditorFixture f;
    QTemporaryDir out;
    f.state->userEdited(QStringLiteral("# Hello\n\nSome *text*."), 0, 0);
    f.timer->advance(500);
    f.platform.chosenFolder = out.path();
    testing::await(f.state->_exportToHtml());
    const QString html = readFile(out.filePath(QStringLiteral("MDNew.html")));
    const QString body = MarkdownExport::toHtml(QStringLiteral("# Hello\n\nSome *text*."));
    QCOMPARE(body, QStringLiteral("<h1 id=\"hello\">Hello</h1>\n<p>Some <em>text</em>.</p>\n"));
    QCOMPARE(html, QString::fromUtf8(kHead) + body + QStringLiteral("\n") + QStringLiteral("\n</body>\n</html>\n"));
    QCOMPARE(f.platform.notices.constLast().message, QStringLiteral("markdown_editor.messages.file_saved"));
}

void TestMarkdownExport::cdnHostIsASetting()
{
    ScopedSettings settings;
    AppSetting::setUserStringConfig(MarkdownExport::kCdnHostKey, QStringLiteral("http://127.0.0.1:9/"));
    const QString page = MarkdownExport::htmlDocument(QStringLiteral("T"), QString(), MarkdownExport::cdnHost());
    QVERIFY(page.contains(QStringLiteral(
        "<script async src=\"http://127.0.0.1:9/ajax/libs/mathjax/2.7.5/MathJax.js?config=TeX-MML-AM_CHTML\">")));
}

void TestMarkdownExport::remoteAddressesAreChecked_data()
{
    // A bare host for the page's script host; any web address for the chip.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("scriptHost");
    QTest::addColumn<bool>("chipOpens");
    QTest::newRow("https host") << QStringLiteral("https://cdn.example") << true << true;
    QTest::newRow("http host and port") << QStringLiteral("http://127.0.0.1:9") << true << true;
    QTest::newRow("with a path") << QStringLiteral("https://cdn.example/evil.js?") << false << true;
    QTest::newRow("with user") << QStringLiteral("https://user@cdn.example") << false << true;
    QTest::newRow("file address") << QStringLiteral("file:///etc/passwd") << false << false;
    QTest::newRow("script scheme") << QStringLiteral("javascript:alert(1)") << false << false;
    QTest::newRow("no scheme") << QStringLiteral("cdn.example") << false << false;
    QTest::newRow("attribute break") << QStringLiteral("https://cdn.example\"><script>") << false << false;
}

void TestMarkdownExport::remoteAddressesAreChecked()
{
    QFETCH(QString, value);
    QFETCH(bool, scriptHost);
    QFETCH(bool, chipOpens);
    EditorFixture f;
    AppSetting::setUserStringConfig(MarkdownExport::kCdnHostKey, value);
    AppSetting::setUserStringConfig(MarkdownEditorState::kProUrlKey, value);
    QCOMPARE(MarkdownExport::cdnHost(), scriptHost ? value : MarkdownExport::kDefaultCdnHost);
    f.state->openProSite();
    QCOMPARE(f.platform.opened, chipOpens ? QList<QUrl>{QUrl(value)} : QList<QUrl>{});
}

void TestMarkdownExport::elements_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("table") << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |")
                           << QStringList{QStringLiteral("<table>"), QStringLiteral("<th>a</th>"),
                                          QStringLiteral("<td>2</td>")}
                           << QStringList{};
    QTest::newRow("task list") << QStringLiteral("- [ ] todo\n- [x] done")
                               << QStringList{QStringLiteral("<input type=\"checkbox\" disabled=\"\" /> todo"),
                                              QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done")}
                               << QStringList{};
    QTest::newRow("footnote") << QStringLiteral("Text[^1].\n\n[^1]: The note.")
                              << QStringList{QStringLiteral("class=\"footnote-ref\""),
                                             QStringLiteral("<section class=\"footnotes\""),
                                             QStringLiteral("The note.")}
                              << QStringList{QStringLiteral("[^1]")};
    QTest::newRow("alert") << QStringLiteral("> [!NOTE]\n> Read this.")
                           << QStringList{QStringLiteral("<div class=\"markdown-alert markdown-alert-note\">"),
                                          QStringLiteral("<p class=\"markdown-alert-title\">Note</p>"),
                                          QStringLiteral("<p>Read this.</p>")}
                           << QStringList{QStringLiteral("[!NOTE]"), QStringLiteral("<blockquote>")};
    QTest::newRow("plain quote") << QStringLiteral("> [!NOTE] is not alone on its line")
                                 << QStringList{QStringLiteral("<blockquote>")}
                                 << QStringList{QStringLiteral("markdown-alert")};
    QTest::newRow("emoji") << QStringLiteral("Hi :smile: and :white_check_mark: but not :nosuchcode:")
                           << QStringList{QStringLiteral("Hi 😄 and ✅ but not :nosuchcode:")} << QStringList{};
    QTest::newRow("emoji not in code") << QStringLiteral("`:smile:`")
                                       << QStringList{QStringLiteral("<code>:smile:</code>")} << QStringList{};
    QTest::newRow("heading ids") << QStringLiteral("## Hello, World!\n\nSetext Title\n===")
                                 << QStringList{QStringLiteral("<h2 id=\"hello-world\">Hello, World!</h2>"),
                                                QStringLiteral("<h1 id=\"setext-title\">Setext Title</h1>")}
                                 << QStringList{};
    QTest::newRow("colour swatch") << QStringLiteral("Red is `#ff0000`, not `#ff00zz`.")
                                   << QStringList{QStringLiteral("<code>#ff0000<span class=\"color-swatch\""),
                                                  QStringLiteral("background-color: #ff0000;"),
                                                  QStringLiteral("<code>#ff00zz</code>")}
                                   << QStringList{};
    QTest::newRow("swatch refuses style text") << QStringLiteral("`red;position:fixed`")
                                               << QStringList{QStringLiteral("<code>red;position:fixed</code>")}
                                               << QStringList{QStringLiteral("color-swatch")};
    QTest::newRow("inline html passes") << QStringLiteral("a <kbd>Ctrl</kbd> b")
                                        << QStringList{QStringLiteral("<kbd>Ctrl</kbd>")} << QStringList{};
    QTest::newRow("text escaped") << QStringLiteral("1 < 2 & 3")
                                  << QStringList{QStringLiteral("1 &lt; 2 &amp; 3")} << QStringList{};
    QTest::newRow("autolinks") << QStringLiteral("www.example.com and a@example.com")
                               << QStringList{QStringLiteral("<a href=\"http://www.example.com\">"),
                                              QStringLiteral("<a href=\"mailto:a@example.com\">")}
                               << QStringList{};
    QTest::newRow("strikethrough and fence") << QStringLiteral("~~gone~~\n\n```cpp\nint x;\n```")
                                             << QStringList{QStringLiteral("<del>gone</del>"),
                                                            QStringLiteral("<pre><code class=\"language-cpp\">int x;")}
                                             << QStringList{};
}

void TestMarkdownExport::elements()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    const QString html = MarkdownExport::toHtml(markdown);
    for (const QString &part : expected)
        QVERIFY2(html.contains(part), qPrintable(part + QStringLiteral("\nin\n") + html));
    for (const QString &part : absent)
        QVERIFY2(!html.contains(part), qPrintable(part + QStringLiteral("\nin\n") + html));
}

void TestMarkdownExport::headingIdsAreUnique()
{
    const QString html = MarkdownExport::toHtml(QStringLiteral("# Intro\n# Intro\n# Intro"));
    QVERIFY(html.contains(QStringLiteral("<h1 id=\"intro\">")));
    QVERIFY(html.contains(QStringLiteral("<h1 id=\"intro-1\">")));
    QVERIFY(html.contains(QStringLiteral("<h1 id=\"intro-2\">")));
}

void TestMarkdownExport::headingWithInlineHtml()
{
    // The heading's tags point into the heading's own text; the document after it must come
    // out whole.
    const QString html = MarkdownExport::toHtml(QStringLiteral("# a <b>b</b>\n\nThe paragraph after it.\n\n## <i>x</i> y <b>z</b>"));
    QCOMPARE(html, QStringLiteral("<h1 id=\"a-b\">a <b>b</b></h1>\n<p>The paragraph after it.</p>\n"
                                  "<h2 id=\"x-y-z\"><i>x</i> y <b>z</b></h2>\n"));
}

void TestMarkdownExport::emojiTableIsLoaded()
{
    QVERIFY(EmojiCodes::count() > 1000);
    QCOMPARE(EmojiCodes::lookup(QStringLiteral("+1")), QStringLiteral("👍"));
    QVERIFY(EmojiCodes::lookup(QStringLiteral("not-an-emoji")).isEmpty());
}

void TestMarkdownExport::plainTextKeepsEveryWord_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("text");

    QTest::newRow("heading with tags") << QStringLiteral("# Title <b>bold</b> here") << QStringLiteral("Title bold here");
    QTest::newRow("table") << QStringLiteral("| a | b |\n|---|---|\n| one | two |")
                           << QStringLiteral("a\tb\none\ttwo");
    QTest::newRow("task list") << QStringLiteral("- [ ] todo item\n- [x] done item")
                               << QStringLiteral("  - \u2610 todo item\n  - \u2611 done item");
    QTest::newRow("alert") << QStringLiteral("> [!NOTE]\n> Read this.") << QStringLiteral("Note\nRead this.");
    QTest::newRow("footnote") << QStringLiteral("Text[^a] more[^b].\n\n[^a]: First note.\n[^b]: Second note.")
                              << QStringLiteral("Text\u00b9 more\u00b2.\n\n\u00b9 First note.\n\n\u00b2 Second note.");
    QTest::newRow("strikethrough") << QStringLiteral("a ~~gone~~ b") << QStringLiteral("a gone b");
    QTest::newRow("html block") << QStringLiteral("<div align=\"center\">raw <em>html</em> words &amp; more</div>\n\n<!-- a comment -->\n\nafter")
                                << QStringLiteral("raw html words & more\n\nafter");
    QTest::newRow("inline html, code, emphasis") << QStringLiteral("inline <kbd>Ctrl</kbd> **strong** `code` *em*")
                                                 << QStringLiteral("inline Ctrl strong code em");
    QTest::newRow("links and images") << QStringLiteral("[link text](http://127.0.0.1/) ![alt text](img.png)")
                                      << QStringLiteral("link text alt text");
    QTest::newRow("emoji") << QStringLiteral("Hi :smile:") << QStringLiteral("Hi \U0001F604");
}

void TestMarkdownExport::plainTextKeepsEveryWord()
{
    QFETCH(QString, markdown);
    QFETCH(QString, text);
    QCOMPARE(MarkdownExport::toPlainText(markdown), text);
}

void TestMarkdownExport::exportsWriteFiles()
{
    EditorFixture f;
    QTemporaryDir out;
    f.platform.chosenFolder = out.path();
    f.state->userEdited(QStringLiteral("**bold** words"), 0, 0);

    testing::await(f.state->_exportToMarkdown());
    QCOMPARE(readFile(out.filePath(QStringLiteral("MDNew.md"))), QStringLiteral("**bold** words"));
    QCOMPARE(f.platform.notices.size(), 1);
    QCOMPARE(f.platform.notices.constLast().kind, EditorNotice::Kind::Success);
    QCOMPARE(f.platform.notices.constLast().title, QStringLiteral("common.status.success"));
    QCOMPARE(f.platform.notices.constLast().seconds, 1);

    // The text export writes its file and says nothing.
    testing::await(f.state->_exportToTxt());
    QCOMPARE(readFile(out.filePath(QStringLiteral("MDNew.txt"))), QStringLiteral("bold words"));
    QCOMPARE(f.platform.notices.size(), 1);

    // A file of that name is replaced.
    f.state->userEdited(QStringLiteral("second"), 0, 0);
    testing::await(f.state->_exportToMarkdown());
    QCOMPARE(readFile(out.filePath(QStringLiteral("MDNew.md"))), QStringLiteral("second"));
}

void TestMarkdownExport::htmlExportHoldsLastEdit()
{
    EditorFixture f;
    QTemporaryDir out;
    f.platform.chosenFolder = out.path();
    const QString a = f.createDocument(QStringLiteral("old"));
    f.state->_loadMarkdown(a);
    f.type(QStringLiteral(" new"));
    f.timer->advance(100);
    testing::await(f.state->_exportToHtml());
    QVERIFY(readFile(out.filePath(QStringLiteral("MDNew.html"))).contains(QStringLiteral("<p>old new</p>")));
    QCOMPARE(f.contentOf(a), QStringLiteral("old new"));
}

void TestMarkdownExport::cancelledChooserSaysNothing()
{
    EditorFixture f;
    f.platform.chosenFolder.reset();
    testing::await(f.state->_exportToMarkdown());
    testing::await(f.state->_exportToTxt());
    testing::await(f.state->_exportToHtml());
    QCOMPARE(f.platform.chooserOpened, 3);
    QVERIFY(f.platform.notices.isEmpty());
}

void TestMarkdownExport::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("chooserFails");
    QTest::addColumn<QString>("message");
    using Kind = MarkdownEditorState::ExportKind;
    QTest::newRow("md write") << int(Kind::Markdown) << false << QStringLiteral("markdown_editor.messages.save_error");
    QTest::newRow("html write") << int(Kind::Html) << false << QStringLiteral("markdown_editor.messages.save_error");
    QTest::newRow("txt write") << int(Kind::Txt) << false << QStringLiteral("markdown_editor.export.failed");
    QTest::newRow("md chooser") << int(Kind::Markdown) << true << QStringLiteral("markdown_editor.messages.save_error");
    QTest::newRow("txt chooser") << int(Kind::Txt) << true << QString();
}

void TestMarkdownExport::failures()
{
    QFETCH(int, kind);
    QFETCH(bool, chooserFails);
    QFETCH(QString, message);
    EditorFixture f;
    QTemporaryDir out;
    // A folder nothing can be written into. Permission bits do not stop the superuser these
    // tests may run as, so the "folder" is a plain file.
    const QString blocked = out.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    f.platform.chosenFolder = blocked;
    if (chooserFails)
        f.platform.chooserError = QStringLiteral("no portal");
    f.state->userEdited(QStringLiteral("text"), 0, 0);
    testing::await(f.state->exportAs(MarkdownEditorState::ExportKind(kind)));
    if (message.isEmpty()) {
        QVERIFY(f.platform.notices.isEmpty());
        return;
    }
    QCOMPARE(f.platform.notices.size(), 1);
    const EditorNotice notice = f.platform.notices.constFirst();
    QCOMPARE(notice.kind, EditorNotice::Kind::Error);
    QCOMPARE(notice.title, QStringLiteral("common.status.error"));
    QVERIFY(!notice.top);
    QVERIFY2(notice.message.startsWith(message), qPrintable(notice.message));
}

QTEST_GUILESS_MAIN(TestMarkdownExport)
#include "tst_markdown_export.moc"
