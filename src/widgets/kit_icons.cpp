#include "widgets/kit_icons.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPair>
#include <QRawFont>
#include <QResource>
#include <QSet>

#include <algorithm>
#include <cctype>

static void initKitResources()
{
    Q_INIT_RESOURCE(kit_icons);
}

static void initAppIconResources()
{
    Q_INIT_RESOURCE(app_icon);
}

namespace quillon {

namespace {

Q_LOGGING_CATEGORY(lcIcons, "quillon.icons")

// Outlines are taken at this size and scaled: a glyph is drawn as a path, so no text layout
// runs for an icon and the font never enters the font database.
constexpr qreal kOutlineSize = 96;

struct IconFont {
    QString family;
    // The codepoints file as it is; a name is looked up in it when first asked for.
    QByteArray points;
    QHash<QString, char32_t> known;
    QRawFont raw;
    // Each glyph's outline at kOutlineSize, placed in its square as centred text would be.
    QHash<char32_t, QPainterPath> outlines;
};

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The codepoints file maps each name to its hexadecimal codepoint, one `"name": e88a,` a line.
// Only the names the screens use are looked for, instead of parsing the whole file at start.
char32_t findCodepoint(const QByteArray &points, const QString &name)
{
    if (name.isEmpty())
        return 0;
    const QByteArray key = name.toLatin1();
    for (char c : key) {
        if (!isNameChar(c))
            return 0;
    }
    const QByteArray quoted = '"' + key + '"';
    for (qsizetype at = points.indexOf(quoted); at >= 0; at = points.indexOf(quoted, at + 1)) {
        // The name opens its line, after blanks only.
        qsizetype before = at - 1;
        while (before >= 0 && isBlank(points.at(before)))
            --before;
        if (before >= 0 && points.at(before) != '\n')
            continue;
        qsizetype i = at + quoted.size();
        while (i < points.size() && isBlank(points.at(i)))
            ++i;
        if (i >= points.size() || points.at(i) != ':')
            continue;
        ++i;
        while (i < points.size() && isBlank(points.at(i)))
            ++i;
        const qsizetype digits = i;
        while (i < points.size() && std::isxdigit(static_cast<unsigned char>(points.at(i))))
            ++i;
        const QByteArray hex = points.mid(digits, i - digits);
        // Then at most a comma and blanks up to the end of the line.
        while (i < points.size() && isBlank(points.at(i)))
            ++i;
        if (i < points.size() && points.at(i) == ',')
            ++i;
        while (i < points.size() && isBlank(points.at(i)))
            ++i;
        if (hex.isEmpty() || (i < points.size() && points.at(i) != '\n'))
            continue;
        bool ok = false;
        const uint value = hex.toUInt(&ok, 16);
        return ok ? char32_t(value) : 0;
    }
    return 0;
}

// A resource's bytes: in place where it is stored as it is (the resource lives as long as the
// program), else unpacked.
QByteArray resourceBytes(const QString &path)
{
    const QResource resource(path);
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
    return resource.uncompressedData();
}

IconFont &iconFont()
{
    static IconFont font = [] {
        initKitResources();
        IconFont f;
        f.points = resourceBytes(QStringLiteral(":/kit/codepoints.scss"));
        if (f.points.isEmpty())
            qCWarning(lcIcons) << "Icon codepoints missing";
        const QByteArray fontData = resourceBytes(QStringLiteral(":/kit/MaterialIcons-Regular.ttf"));
        if (!fontData.isEmpty())
            f.raw.loadFromData(fontData, kOutlineSize, QFont::PreferNoHinting);
        if (!f.raw.isValid())
            qCWarning(lcIcons) << "The icon font could not be loaded";
        else
            f.family = f.raw.familyName();
        return f;
    }();
    return font;
}

// The glyph's outline in a square of kOutlineSize, where centred text of that pixel size
// would put it: the advance centred across, the line (ascent and descent) centred down.
const QPainterPath &outline(char32_t point)
{
    IconFont &font = iconFont();
    auto it = font.outlines.find(point);
    if (it != font.outlines.end())
        return *it;
    QPainterPath path;
    const QList<quint32> glyphs = font.raw.glyphIndexesForString(QString::fromUcs4(&point, 1));
    if (glyphs.size() == 1 && glyphs.first() != 0) {
        const QList<QPointF> advances = font.raw.advancesForGlyphIndexes(glyphs);
        const qreal advance = advances.isEmpty() ? kOutlineSize : advances.first().x();
        const qreal line = font.raw.ascent() + font.raw.descent();
        path = font.raw.pathForGlyph(glyphs.first());
        path.translate((kOutlineSize - advance) / 2, (kOutlineSize - line) / 2 + font.raw.ascent());
    }
    return *font.outlines.insert(point, path);
}

// Fills the glyph into a square of `side` at the painter's origin, in the painter's units
// (logical pixels on a pixmap with a pixel ratio, device pixels on a plain one).
void drawGlyph(QPainter &p, char32_t point, const QColor &color, qreal side)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.scale(side / kOutlineSize, side / kOutlineSize);
    p.drawPath(outline(point));
}

// Draws only the size and mode asked for, when first asked for: an icon costs nothing
// until it is shown. Like a set of pixmaps of the design size, it is never drawn larger
// than that size.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(char32_t point, const QColor &color, const QColor &checkedColor, int size)
        : m_point(point)
        , m_color(color)
        , m_checkedColor(checkedColor.isValid() ? checkedColor : color)
        , m_size(size)
    {
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), m_size});
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels here; the design size grows with the scale.
        const int side = std::min({size.width(), size.height(), qRound(m_size * std::max<qreal>(scale, 1.0))});
        if (side <= 0)
            return QPixmap();
        const bool disabled = mode == QIcon::Disabled;
        const bool checked = state == QIcon::On;
        const quint64 key = (quint64(side) << 8) | (quint64(checked) << 1) | quint64(disabled);
        auto it = m_cache.constFind(key);
        if (it != m_cache.constEnd())
            return *it;
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        {
            QPainter p(&pixmap);
            const QColor ink = checked ? m_checkedColor : m_color;
            drawGlyph(p, m_point, disabled ? KitIcons::disabledColor(ink) : ink, side);
        }
        m_cache.insert(key, pixmap);
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap px = scaledPixmap(rect.size() * dpr, mode, state, dpr);
        px.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, px);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(m_size, m_size)}; }
    QString key() const override { return QStringLiteral("quillon-glyph"); }
    QIconEngine *clone() const override { return new GlyphIconEngine(m_point, m_color, m_checkedColor, m_size); }

