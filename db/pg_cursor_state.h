#pragma once

// The state of a server-side cursor, shared by the cursor (db/pg_cursor.cpp) and the connection
// that collects the page of its FETCH in flight (db/pg_connection.cpp).

#include <libpq-fe.h>

#include <algorithm>
#include <exception>
#include <string>

#include "db/pg_connection.h"

namespace mendrake {

// The cursor's own state, on the heap so that the connection can point at it while a FETCH is in
// flight however often the PgCursor object is moved.
struct PgCursor::State {
    PgConnection* connection = nullptr;
    std::string name;
    PgCursorPaging paging;
    int nextRows = 0;      // rows the next FETCH asks for
    int inFlightRows = 0;  // rows the FETCH in flight asked for
    bool open = true;
    bool atEnd = false;
    bool inFlight = false;
    PGresult* arrived = nullptr;            // the in-flight page, collected before another command
    std::string arrivedError;               // libpq's message when the collection itself failed
    std::exception_ptr arrivedLockTimeout;  // the in-flight page was stopped for a lock timeout

    ~State() {
        if (arrived != nullptr)
            PQclear(arrived);
    }

    // Grows the page while pages stay under the byte budget: the next FETCH may ask for four
    // times the rows, but no more than the budget holds at the size of the rows just seen.
    void Adapt(const PgResult& page) {
        if (paging.maxRows <= paging.firstRows || page.RowCount() == 0 || paging.maxPageBytes == 0)
            return;
        std::size_t bytes = 0;
        for (int r = 0; r < page.RowCount(); ++r) {
            for (int c = 0; c < page.ColumnCount(); ++c)
                bytes += page.Text(r, c).size() + 8;
        }
        std::size_t perRow = std::max<std::size_t>(1, bytes / std::size_t(page.RowCount()));
        std::size_t fit = std::max<std::size_t>(1, paging.maxPageBytes / perRow);
        std::size_t grown = std::min<std::size_t>(std::size_t(nextRows) * 4, fit);
        nextRows = int(std::clamp<std::size_t>(grown, 1, std::size_t(paging.maxRows)));
    }
};

}  // namespace mendrake
