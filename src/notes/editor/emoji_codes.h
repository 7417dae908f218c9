#pragma once

#include <QString>

namespace quillon {

// GitHub's emoji short codes (":smile:") and their characters, from the emoji data set the
// build bundles (the node-emoji package's table).
class EmojiCodes {
public:
    // The emoji of a short code given without its colons; empty when there is none.
    static QString lookup(const QString &name);
    static qsizetype count();
};

} // namespace quillon
