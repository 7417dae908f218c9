#pragma once

#include <QString>

namespace quillon {

// One notebook: a SQLite file in the notebook folder. For a local notebook the id and the
// name are both the file's base name.
struct Notebook {
    QString id;
    QString name;
    QString kind = QStringLiteral("local");

    static Notebook local(const QString &name) { return Notebook{name, name, QStringLiteral("local")}; }

    friend bool operator==(const Notebook &, const Notebook &) = default;
};

} // namespace quillon
