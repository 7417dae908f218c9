#pragma once

#include "core/notebook/database_service.h"
#include "fakes/test_support.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

namespace quillon::testing {

// A DatabaseService on a private folder with a fresh settings file and a clock the test
// sets, so nothing touches the user's notebooks and every "now" is known.
struct NotebookFixture {
    QTemporaryDir dir;
    ScopedSettings settings;
    DatabaseService db;
    QDateTime clock = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678));

    NotebookFixture()
    {
        db.setBaseDirectory(dir.path());
        db.setClock([this] { return clock; });
    }

    QString folder() const { return dir.path() + QStringLiteral("/quillon/conversations"); }
    QString file(const QString &name) const { return folder() + u'/' + name + DatabaseService::kFileExtension; }
};

// A second connection to a notebook file, for preparing fixtures and looking at what the
// service stored without going through it.
class SideConnection {
public:
    explicit SideConnection(const QString &path)
        : m_name(QStringLiteral("side-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~SideConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }

    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return q.next() ? q.value(0) : QVariant();
    }

    qint64 count(const QString &table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong(); }

private:
    QString m_name;
};

// Runs fn and answers the message of the DatabaseError it throws (empty when it threw none).
inline QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const DatabaseError &e) {
        return e.message();
    }
    return {};
}

inline QStringList titles(const QList<Note> &notes)
{
    QStringList list;
    for (const Note &n : notes)
        list.append(n.title);
    return list;
}

} // namespace quillon::testing
