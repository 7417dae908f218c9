#include "widgets/kit_icons.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>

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

struct IconFont {
    QString family;
    // The codepoints file as it is; a name is looked up in it when first asked for.
    QByteArray points;
    QHash<QString, char32_t> known;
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

IconFont &iconFont()
{
    static IconFont font = [] {
        initKitResources();
        IconFont f;
        QFile file(QStringLiteral(":/kit/codepoints.scss"));
        if (file.open(QIODevice::ReadOnly))
            f.points = file.readAll();
        else
            qCWarning(lcIcons) << "Icon codepoints missing:" << file.errorString();
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/kit/MaterialIcons-Regular.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty())
            qCWarning(lcIcons) << "The icon font could not be loaded";
        else
            f.family = families.first();
        return f;
    }();
    return font;
}

} // namespace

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
        static QSet<QString> reported;
        if (!reported.contains(name)) {
            reported.insert(name);
            qCWarning(lcIcons) << "No icon named" << name;
        }
        return pixmap;
    }
    QFont font(fontFamily());
    font.setPixelSize(size);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString::fromUcs4(&point, 1));
    return pixmap;
}

QIcon KitIcons::icon(const QString &name, const QColor &color, int size)
{
    if (!has(name)) {
        pixmap(name, color, size); // reports the name once
        return QIcon();
    }
    QIcon icon;
    const QColor dimmed = disabledColor(color);
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap normal = pixmap(name, color, size, dpr);
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(normal, QIcon::Active);
        icon.addPixmap(normal, QIcon::Selected);
        icon.addPixmap(pixmap(name, dimmed, size, dpr), QIcon::Disabled);
    }
    return icon;
}

QIcon KitIcons::applicationIcon()
{
    static const bool registered = (initAppIconResources(), true);
    Q_UNUSED(registered);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/assets/icons/Icon-mac-%1.png").arg(size), QSize(size, size));
    return icon;
}

QPixmap KitIcons::applicationPixmap(int size, qreal dpr)
{
    QPixmap pixmap = applicationIcon().pixmap(QSize(size, size), dpr);
    if (pixmap.size() != QSize(size, size) * dpr)
        pixmap = pixmap.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace quillon
