#include "shell/shell_fixture.h"

#include "fakes/fake_http_server.h"
#include "shell/updates/update_dialogs.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/markdown/markdown_view.h"
#include "widgets/overlay_dialog.h"

#include <QTest>

#include <memory>

using namespace quillon;

// The announcement's box follows the height of its text once the page has laid it out: a short
// text is not squeezed into the box's minimum, a long one fills it up to 60 % of the window.
class TestAnnouncementDialog : public QObject {
    Q_OBJECT

private slots:
    void boxFollowsTheText_data();
    void boxFollowsTheText();
};

void TestAnnouncementDialog::boxFollowsTheText_data()
{
    QTest::addColumn<int>("paragraphs");
    QTest::addColumn<bool>("fillsTheLimit");
    QTest::newRow("a few lines") << 4 << false;
    QTest::newRow("a long text") << 60 << true;
}

void TestAnnouncementDialog::boxFollowsTheText()
{
    QFETCH(int, paragraphs);
    QFETCH(bool, fillsTheLimit);
    ShellFixture fixture;
    QWidget window;
    window.resize(1000, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fakes::FakeHttpServer host;
    QVERIFY(host.listen());
    QByteArray text;
    for (int i = 0; i < paragraphs; ++i)
        text += "Paragraph " + QByteArray::number(i) + " of the announcement, with a few words.\n\n";
    host.route("GET", QStringLiteral("/Vantrel/help/alert.txt"), fakes::FakeHttpResponse::text(text));
    auto *dialog = new AlertMessageDialog(&window, 7 + paragraphs, host.url(QStringLiteral("/Vantrel/help/alert.txt")).toString());
    dialog->open();
    MarkdownContentWidget *content = dialog->content();
    QTRY_VERIFY_WITH_TIMEOUT(content->view() && content->view()->contentHeight() > 0, 20000);
    const int page = content->view()->contentHeight();
    const int limit = 800 * 6 / 10;
    QTRY_VERIFY_WITH_TIMEOUT(content->height() > 100, 10000);
    if (fillsTheLimit) {
        QTRY_COMPARE(content->height(), limit);
    } else {
        QVERIFY2(content->height() >= page && content->height() < limit,
                 qPrintable(QStringLiteral("%1 for a page of %2").arg(content->height()).arg(page)));
    }
    dialog->done(QDialog::Rejected);
}

QTEST_MAIN(TestAnnouncementDialog)
#include "tst_announcement_dialog_gui.moc"
