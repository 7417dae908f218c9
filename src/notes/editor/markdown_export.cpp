#include "notes/editor/markdown_export.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "notes/editor/emoji_codes.h"
#include "widgets/markdown/gfm_parser.h"
#include "widgets/markdown/latexs.h"
#include "widgets/markdown/markdown_code_ranges.h"

#include <QDebug>
#include <QHash>
#include <QUrl>
#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <optional>
#include <vector>

namespace quillon {

namespace {

using gfm::cmark;
using gfm::literalOf;
using gfm::NodePtr;
using gfm::ParserPtr;

void setLiteral(cmark_node *node, const QString &text)
{
    cmark().node_set_literal(node, text.toUtf8().constData());
}

QString normalisedLineEnds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

ParserPtr parse(const QString &markdown, int options)
{
    ParserPtr parser = gfm::newParser(options);
    const QByteArray utf8 = normalisedLineEnds(markdown).toUtf8();
    cmark().parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    return parser;
}

QString takeString(char *text)
{
    QString out = QString::fromUtf8(text);
    cmark().get_default_mem_allocator()->free(text);
    return out;
}

std::vector<cmark_node *> nodesOf(cmark_node *root)
{
    std::vector<cmark_node *> nodes;
    cmark_iter *iter = cmark().iter_new(root);
    for (cmark_event_type event; (event = cmark().iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event == CMARK_EVENT_ENTER)
            nodes.push_back(cmark().iter_get_node(iter));
    }
    cmark().iter_free(iter);
    return nodes;
}

// The visible text below a node (what a heading's anchor is made from).
QString plainTextOf(cmark_node *node)
{
    QString text;
    for (cmark_node *child : nodesOf(node)) {
        const cmark_node_type type = cmark().node_get_type(child);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
            text += literalOf(child);
        else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
            text += QLatin1Char(' ');
    }
    return text;
}

// Moves every child of `from` to the end of `to`.
void moveChildren(cmark_node *from, cmark_node *to)
{
    while (cmark_node *child = cmark().node_first_child(from)) {
        cmark().node_unlink(child);
        cmark().node_append_child(to, child);
    }
}

// Nodes taken out of the tree, freed only once the tree has been rendered: the inline nodes
// of a block (inline HTML above all) may still point into the text the block holds.
class Graveyard {
public:
    void bury(cmark_node *node)
    {
        cmark().node_unlink(node);
        m_nodes.emplace_back(node);
    }
    // Puts `replacement` where `node` stands and keeps `node` until the end.
    void replace(cmark_node *node, cmark_node *replacement)
    {
        if (cmark().node_replace(node, replacement))
            m_nodes.emplace_back(node);
        else
            cmark().node_free(replacement);
    }

private:
    std::vector<NodePtr> m_nodes;
};

// The inline parser splits text at every character that might open a syntax (":" and
// "_" of ":white_check_mark:" among them); joined again, a short code is one text.
void mergeTexts(cmark_node *document)
{
    // Containers only: the text nodes merged away are freed on the way (a text owns its
    // literal once it has been read).
    std::vector<cmark_node *> containers;
    for (cmark_node *node : nodesOf(document)) {
        if (cmark().node_first_child(node))
            containers.push_back(node);
    }
    for (cmark_node *container : containers) {
        for (cmark_node *node = cmark().node_first_child(container); node; node = cmark().node_next(node)) {
            if (cmark().node_get_type(node) != CMARK_NODE_TEXT)
                continue;
            cmark_node *next = cmark().node_next(node);
            if (!next || cmark().node_get_type(next) != CMARK_NODE_TEXT)
                continue;
            QString text = literalOf(node);
            while (next && cmark().node_get_type(next) == CMARK_NODE_TEXT) {
                text += literalOf(next);
                cmark_node *after = cmark().node_next(next);
                cmark().node_free(next); // unlinks it
                next = after;
            }
            setLiteral(node, text);
        }
    }
}

void replaceEmoji(cmark_node *node)
{
    static const QRegularExpression code(QStringLiteral(":([a-z0-9_+\\-]+):"));
    const QString text = literalOf(node);
    if (!text.contains(QLatin1Char(':')))
        return;
    QString out;
    qsizetype at = 0;
    bool changed = false;
    auto it = code.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString emoji = EmojiCodes::lookup(match.captured(1));
        if (emoji.isEmpty())
            continue;
        out += QStringView(text).mid(at, match.capturedStart(0) - at);
        out += emoji;
        at = match.capturedEnd(0);
        changed = true;
    }
    if (!changed)
        return;
    out += QStringView(text).mid(at);
    setLiteral(node, out);
}

// "> [!NOTE]" and its kin: a quote whose first line names an alert kind. Answers the kind in
// lower case and the marker's text node (and the line break after it, if any).
struct AlertMarker {
    QString kind;
    cmark_node *marker = nullptr;
    cmark_node *lineBreak = nullptr;
};
std::optional<AlertMarker> alertMarkerOf(cmark_node *quote)
{
    static const QRegularExpression marker(QStringLiteral("^\\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\\]\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    cmark_node *paragraph = cmark().node_first_child(quote);
    if (!paragraph || cmark().node_get_type(paragraph) != CMARK_NODE_PARAGRAPH)
        return std::nullopt;
    cmark_node *first = cmark().node_first_child(paragraph);
    if (!first || cmark().node_get_type(first) != CMARK_NODE_TEXT)
        return std::nullopt;
    const auto match = marker.match(literalOf(first));
    cmark_node *after = cmark().node_next(first);
    if (!match.hasMatch()
        || (after && cmark().node_get_type(after) != CMARK_NODE_SOFTBREAK
            && cmark().node_get_type(after) != CMARK_NODE_LINEBREAK))
        return std::nullopt;
    return AlertMarker{match.captured(1).toLower(), first, after};
}

QString alertTitle(const QString &kind)
{
    QString title = kind;
    title[0] = title.at(0).toUpper();
    return title;
}

class HtmlTree {
public:
    explicit HtmlTree(cmark_node *document) : m_document(document) {}

    void run()
    {
        mergeTexts(m_document);
        for (cmark_node *node : nodesOf(m_document)) {
            switch (cmark().node_get_type(node)) {
            case CMARK_NODE_TEXT:
                replaceEmoji(node);
                break;
            case CMARK_NODE_CODE:
                addColourSwatch(node);
                break;
            default:
                break;
            }
        }
        // Block changes last, on a list of their own: they move and free nodes.
        std::vector<cmark_node *> blocks;
        for (cmark_node *node : nodesOf(m_document)) {
            const cmark_node_type type = cmark().node_get_type(node);
            if (type == CMARK_NODE_HEADING || type == CMARK_NODE_BLOCK_QUOTE)
                blocks.push_back(node);
        }
        for (cmark_node *node : blocks) {
            if (cmark().node_get_type(node) == CMARK_NODE_HEADING)
                addHeadingId(node);
            else
                makeAlert(node);
        }
    }

private:
    // A colour code alone in backticks gets a small swatch of that colour after it. Only
    // strict colour forms pass, so nothing else reaches the style attribute.
    void addColourSwatch(cmark_node *node)
    {
        static const QRegularExpression colour(QStringLiteral(
            "^(#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})"
            "|rgba?\\(\\s*\\d{1,3}%?\\s*,\\s*\\d{1,3}%?\\s*,\\s*\\d{1,3}%?\\s*(?:,\\s*(?:0|1|0?\\.\\d+)\\s*)?\\)"
            "|hsla?\\(\\s*\\d{1,3}\\s*,\\s*\\d{1,3}%\\s*,\\s*\\d{1,3}%\\s*(?:,\\s*(?:0|1|0?\\.\\d+)\\s*)?\\))$"));
        const QString code = literalOf(node);
        if (!colour.match(code).hasMatch())
            return;
        cmark_node *custom = cmark().node_new(CMARK_NODE_CUSTOM_INLINE);
        const QString html = QStringLiteral("<code>") + code.toHtmlEscaped()
            + QStringLiteral("<span class=\"color-swatch\" style=\"display: inline-block; width: 0.8em; "
                             "height: 0.8em; margin-left: 0.3em; border-radius: 50%; vertical-align: middle; "
                             "background-color: ")
            + code + QStringLiteral(";\"></span></code>");
        cmark().node_set_on_enter(custom, html.toUtf8().constData());
        m_graveyard.replace(node, custom);
    }

    void addHeadingId(cmark_node *heading)
    {
        const QString base = MarkdownExport::headingSlug(plainTextOf(heading));
        QString id = base;
        int &seen = m_slugs[base];
        if (seen > 0)
            id = base + QLatin1Char('-') + QString::number(seen);
        ++seen;
        const QString level = QString::number(cmark().node_get_heading_level(heading));
        // The heading's tags stand as inline markup at both ends of its text inside an empty
        // block, so the text stays on the tags' line as the renderer writes headings.
        cmark_node *custom = cmark().node_new(CMARK_NODE_CUSTOM_BLOCK);
        cmark_node *open = cmark().node_new(CMARK_NODE_CUSTOM_INLINE);
        cmark().node_set_on_enter(open,
                                  QStringLiteral("<h%1 id=\"%2\">").arg(level, id.toHtmlEscaped()).toUtf8().constData());
        cmark_node *close = cmark().node_new(CMARK_NODE_CUSTOM_INLINE);
        cmark().node_set_on_enter(close, QStringLiteral("</h%1>").arg(level).toUtf8().constData());
        cmark().node_append_child(custom, open);
        moveChildren(heading, custom);
        cmark().node_append_child(custom, close);
        // The heading itself is kept until the page has been written: its inline HTML still
        // reads from the text the heading holds.
        m_graveyard.replace(heading, custom);
    }

    void makeAlert(cmark_node *quote)
    {
        const std::optional<AlertMarker> alert = alertMarkerOf(quote);
        if (!alert)
            return;
        cmark_node *paragraph = cmark().node_first_child(quote);
        m_graveyard.bury(alert->marker);
        if (alert->lineBreak)
            m_graveyard.bury(alert->lineBreak);
        if (!cmark().node_first_child(paragraph))
            m_graveyard.bury(paragraph);

        cmark_node *custom = cmark().node_new(CMARK_NODE_CUSTOM_BLOCK);
        const QString open = QStringLiteral("<div class=\"markdown-alert markdown-alert-%1\">\n"
                                            "<p class=\"markdown-alert-title\">%2</p>\n")
                                 .arg(alert->kind, alertTitle(alert->kind));
        cmark().node_set_on_enter(custom, open.toUtf8().constData());
        cmark().node_set_on_exit(custom, "</div>\n");
        moveChildren(quote, custom);
        m_graveyard.replace(quote, custom);
    }

    cmark_node *m_document;
    QHash<QString, int> m_slugs;
    Graveyard m_graveyard;
};

// What the plain-text renderer would still write as Markdown, turned into the text it stands
// for: tables become tab-separated lines, task boxes ballot boxes, alert markers their title,
// footnote marks superscript numbers, struck text plain text, and HTML blocks their text.
class PlainTree {
public:
    explicit PlainTree(cmark_node *document) : m_document(document) {}

    void run()
    {
        mergeTexts(m_document);
        for (cmark_node *node : nodesOf(m_document)) {
            if (cmark().node_get_type(node) == CMARK_NODE_TEXT)
                replaceEmoji(node);
        }
        int definitions = 0;
        for (cmark_node *node : nodesOf(m_document)) {
            const QString type = QString::fromLatin1(cmark().node_get_type_string(node));
            switch (cmark().node_get_type(node)) {
            case CMARK_NODE_HTML_BLOCK:
                htmlBlock(node);
                continue;
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                m_graveyard.replace(node, textNode(superscript(literalOf(node))));
                continue;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                // Definitions stand at the end in the order of their first reference, which
                // is also how the references are numbered.
                footnoteDefinition(node, ++definitions);
                continue;
            case CMARK_NODE_BLOCK_QUOTE:
                if (const std::optional<AlertMarker> alert = alertMarkerOf(node))
                    setLiteral(alert->marker, alertTitle(alert->kind));
                continue;
            case CMARK_NODE_ITEM:
                if (type == QLatin1String("tasklist"))
                    taskItem(node);
                continue;
            default:
                break;
            }
            if (type == QLatin1String("table"))
                table(node);
            else if (type == QLatin1String("strikethrough"))
                unwrap(node);
        }
    }

private:
    static cmark_node *textNode(const QString &text)
    {
        cmark_node *node = cmark().node_new(CMARK_NODE_TEXT);
        setLiteral(node, text);
        return node;
    }

    static QString superscript(const QString &label)
    {
        static const QString digits = QStringLiteral("\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079");
        QString out;
        for (const QChar c : label)
            out += c.isDigit() && c.digitValue() >= 0 && c.digitValue() <= 9 ? digits.at(c.digitValue()) : c;
        return out;
    }

    // Puts a text before the first inline of a block (or of its first paragraph).
    static void prependText(cmark_node *block, const QString &text)
    {
        cmark_node *paragraph = cmark().node_first_child(block);
        if (!paragraph || cmark().node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            paragraph = cmark().node_new(CMARK_NODE_PARAGRAPH);
            cmark().node_prepend_child(block, paragraph);
        }
        cmark().node_prepend_child(paragraph, textNode(text));
    }

    void unwrap(cmark_node *node)
    {
        while (cmark_node *child = cmark().node_first_child(node)) {
            cmark().node_unlink(child);
            cmark().node_insert_before(node, child);
        }
        m_graveyard.bury(node);
    }

    void taskItem(cmark_node *item)
    {
        const bool checked = gfm::cmarkExtensions().gfm_extensions_get_tasklist_item_checked(item);
        cmark().node_set_syntax_extension(item, nullptr);
        prependText(item, checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "));
    }

    void footnoteDefinition(cmark_node *definition, int number)
    {
        prependText(definition, superscript(QString::number(number)) + QLatin1Char(' '));
        unwrap(definition);
    }

    // One line per row, the cells separated by a tab.
    void table(cmark_node *node)
    {
        cmark_node *paragraph = cmark().node_new(CMARK_NODE_PARAGRAPH);
        for (cmark_node *row = cmark().node_first_child(node); row; row = cmark().node_next(row)) {
            if (row != cmark().node_first_child(node))
                cmark().node_append_child(paragraph, cmark().node_new(CMARK_NODE_LINEBREAK));
            for (cmark_node *cell = cmark().node_first_child(row); cell; cell = cmark().node_next(cell)) {
                if (cell != cmark().node_first_child(row))
                    cmark().node_append_child(paragraph, textNode(QStringLiteral("\t")));
                moveChildren(cell, paragraph);
            }
        }
        m_graveyard.replace(node, paragraph);
    }

    // The words of an HTML block without its tags and comments.
    void htmlBlock(cmark_node *node)
    {
        static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                                QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        QString text = literalOf(node);
        text.remove(comment);
        text.remove(tag);
        text = decodedEntities(text).trimmed();
        if (text.isEmpty()) {
            m_graveyard.bury(node);
            return;
        }
        cmark_node *paragraph = cmark().node_new(CMARK_NODE_PARAGRAPH);
        cmark().node_append_child(paragraph, textNode(text));
        m_graveyard.replace(node, paragraph);
    }

    static QString decodedEntities(const QString &text)
    {
        static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);"));
        static const QHash<QString, QString> named{
            {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
            {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
            {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QStringLiteral("\u00a0")},
        };
        QString out;
        qsizetype at = 0;
        auto it = entity.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            const QString name = match.captured(1);
            QString value;
            if (name.startsWith(QLatin1Char('#'))) {
                bool ok = false;
                const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
                const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
                if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                    const char32_t c = char32_t(code);
                    value = QString::fromUcs4(&c, 1);
                }
            } else {
                value = named.value(name);
            }
            if (value.isEmpty())
                continue;
            out += QStringView(text).mid(at, match.capturedStart(0) - at);
            out += value;
            at = match.capturedEnd(0);
        }
        out += QStringView(text).mid(at);
        return out;
    }

    cmark_node *m_document;
    Graveyard m_graveyard;
};

// The formulas of a text, as the editor's preview finds them, kept out of the Markdown parser
// (which would read their backslashes and underscores as its own markup), and the other
// dollar signs of its prose. In the page they come back as MathJax reads them: a formula in
// its bracket delimiters, any other dollar as a dollar MathJax leaves alone, so the page
// typesets exactly what the preview typesets.
class FormulaMarks {
public:
    explicit FormulaMarks(const QString &text)
    {
        const QList<LatexElement> formulas = LatexSyntax::findInMarkdown(text);
        const QList<TextRange> prose = MarkdownCodeRanges::complement(MarkdownCodeRanges::find(text), text.size());
        qsizetype next = 0; // the first formula not yet passed
        qsizetype at = 0;
        for (const TextRange &part : prose) {
            m_marked += QStringView(text).mid(at, part.start - at);
            at = part.start;
            while (at < part.end) {
                while (next < formulas.size() && formulas.at(next).start < at)
                    ++next;
                if (next < formulas.size() && formulas.at(next).start == at) {
                    const LatexElement &formula = formulas.at(next);
                    m_formulas.append(formula);
                    m_marked += kFormulaOpen + QString::number(m_formulas.size() - 1) + kFormulaClose;
                    at += formula.source.size();
                    ++next;
                    continue;
                }
                const QChar c = text.at(at);
                if (c == QLatin1Char('\\') && at + 1 < part.end && text.at(at + 1) == QLatin1Char('$')
                    && !(next < formulas.size() && formulas.at(next).start == at + 1)) {
                    // An escaped dollar is a dollar, as the parser would have read it.
                    m_marked += kDollar;
                    at += 2;
                    continue;
                }
                m_marked += c == QLatin1Char('$') ? kDollar : QString(c);
                ++at;
            }
        }
        m_marked += QStringView(text).mid(at);
    }

    const QString &markedText() const { return m_marked; }

    // The rendered HTML with every mark replaced: in text by what MathJax reads, inside a
    // tag (a link's address or title, an image's description) by the source as written.
    QString restored(const QString &html) const
    {
        QString out;
        out.reserve(html.size());
        bool inTag = false;
        for (qsizetype i = 0; i < html.size(); ++i) {
            const QChar c = html.at(i);
            if (c == QLatin1Char('<'))
                inTag = true;
            else if (c == QLatin1Char('>'))
                inTag = false;
            if (QStringView(html).mid(i).startsWith(kDollar)) {
                out += inTag ? QStringLiteral("$") : QStringLiteral("<span class=\"tex2jax_ignore\">$</span>");
                i += kDollar.size() - 1;
                continue;
            }
            if (QStringView(html).mid(i).startsWith(kFormulaOpen)) {
                const qsizetype close = html.indexOf(kFormulaClose, i + kFormulaOpen.size());
                bool ok = false;
                const qsizetype index = close < 0 ? -1 : html.mid(i + kFormulaOpen.size(), close - i - kFormulaOpen.size()).toLongLong(&ok);
                if (ok && index >= 0 && index < m_formulas.size()) {
                    const LatexElement &formula = m_formulas.at(index);
                    if (inTag)
                        out += formula.source.toHtmlEscaped();
                    else if (formula.content.isEmpty())
                        out += formula.source.toHtmlEscaped().replace(QLatin1Char('$'), QStringLiteral("<span class=\"tex2jax_ignore\">$</span>"));
                    else
                        out += (formula.isInline ? QStringLiteral("\\(") : QStringLiteral("\\["))
                               + formula.content.toHtmlEscaped()
                               + (formula.isInline ? QStringLiteral("\\)") : QStringLiteral("\\]"));
                    i = close + kFormulaClose.size() - 1;
                    continue;
                }
            }
            out += c;
        }
        // Inside an address the parser percent-encodes the marks.
        out.replace(percentEncoded(kDollar), QStringLiteral("%24"));
        for (qsizetype index = 0; index < m_formulas.size(); ++index) {
            out.replace(percentEncoded(kFormulaOpen + QString::number(index) + kFormulaClose),
                        QString::fromLatin1(m_formulas.at(index).source.toUtf8().toPercentEncoding()));
        }
        return out;
    }

private:
    static QString percentEncoded(const QString &text)
    {
        return QString::fromLatin1(text.toUtf8().toPercentEncoding().toUpper());
    }

    // Characters of the private use area: no Markdown text holds them as markup.
    static inline const QString kFormulaOpen = QStringLiteral("\uE000");
    static inline const QString kFormulaClose = QStringLiteral("\uE001");
    static inline const QString kDollar = QStringLiteral("\uE002");

    QString m_marked;
    QList<LatexElement> m_formulas;
};

} // namespace

QString MarkdownExport::cdnHost()
{
    QString host = AppSetting::getUserStringConfig(kCdnHostKey, kDefaultCdnHost).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    // The setting may come from the remote configuration and becomes the script host of every
    // exported page: an http(s) address of a host alone (a port allowed), nothing more.
    const QUrl url(host, QUrl::StrictMode);
    if (!CommonUtil::isWebAddress(url) || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()) {
        qWarning().noquote() << "Setting" << kCdnHostKey << "is not the address of a host; using" << kDefaultCdnHost;
        return kDefaultCdnHost;
    }
    return host;
}

QString MarkdownExport::headingSlug(const QString &text)
{
    QString slug;
    for (const QChar c : text.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c.isSurrogate()
            || c.category() == QChar::Mark_NonSpacing)
            slug += c;
        else if (c == QLatin1Char(' '))
            slug += QLatin1Char('-');
    }
    return slug;
}

QString MarkdownExport::toHtml(const QString &markdown)
{
    if (!gfm::available()) // the text as it stands
        return QStringLiteral("<pre>") + normalisedLineEnds(markdown).toHtmlEscaped() + QStringLiteral("</pre>\n");
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE;
    const FormulaMarks marks(normalisedLineEnds(markdown));
    ParserPtr parser = parse(marks.markedText(), options);
    NodePtr document(cmark().parser_finish(parser.get()));
    HtmlTree tree(document.get());
    tree.run();
    return marks.restored(
        takeString(cmark().render_html(document.get(), options, cmark().parser_get_syntax_extensions(parser.get()))));
}

QString MarkdownExport::toPlainText(const QString &markdown)
{
    QString text;
    if (gfm::available()) {
        const int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES;
        ParserPtr parser = parse(markdown, options);
        NodePtr document(cmark().parser_finish(parser.get()));
        PlainTree tree(document.get());
        tree.run();
        text = takeString(cmark().render_plaintext(document.get(), options, 0));
    } else {
        text = normalisedLineEnds(markdown); // the text as it stands
    }
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QString MarkdownExport::htmlDocument(const QString &title, const QString &bodyHtml, const QString &cdnHost)
{
    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n"
                          "    <meta charset=\"UTF-8\">\n"
                          "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                          "    <title>");
    out += title;
    out += QStringLiteral(
        "</title>\n"
        "    <style>\n"
        "        body {\n"
        "            font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, sans-serif;\n"
        "            line-height: 1.6;\n"
        "            padding: 2em;\n"
        "            max-width: 800px;\n"
        "            margin: 0 auto;\n"
        "        }\n"
        "        pre {\n"
        "            background-color: #f6f8fa;\n"
        "            padding: 1em;\n"
        "            border-radius: 4px;\n"
        "            overflow-x: auto;\n"
        "        }\n"
        "        code {\n"
        "            font-family: \"SFMono-Regular\", Consolas, \"Liberation Mono\", Menlo, Courier, monospace;\n"
        "            background-color: #f6f8fa;\n"
        "            padding: 0.2em 0.4em;\n"
        "            border-radius: 3px;\n"
        "        }\n"
        "        blockquote {\n"
        "            border-left: 4px solid #dfe2e5;\n"
        "            margin: 0;\n"
        "            padding-left: 1em;\n"
        "            color: #6a737d;\n"
        "        }\n"
        "        table {\n"
        "            border-collapse: collapse;\n"
        "            width: 100%;\n"
        "            margin: 1em 0;\n"
        "        }\n"
        "        th, td {\n"
        "            border: 1px solid #dfe2e5;\n"
        "            padding: 6px 13px;\n"
        "        }\n"
        "        th {\n"
        "            background-color: #f6f8fa;\n"
        "        }\n"
        "        img {\n"
        "            max-width: 100%;\n"
        "            height: auto;\n"
        "        }\n"
        "    </style>\n"
        // MathJax's TeX input reads only \(...\) inline unless told: the page's formulas
        // also come in the preview's dollar forms, and an escaped dollar is a dollar.
        "    <script type=\"text/x-mathjax-config\">\n"
        "        MathJax.Hub.Config({tex2jax: {inlineMath: [['$', '$'], ['\\\\(', '\\\\)']], "
        "displayMath: [['$$', '$$'], ['\\\\[', '\\\\]']], processEscapes: true}});\n"
        "    </script>\n"
        "    <script async src=\"");
    out += cdnHost.toHtmlEscaped();
    out += QStringLiteral("/ajax/libs/mathjax/2.7.5/MathJax.js?config=TeX-MML-AM_CHTML\"></script>\n"
                          "</head>\n<body>\n    ");
    out += bodyHtml;
    out += QLatin1Char('\n');
    out += QStringLiteral("\n</body>\n</html>\n");
    return out;
}

} // namespace quillon
