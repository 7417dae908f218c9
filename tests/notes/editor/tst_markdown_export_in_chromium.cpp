// The exported HTML page in a real browser: Debian's Chromium, driven by playwright-core
// from tests/web, with Debian's MathJax served at the page's script path on 127.0.0.1. The
// formulas it typesets are the ones the editor's preview typesets, and a dollar the
// preview leaves as text stays text.
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "notes/editor/markdown_export.h"
#include "widgets/markdown/latexs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

const QString kMathJaxDir = QStringLiteral("/usr/share/javascript/mathjax");
const QString kScriptPath = QStringLiteral("/ajax/libs/mathjax/2.7.5/");

QByteArray contentTypeOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("js"))
        return "text/javascript";
    if (suffix == QLatin1String("woff"))
        return "font/woff";
    if (suffix == QLatin1String("otf"))
        return "font/otf";
    if (suffix == QLatin1String("css"))
        return "text/css";
    return "application/octet-stream";
}

// Debian's MathJax where the page looks for the CDN's copy.
FakeHttpResponse mathJaxFile(const FakeHttpRequest &request)
{
    if (!request.path.startsWith(kScriptPath) || request.path.contains(QLatin1String("..")))
        return FakeHttpResponse::text("not here", 404);
    QFile file(kMathJaxDir + QLatin1Char('/') + request.path.mid(kScriptPath.size()));
    if (!file.open(QIODevice::ReadOnly))
        return FakeHttpResponse::text("not here", 404);
    FakeHttpResponse response;
    response.body = file.readAll();
    response.contentType = contentTypeOf(file.fileName());
    // The page is a file; its fonts come from this other origin.
    response.headers.append(qMakePair(QByteArray("Access-Control-Allow-Origin"), QByteArray("*")));
    return response;
}

} // namespace

class TestMarkdownExportInChromium : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formulasTypesetAsInThePreview_data();
    void formulasTypesetAsInThePreview();
};

void TestMarkdownExportInChromium::formulasTypesetAsInThePreview_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("literal"); // text that must stay as it is
    QTest::newRow("every delimiter")
        << QStringLiteral("# Sums\n\nInline $E = mc^2$ and \\(a_1 + b_1\\) here.\n\n"
                          "$$\\int_0^1 x\\,dx = \\frac{1}{2}$$\n\n\\[\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}\\]\n\n"
                          "A set $\\{x \\mid x > 0\\}$ in a list:\n\n- item $x_1$\n\nThe ticket costs $5.\n")
        << QStringLiteral("The ticket costs $5.");
    QTest::newRow("dollars on separate lines stay text")
        << QStringLiteral("Lunch was $5\nand coffee was $3.\n\nArea $\\pi r^2$.\n")
        << QStringLiteral("Lunch was $5\nand coffee was $3.");
    QTest::newRow("dollars in code stay code")
        << QStringLiteral("Run `echo $HOME` and then $y = 2x$.\n\n```sh\nprice=$5 total=$6\n```\n")
        << QStringLiteral("price=$5 total=$6");
}

void TestMarkdownExportInChromium::formulasTypesetAsInThePreview()
{
    QFETCH(QString, markdown);
    QFETCH(QString, literal);
    const QString webDir = QDir::cleanPath(QStringLiteral(QUILLON_TEST_DATA "/../../web"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(webDir + QStringLiteral("/node_modules/playwright-core/package.json"))
        || !QFileInfo::exists(kMathJaxDir + QStringLiteral("/MathJax.js")))
        QSKIP("needs node, /usr/bin/chromium, libjs-mathjax and tests/web/node_modules (scripts/setup installs them)");

    testing::ScopedSettings settings;
    FakeHttpServer cdn;
    QVERIFY(cdn.listen());
    cdn.setFallback(mathJaxFile);
    AppSetting::setUserStringConfig(MarkdownExport::kCdnHostKey, QStringLiteral("http://127.0.0.1:%1").arg(cdn.port()));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MDNew.html"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(MarkdownExport::htmlDocument(QStringLiteral("MDNew"), MarkdownExport::toHtml(markdown),
                                                MarkdownExport::cdnHost())
                       .toUtf8());
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setWorkingDirectory(webDir);
    process.start(node, {webDir + QStringLiteral("/markdown_export.test.mjs"), QUrl::fromLocalFile(path).toString()});
    QVERIFY(process.waitForStarted(30000));
    // The loopback CDN answers from this thread's event loop, so the wait keeps it turning.
    const bool finished = QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 120000);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (!finished)
        process.kill();
    QVERIFY2(finished, "the browser run did not finish");
    QVERIFY2(process.exitCode() == 0, qPrintable(output));
    const qsizetype at = output.indexOf(QLatin1String("RESULT "));
    QVERIFY2(at >= 0, qPrintable(output));
    const QJsonObject result = QJsonDocument::fromJson(output.mid(at + 7).section(QLatin1Char('\n'), 0, 0).toUtf8()).object();

    // What the preview typesets, in order.
    QStringList expected;
    for (const LatexElement &element : LatexSyntax::findInMarkdown(markdown))
        expected << (element.isInline ? QStringLiteral("inline: ") : QStringLiteral("display: ")) + element.content;
    QStringList typeset;
    for (const QJsonValue &v : result.value(QStringLiteral("typeset")).toArray()) {
        const QJsonObject jax = v.toObject();
        typeset << (jax.value(QStringLiteral("display")).toBool() ? QStringLiteral("display: ") : QStringLiteral("inline: "))
                       + jax.value(QStringLiteral("tex")).toString().trimmed();
    }
    QCOMPARE(typeset, expected);
    QCOMPARE(result.value(QStringLiteral("boxes")).toInt(), int(expected.size()));
    QCOMPARE(result.value(QStringLiteral("errors")).toInt(), 0);
    QCOMPARE(result.value(QStringLiteral("pageErrors")).toArray().size(), 0);

    // Outside the formulas, the only dollars left are the literal ones.
    const QString text = result.value(QStringLiteral("text")).toString();
    QVERIFY2(text.contains(literal), qPrintable(text));
    QCOMPARE(text.count(QLatin1Char('$')), literal.count(QLatin1Char('$')) + markdown.count(QStringLiteral("`echo $HOME`")));
}

QTEST_GUILESS_MAIN(TestMarkdownExportInChromium)
#include "tst_markdown_export_in_chromium.moc"
