// The Markdown editor's exports of a note of any text: HTML (fragment and document), plain
// text and heading anchors.
#include "fuzz_support.h"
#include "notes/editor/markdown_export.h"

#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QString html = MarkdownExport::toHtml(text);
    const QString document = MarkdownExport::htmlDocument(text.left(80), html, MarkdownExport::kDefaultCdnHost);
    if (!document.contains(html))
        abort();
    MarkdownExport::toPlainText(text);
    for (const QString &line : text.split(QLatin1Char('\n')))
        MarkdownExport::headingSlug(line);
    return 0;
}
