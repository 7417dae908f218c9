#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillon {

class AssetLoader {
public:
    // The web page's text from the application's resources, cached after its first load.
    // Throws std::runtime_error when the page is not in the resources.
    static QString loadAsset();
    // The page with every "$title$" replaced by the title, HTML-escaped (the title is the
    // device name, which need not be trusted).
    static QString loadHtmlIndex(const QString &title);
    // The bytes of a resource below "assets/httpserver" (key such as "/web_res/app.js"), read
    // afresh each time; nothing when the key is not a plain path of web_res or is missing.
    static std::optional<QByteArray> loadWebResource(const QString &requestPath);

    static QString escapeHtml(const QString &text);
};

} // namespace quillon
