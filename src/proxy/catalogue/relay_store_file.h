#pragma once

#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace quillon {

// A change of a user server store that could not be saved.
class ServerStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON list files of the user server stores in the folder "data" of the application's
// data folder: read whole, written whole (compact UTF-8 JSON, replaced atomically).
class RelayStoreFile {
public:
    // The file's full path; creates the data folder when it is missing.
    static QString pathOf(const QString &fileName);
    // The objects of the list in file order; a missing, empty, unreadable or malformed file
    // gives an empty list (items that are not objects are left out).
    static QList<ServerEntry> read(const QString &fileName);
    // Throws ServerStoreError when the file cannot be written.
    static void write(const QString &fileName, const QList<ServerEntry> &entries);
    // How many times write() has replaced a file in this process (benchmarks, tests).
    static quint64 writeCount();
};

} // namespace quillon
