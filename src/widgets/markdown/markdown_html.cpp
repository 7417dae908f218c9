#include "widgets/markdown/markdown_html.h"

#include "widgets/markdown/code_wrapper.h"
#include "widgets/markdown/gfm_parser.h"
#include "widgets/markdown/latexs.h"

#include <QHash>
#include <QRandomGenerator>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quillon {

namespace {

using gfm::cmark;
using gfm::literalOf;

// Formulas stand in the text as placeholder words while it is parsed: letters and digits
// only, so no Markdown rule (emphasis, tables, links) applies to them. A random part that
// the text itself does not hold keeps a user's words from being taken for one.
class Placeholders {
public:
    explicit Placeholders(const QString &text)
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz";
        do {
            QString nonce;
            for (int i = 0; i < 10; ++i)
                nonce.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(26)]));
            m_prefix = QStringLiteral("qlx") + nonce + QLatin1Char('f');
        } while (text.contains(m_prefix));
        m_prefixUtf8 = m_prefix.toLatin1();
    }

    QString word(qsizetype index) const { return m_prefix + QString::number(index) + QLatin1Char('z'); }

    // `text` with each placeholder word replaced by what `replacement` gives for its index.
    template<typename Replacement>
    QString replaced(const QString &text, Replacement replacement) const
    {
        qsizetype found = text.indexOf(m_prefix);
        if (found < 0)
            return text;
        QString out;
        out.reserve(text.size());
        qsizetype at = 0;
        for (; found >= 0; found = text.indexOf(m_prefix, found)) {
            qsizetype end = found + m_prefix.size();
            qsizetype index = 0;
            while (end < text.size() && text.at(end) >= QLatin1Char('0') && text.at(end) <= QLatin1Char('9')
                   && index < (qsizetype(1) << 40))
                index = index * 10 + (text.at(end++).unicode() - '0');
            if (end == found + m_prefix.size() || end >= text.size() || text.at(end) != QLatin1Char('z')) {
                found = end;
                continue;
            }
            ++end;
            out.append(QStringView(text).mid(at, found - at));
            replacement(out, index, QStringView(text).mid(found, end - found));
            at = found = end;
        }
        out.append(QStringView(text).mid(at));
        return out;
    }

    bool in(const QString &text) const { return text.contains(m_prefix); }
    // The same for a node's UTF-8 literal, without making a string of every node's text.
    bool inLiteral(cmark_node *node) const
    {
        const char *text = cmark().node_get_literal(node);
        return text && std::strstr(text, m_prefixUtf8.constData());
    }

private:
    QString m_prefix;
    QByteArray m_prefixUtf8;
};

class Renderer {
public:
    Renderer(const MarkdownHtml::Options &options, const QString &markdown, GrowingCodeRanges *code)
        : m_options(options), m_text(markdown), m_placeholders(markdown), m_code(code)
    {
    }

    QStringList run()
    {
        if (!gfm::available()) {
            // The text as it stands, escaped.
            if (m_text.trimmed().isEmpty())
                return {};
            return {QStringLiteral("<p class=\"raw-html\">") + m_text.toHtmlEscaped() + QStringLiteral("</p>\n")};
        }
        const QString prepared = cutOutFormulas();
        // The parse and its HTML take their memory from here; it all goes at once when the
        // render ends.
        gfm::ParseArena arena;
        m_mem = arena.mem();
        gfm::ParserPtr parser = gfm::newParser(CMARK_OPT_DEFAULT, &arena);
        const QByteArray utf8 = prepared.toUtf8();
        cmark().parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        gfm::NodePtr document = gfm::finish(parser);
        transform(document.get());

        cmark_llist *extensions = cmark().parser_get_syntax_extensions(parser.get());
        QStringList blocks;
        for (cmark_node *child = cmark().node_first_child(document.get()); child; child = cmark().node_next(child)) {
            char *html = cmark().render_html(child, CMARK_OPT_DEFAULT, extensions);
            blocks.append(withFormulas(QString::fromUtf8(html)));
            m_mem->free(html);
        }
        return blocks;
    }

private:
    QString cutOutFormulas()
    {
        m_formulas = m_code ? LatexSyntax::findInMarkdown(m_text, *m_code) : LatexSyntax::findInMarkdown(m_text);
        if (m_formulas.isEmpty())
            return m_text;
        QString out;
        out.reserve(m_text.size());
        qsizetype at = 0;
        for (qsizetype i = 0; i < m_formulas.size(); ++i) {
            const LatexElement &formula = m_formulas.at(i);
            out.append(QStringView(m_text).mid(at, formula.start - at));
            out.append(m_placeholders.word(i));
            at = formula.start + formula.source.size();
        }
        out.append(QStringView(m_text).mid(at));
        return out;
    }

    // The placeholders in a text put back as the formulas' source (for places that show no
    // formula: code, link addresses, image descriptions).
    QString restored(const QString &text) const
    {
        return m_placeholders.replaced(text, [this](QString &out, qsizetype index, QStringView word) {
            if (index < m_formulas.size())
                out.append(m_formulas.at(index).source);
            else
                out.append(word);
        });
    }

    static void setLiteral(cmark_node *node, const QString &text)
    {
        cmark().node_set_literal(node, text.toUtf8().constData());
    }

