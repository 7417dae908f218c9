// The SQLite connections behind core/platform/sqlite_module.h, in a module of its own: Qt Sql is loaded
// with it when a notebook database is first opened.

#include "core/platform/sqlite_module.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace quillon {

namespace {

QString sqliteMessage(const QSqlError &error)
{
    const QString db = error.databaseText();
    return db.isEmpty() ? error.text() : db;
}

class QtSqlCursor final : public SqlCursor {
public:
    explicit QtSqlCursor(QSqlQuery query) : m_query(std::move(query)) {}

    bool next() override { return m_query.next(); }
    QVariant value(int column) const override { return m_query.value(column); }
    QVariantMap row() const override
    {
        const QSqlRecord record = m_query.record();
        QVariantMap map;
        for (int i = 0; i < record.count(); ++i) {
            const QVariant v = m_query.value(i);
            map.insert(record.fieldName(i), v.isNull() ? QVariant() : v);
        }
        return map;
    }
    QString errorMessage() const override { return sqliteMessage(m_query.lastError()); }

private:
    QSqlQuery m_query;
};

bool driverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
}

bool open(const QString &connection, const QString &path, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    if (db.open())
        return true;
    *error = sqliteMessage(db.lastError());
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    return false;
}

bool isOpen(const QString &connection)
{
    return QSqlDatabase::database(connection, false).isOpen();
}

void close(const QString &connection)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

std::unique_ptr<SqlCursor> run(const QString &connection, const QString &sql, const QVariantList &values,
                               bool forwardOnly, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (forwardOnly)
        query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = sqliteMessage(query.lastError());
        return nullptr;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = sqliteMessage(query.lastError());
        return nullptr;
    }
    return std::make_unique<QtSqlCursor>(std::move(query));
}

} // namespace

} // namespace quillon

extern "C" const quillon::SqliteModule *quillon_sqlite_module()
{
    static const quillon::SqliteModule module{&quillon::driverAvailable, &quillon::open, &quillon::isOpen,
                                              &quillon::close, &quillon::run};
    return &module;
}
