#include "widgets/kit_icons.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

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
    QHash<QString, char32_t> codepoints;
};

// The codepoints file maps each name to its hexadecimal codepoint, one `"name": e88a,` a line.
QHash<QString, char32_t> readCodepoints()
{
    QHash<QString, char32_t> points;
    QFile file(QStringLiteral(":/kit/codepoints.scss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcIcons) << "Icon codepoints missing:" << file.errorString();
        return points;
    }
    static const QRegularExpression line(QStringLiteral("^\\s*\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)\\s*,?\\s*$"));
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine());
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const uint value = m.captured(2).toUInt(&ok, 16);
        if (ok && value > 0)
            points.insert(m.captured(1), char32_t(value));
    }
    return points;
}

const IconFont &iconFont()
{
    static const IconFont font = [] {
        initKitResources();
        IconFont f;
        f.codepoints = readCodepoints();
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
    return iconFont().codepoints.value(name, 0);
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
