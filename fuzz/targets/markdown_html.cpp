// Markdown to HTML as the views render it: a reply or a note of any text. The text is also
// streamed in two pieces: whatever the pieces, the code ranges and the blocks shown at the end
// are those of a whole render. A short text is cut at every position, a longer one where the
// first two bytes say. The code ranges the editor finds are sorted, disjoint and inside the
// text.
#include "fuzz_support.h"
#include "widgets/markdown/markdown_code_ranges.h"
#include "widgets/markdown/markdown_html.h"

#include <cstdlib>

using namespace quillon;

namespace {
// Texts up to this length are cut at every position: a few hundred renders of a short text
// cost what one of a long one does.
constexpr qsizetype kEveryCutUpTo = 160;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 2, size - 2));
    const MarkdownHtml renderer(MarkdownHtml::Options{QStringLiteral("Copy")});
    const QStringList whole = renderer.renderBlocks(text);

    const QList<TextRange> ranges = MarkdownCodeRanges::find(text);
    const auto streamedInTwo = [&](qsizetype cut) {
        GrowingCodeRanges code;
        code.find(text.left(cut));
        if (code.find(text) != ranges) {
            fprintf(stderr, "streamed in two pieces at %lld, the text's code ranges differ from the whole text's\n",
                    (long long)cut);
            abort();
        }
        IncrementalMarkdown streamed(renderer);
        streamed.setText(text.left(cut));
        streamed.setText(text);
        if (streamed.blocks() != whole) {
            fprintf(stderr, "streamed in two pieces at %lld, the text renders otherwise than whole\n", (long long)cut);
            for (qsizetype i = 0; i < std::max(whole.size(), streamed.blocks().size()); ++i) {
                if (whole.value(i) != streamed.blocks().value(i)) {
                    fprintf(stderr, "block %lld:\n%s\ninstead of\n%s\n", (long long)i,
                            qPrintable(streamed.blocks().value(i)), qPrintable(whole.value(i)));
                    break;
                }
            }
            abort();
        }
    };
    if (text.size() <= kEveryCutUpTo) {
        for (qsizetype cut = 0; cut < text.size(); ++cut)
            streamedInTwo(cut);
    } else {
        streamedInTwo(((data[0] << 8) | data[1]) % (text.size() + 1));
    }

    qsizetype end = 0;
    for (const TextRange &range : ranges) {
        if (range.start < end || range.end < range.start || range.end > text.size())
            abort();
        end = range.end;
    }
    MarkdownCodeRanges::complement(ranges, text.size());
    return 0;
}