private:
    char32_t m_point;
    QColor m_color;
    QColor m_checkedColor;
    int m_size;
    QHash<quint64, QPixmap> m_cache;
};

// The names asked for without a glyph, each reported once.
QStringList &unknownNames()
{
    static QStringList names;
    return names;
}

} // namespace

QStringList KitIcons::unknownNamesAskedFor()
{
    return unknownNames();
}

QString KitIcons::fontFamily()
{
    return iconFont().family;
}

char32_t KitIcons::codepoint(const QString &name)
{
    IconFont &font = iconFont();
    const auto it = font.known.constFind(name);
    if (it != font.known.constEnd())
        return *it;
    const char32_t point = findCodepoint(font.points, name);
    font.known.insert(name, point);
    return point;
}

bool KitIcons::has(const QString &name)
{
    return codepoint(name) != 0;
}

QColor KitIcons::disabledColor(const QColor &color)
{
    QColor c = color;
    c.setAlphaF(color.alphaF() * 0.38);
    return c;
}

QPixmap KitIcons::pixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    QPixmap pixmap(qRound(size * dpr), qRound(size * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    const char32_t point = codepoint(name);
    if (point == 0 || fontFamily().isEmpty()) {
        if (!unknownNames().contains(name)) {
            unknownNames().append(name);
            qCWarning(lcIcons) << "No icon named" << name;
        }
        return pixmap;
    }
    // The painter works in logical pixels on a pixmap with a pixel ratio.
    QPainter p(&pixmap);
    drawGlyph(p, point, color, size);
    return pixmap;
}

QIcon KitIcons::icon(const QString &name, const QColor &color, int size, const QColor &checkedColor)
{
    if (!has(name) || fontFamily().isEmpty()) {
        pixmap(name, color, size); // reports the name once
        return QIcon();
    }
    return QIcon(new GlyphIconEngine(codepoint(name), color, checkedColor, size));
}

QIcon KitIcons::applicationIcon()
{
    // One icon for the process: a new one per call would decode its PNGs again and add a
    // fresh copy of each size to Qt's pixmap cache every time (the logo tiles call this on
    // every paint), until the cache's limit pushed everything else out.
    // Kept to the end of the process (never destroyed, as pixmaps must not outlive the
    // application object).
    static const QIcon *icon = [] {
        initAppIconResources();
        auto *made = new QIcon;
        for (int size : {16, 32, 48, 64, 128, 256, 512})
            made->addFile(QStringLiteral(":/assets/icons/Icon-mac-%1.png").arg(size), QSize(size, size));
        return made;
    }();
    return *icon;
}

QPixmap KitIcons::applicationPixmap(int size, qreal dpr)
{
    // Each size and pixel ratio is made once and handed out shared (pixmaps belong to the
    // window's thread, so no lock).
    static auto *made = new QHash<QPair<int, qreal>, QPixmap>;
    const QPair<int, qreal> key(size, dpr);
    const auto found = made->constFind(key);
    if (found != made->cend())
        return *found;
    QPixmap pixmap = applicationIcon().pixmap(QSize(size, size), dpr);
    if (pixmap.size() != QSize(size, size) * dpr)
        pixmap = pixmap.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(dpr);
    made->insert(key, pixmap);
    return pixmap;
}

} // namespace quillon
