#pragma once

#include "core/notebook/database_service.h"

namespace quillon {

// The Markdown documents and the text storage always live in the first notebook. Before each
// of their database calls this makes that notebook current: the service is initialised only
// while it has no notebook folder yet (initialising closes the open database, which a page
// that saves at every pause must not pay for), then the first notebook of the list is
// selected, which does nothing when it is already current and open.
class FirstNotebook {
public:
    // Failures of the service reach the caller as DatabaseError.
    static DatabaseService &use(DatabaseService &db = DatabaseService::instance());
};

} // namespace quillon
