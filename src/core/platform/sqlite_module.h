#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace quillon {

// SQLite through Qt Sql, in a module of its own (libquillon_sqlite) that nothing links: Qt Sql
// and its driver are loaded when a notebook database is first opened, not at every start.
// Connections are Qt Sql connections named by the caller; messages are SQLite's own (Qt's
// text where SQLite gave none).

// The rows of one statement that has run, read forward.
class SqlCursor {
public:
    virtual ~SqlCursor() = default;
    virtual bool next() = 0;
    virtual QVariant value(int column) const = 0;
    // The current row by column name, SQL NULL as an invalid QVariant.
    virtual QVariantMap row() const = 0;
    // Why the last step failed.
    virtual QString errorMessage() const = 0;
};

// What the module's entry point "quillon_sqlite_module" answers.
struct SqliteModule {
    // Whether Qt Sql has its SQLite driver.
    bool (*driverAvailable)();
    // Opens the file `path` on a new connection `connection`; false, the connection removed
    // again and the message in `error`, when it cannot be opened.
    bool (*open)(const QString &connection, const QString &path, QString *error);
    bool (*isOpen)(const QString &connection);
    // Closes the connection and removes it.
    void (*close)(const QString &connection);
    // Prepares `sql`, binds `values` in order and runs it; null, and the message in `error`,
    // when preparing or running fails.
    std::unique_ptr<SqlCursor> (*run)(const QString &connection, const QString &sql, const QVariantList &values,
                                      bool forwardOnly, QString *error);
};

// The module, loaded on first call; null, and why in `error`, when it cannot be loaded.
const SqliteModule *sqliteModule(QString *error = nullptr);

} // namespace quillon
