#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tasks/framework/statement_facts.h"

// Shortcuts for a reader that needs one fact of one statement; each is a field of
// ParseStatement's result (statement_facts.h), which a reader of several facts keeps instead.

namespace mendrake {

// The table-level lock that PostgreSQL takes for a statement on the table it works on, named as
// the server's documentation names the modes ("Explicit Locking", "Table-Level Locks"), e.g.
// "ACCESS EXCLUSIVE" for VACUUM FULL, CLUSTER or TRUNCATE. A non-concurrent REINDEX takes two
// levels, "SHARE on the table, ACCESS EXCLUSIVE on its indexes". Empty when the statement is not
// one whose lock is known here (roles, grants, settings, several statements in one text): the
// first statement of the text alone is read.
std::string_view StatementLockLevel(std::string_view sql);

// Whether the server refuses the statement inside a transaction block ("cannot run inside a
// transaction block"): VACUUM, REINDEX DATABASE/SYSTEM, the CONCURRENTLY forms of CREATE INDEX,
// DROP INDEX and REINDEX, CLUSTER without a table, CREATE/DROP DATABASE and TABLESPACE, ALTER
// SYSTEM. Such a statement ends a trial run, which runs in one transaction, with that error.
bool RefusedInsideTransaction(std::string_view sql);

// VACUUM in any form and REINDEX: maintenance that changes no row. A trial of a task that changes
// rows runs its row changes and leaves these out ("not run in a trial"): they could only end the
// trial's transaction with the server's error, and a rollback would undo their work anyway.
bool MaintenanceStatement(std::string_view sql);
bool MaintenanceStatement(const ParsedStatement& statement);

// DELETE, UPDATE, INSERT, MERGE or TRUNCATE: the statement changes rows.
bool ChangesRows(std::string_view sql);
bool ChangesRows(const ParsedStatement& statement);

// The words (in upper case) and parentheses of the first statement of the text; quoted texts,
// quoted names and comments give no words, only a placeholder ("\""), so that nothing inside them
// reads as a keyword.
std::vector<std::string> StatementWords(std::string_view sql);

// The statements of a script that is sent as one command text, in order: split at the
// semicolons outside quotes and comments, without comments, surrounding blanks and the
// semicolon; empty statements are left out.
std::vector<std::string> ScriptStatements(std::string_view script);

}  // namespace mendrake