    static bool insideImage(cmark_node *node)
    {
        for (cmark_node *up = cmark().node_parent(node); up; up = cmark().node_parent(up)) {
            if (cmark().node_get_type(up) == CMARK_NODE_IMAGE)
                return true;
        }
        return false;
    }

    void transform(cmark_node *document)
    {
        std::vector<cmark_node *> nodes;
        cmark_iter *iter = cmark().iter_new(document);
        for (cmark_event_type event; (event = cmark().iter_next(iter)) != CMARK_EVENT_DONE;) {
            if (event == CMARK_EVENT_ENTER)
                nodes.push_back(cmark().iter_get_node(iter));
        }
        cmark().iter_free(iter);

        for (cmark_node *node : nodes) {
            switch (cmark().node_get_type(node)) {
            case CMARK_NODE_TEXT:
                transformText(node);
                break;
            case CMARK_NODE_CODE:
                if (m_placeholders.inLiteral(node))
                    setLiteral(node, restored(literalOf(node)));
                break;
            case CMARK_NODE_CODE_BLOCK:
                replaceCodeBlock(node);
                break;
            case CMARK_NODE_HTML_INLINE: {
                // Raw HTML is shown as the text it is.
                cmark_node *text = cmark().node_new_with_mem(CMARK_NODE_TEXT, m_mem);
                setLiteral(text, restored(literalOf(node)));
                if (cmark().node_replace(node, text))
                    cmark().node_free(node);
                else
                    cmark().node_free(text);
                break;
            }
            case CMARK_NODE_HTML_BLOCK: {
                QString literal = restored(literalOf(node));
                while (literal.endsWith(QLatin1Char('\n')))
                    literal.chop(1);
                replaceWithHtml(node, CMARK_NODE_CUSTOM_BLOCK,
                                QStringLiteral("<p class=\"raw-html\">") + literal.toHtmlEscaped() + QStringLiteral("</p>\n"));
                break;
            }
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE: {
                const char *url = cmark().node_get_url(node);
                const char *title = cmark().node_get_title(node);
                if (url && m_placeholders.in(QString::fromUtf8(url)))
                    cmark().node_set_url(node, restored(QString::fromUtf8(url)).toUtf8().constData());
                if (title && m_placeholders.in(QString::fromUtf8(title)))
                    cmark().node_set_title(node, restored(QString::fromUtf8(title)).toUtf8().constData());
                break;
            }
            default:
                break;
            }
        }
    }

    // Placeholders in running text stay as they are until the HTML is written (they are
    // then swapped for the formulas' markup, see withFormulas); an image description is
    // plain text, so there the source comes back.
    void transformText(cmark_node *node)
    {
        if (m_placeholders.inLiteral(node) && insideImage(node))
            setLiteral(node, restored(literalOf(node)));
    }

    QString withFormulas(const QString &html) const
    {
        return m_placeholders.replaced(html, [this](QString &out, qsizetype index, QStringView word) {
            if (index < m_formulas.size())
                out.append(latexGenerator(m_formulas.at(index)));
            else
                out.append(word);
        });
    }

    void replaceCodeBlock(cmark_node *node)
    {
        const char *info = cmark().node_get_fence_info(node);
        const CodeWrapper wrapper = CodeWrapper::fromBlock(restored(literalOf(node)),
                                                           info ? QString::fromUtf8(info) : QString());
        replaceWithHtml(node, CMARK_NODE_CUSTOM_BLOCK, wrapper.html(m_options.copyTooltip));
    }

    void replaceWithHtml(cmark_node *node, cmark_node_type type, const QString &html)
    {
        cmark_node *custom = cmark().node_new_with_mem(type, m_mem);
        cmark().node_set_on_enter(custom, html.toUtf8().constData());
        if (cmark().node_replace(node, custom))
            cmark().node_free(node);
        else
            cmark().node_free(custom);
    }

    const MarkdownHtml::Options &m_options;
    const QString &m_text;
    Placeholders m_placeholders;
    GrowingCodeRanges *m_code = nullptr;
    QList<LatexElement> m_formulas;
    cmark_mem *m_mem = nullptr;
};

QString normalisedLineEnds(QString text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QStringList MarkdownHtml::renderBlocks(const QString &markdown) const
{
    const QString text = normalisedLineEnds(markdown);
    return Renderer(m_options, text, nullptr).run();
}

QStringList MarkdownHtml::renderBlocks(const QString &markdown, GrowingCodeRanges &code) const
{
    const QString text = normalisedLineEnds(markdown);
    return Renderer(m_options, text, &code).run();
}

IncrementalMarkdown::IncrementalMarkdown(MarkdownHtml renderer)
    : m_renderer(std::move(renderer))
{
}

void IncrementalMarkdown::reset()
{
    m_text.clear();
    m_blocks.clear();
    m_code.reset();
}

IncrementalMarkdown::Change IncrementalMarkdown::setText(const QString &markdown)
{
    // The whole text is rendered every time, so what the page shows is a whole render
    // whatever the pieces were; only the blocks from the first that differs go to the page.
    QStringList blocks = m_renderer.renderBlocks(markdown, m_code);
    qsizetype same = 0;
    while (same < blocks.size() && same < m_blocks.size() && blocks.at(same) == m_blocks.at(same))
        ++same;
    Change change;
    change.keep = same;
    change.blocks = blocks.mid(same);
    m_text = markdown;
    m_blocks = std::move(blocks);
    return change;
}

} // namespace quillon
