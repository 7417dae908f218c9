// The Markdown editor as a user meets it: a document with a formula typed into the editor,
// then exported as HTML and as text through the export menu and the real folder dialog;
// both files are there with the document's text.

#include "journey.h"
#include "notes/editor/markdown_editor.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace quillon::journeys;

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class MarkdownJourney : public QObject {
    Q_OBJECT

public:
    // The editor's rail button is off by default.
    static QJsonObject settings() { return {{"show_markdown_editor", setting("bool", true)}}; }

private Q_SLOTS:
    void writeAndExport();
};

void MarkdownJourney::writeAndExport()
{
    const QString out = home() + QStringLiteral("/exports");
    QVERIFY(QDir().mkpath(out));

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("markdown_editor")));
    auto *editor = named<QPlainTextEdit>(QStringLiteral("MarkdownField"));
    QVERIFY(editor);
    QVERIFY(click(editor));
    QTest::keyClicks(editor, QStringLiteral("# Right triangles"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("The sides obey $a^2 + b^2 = c^2$ always."));
    // The preview (which the HTML export converts) follows the editor half a second after
    // the last key: exported once it has.
    auto *page = editor->window()->findChild<quillon::MarkdownEditor *>();
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->state().previewText().endsWith(QStringLiteral("always.")), 10000);

    auto *exporter = named<QToolButton>(QStringLiteral("Export"));
    QVERIFY(chooseFromMenu(exporter, text("markdown_editor.export.as_html")));
    QVERIFY(choosePath(fileDialog(), out));
    const QString html = out + QStringLiteral("/MDNew.html");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(html), 5000);
    QTRY_VERIFY(readText(html).contains(QStringLiteral("Right triangles")));
    QVERIFY(readText(html).contains(QStringLiteral("<title>MDNew</title>")));
    QVERIFY2(readText(html).contains(QStringLiteral("a^2 + b^2 = c^2")), qPrintable(readText(html)));

    QVERIFY(chooseFromMenu(exporter, text("markdown_editor.export.as_txt")));
    QVERIFY(choosePath(fileDialog(), out));
    const QString txt = out + QStringLiteral("/MDNew.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(txt), 5000);
    QTRY_VERIFY(readText(txt).contains(QStringLiteral("Right triangles")));
    QVERIFY(!readText(txt).contains(QLatin1Char('#')));
    QVERIFY(readText(txt).contains(QStringLiteral("a^2 + b^2 = c^2")));
}

QUILLON_JOURNEY_MAIN(MarkdownJourney)

#include "tst_markdown_journey_gui.moc"
