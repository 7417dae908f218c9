#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

// A long reply of about `bytes` bytes with headings, tables, lists, link references, code
// and formulas: what the Markdown benches stream to their views.
inline QString longReply(qsizetype bytes)
{
    const QStringList parts{
        QStringLiteral("## Part %1\n\nThe roots of $ax^2+bx+c=0$ follow from [the formula][f%1], and `x = %1` is "
                       "one of them; *emphasis* and **strong text** mixed in.\n\n[f%1]: https://example.com/f/%1\n\n"),
        QStringLiteral("$$x_{%1} = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$$\n\n"),
        QStringLiteral("```python\ndef solve_%1(a, b, c):\n    d = b * b - 4 * a * c\n    return (-b + d ** 0.5) / (2 * a)\n"
                       "```\n\n"),
        QStringLiteral("1. first point, see [the formula][f%1]\n2. second point with $y_%1$\n   - nested `code`\n"
                       "3. third point\n\n"),
        QStringLiteral("| n | square | note |\n|---|---:|---|\n| %1 | $%1^2$ | `sq(%1)` |\n| 2 | 4 | even |\n\n"),
    };
    QString text;
    for (int i = 0; text.toUtf8().size() < bytes; ++i)
        text += QString(parts.at(i % parts.size())).replace(QLatin1String("%1"), QString::number(i / parts.size()));
    return text;
}
