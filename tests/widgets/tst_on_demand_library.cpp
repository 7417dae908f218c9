#include "core/platform/on_demand_library.h"
#include "widgets/markdown/gfm_parser.h"

#include <QTest>

#include <unistd.h>

using namespace quillon;

// The look-up that every library opened on first use goes through (the HTTP servers', the
// ciphers', Markdown's, the QR view's): functions and variables by name, and the first name
// that is missing.
class TestOnDemandLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolvesAVariable();
    void stopsAtTheFirstMissingSymbol();
};

void TestOnDemandLibrary::resolvesAVariable()
{
    // The GFM extensions give the node types they add as variables, e.g. the table's.
    QVERIFY(gfm::available());
    QString error;
    void *handle = on_demand::openHandle(CmarkGfmExtensionsLibrary::fileName(), &error);
    QVERIFY2(handle, qPrintable(error));
    SymbolResolver symbol(handle);
    cmark_node_type *table = nullptr;
    symbol(table, "CMARK_NODE_TABLE");
    QVERIFY2(symbol.failure().isEmpty(), symbol.failure().constData());

    gfm::ParserPtr parser = gfm::newParser(CMARK_OPT_DEFAULT);
    const QByteArray markdown = "| a |\n|---|\n| b |\n";
    gfm::cmark().parser_feed(parser.get(), markdown.constData(), size_t(markdown.size()));
    gfm::NodePtr document(gfm::cmark().parser_finish(parser.get()));
    cmark_node *first = gfm::cmark().node_first_child(document.get());
    QVERIFY(first);
    QCOMPARE(gfm::cmark().node_get_type_string(first), "table");
    QCOMPARE(gfm::cmark().node_get_type(first), *table);
}

void TestOnDemandLibrary::stopsAtTheFirstMissingSymbol()
{
    void *handle = on_demand::openHandle("libc.so.6", nullptr);
    QVERIFY(handle);
    SymbolResolver symbol(handle);
    decltype(&::getpid) missing = nullptr;
    decltype(&::getpid) after = nullptr;
    symbol(missing, "quillon_no_such_symbol");
    symbol(after, "getpid");
    QVERIFY(!missing);
    QVERIFY(!after);
    QVERIFY2(symbol.failure().contains("quillon_no_such_symbol"), symbol.failure().constData());
}

QTEST_GUILESS_MAIN(TestOnDemandLibrary)
#include "tst_on_demand_library.moc"
