#include "core/notebook/first_notebook.h"

namespace quillon {

DatabaseService &FirstNotebook::use(DatabaseService &db)
{
    if (db.notebookFolder().isEmpty())
        db.initialize();
    const QList<Notebook> notebooks = db.getNotebooks();
    if (!notebooks.isEmpty())
        db.selectNotebook(notebooks.first());
    return db;
}

} // namespace quillon
