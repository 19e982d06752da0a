// The write-back path of result sets: editing and appending rows, posting them to their table
// with bound parameters, and the blob write streams. Reading is in db_data_set.cpp.
#include "db/db_data_set.h"

#include <algorithm>
#include <typeinfo>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/pg_types.h"
#include "platform/type_name.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// Blob writers and the row share this test: a value may be changed in both states, since Insert
// fills the same editBuffer_ that Edit does.
bool Editing(DataSetState state) {
    return state == DataSetState::Edit || state == DataSetState::Insert;
}

}  // namespace

// ---- DbBlobWriteStream ----

DbBlobWriteStream::DbBlobWriteStream(DbDataSet& owner, DbField& field)
    : std::ostream(&buffer_), owner_(&owner), field_(&field) {
    // Registration by raw pointer lets Post and Cancel reach open streams the caller owns. CutOff
    // takes the pointer out again, so the list never keeps a destroyed stream.
    owner.writeStreams_.push_back(this);
}

// An owner_ that is still set means neither Post nor Cancel has cut the stream off. Finish may
// raise, and an exception must not leave a destructor, so it is logged and CutOff still runs.
DbBlobWriteStream::~DbBlobWriteStream() {
    if (owner_ != nullptr) {
        try {
            Finish();  // still attached: the row is still being edited
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Blob stream");
        }
        CutOff();
    }
}

// The buffer is not emptied, so a second call stores the whole content again, not just what was
// added. Writing "ab", finishing, writing "c" and posting therefore gives "abc".
void DbBlobWriteStream::Finish() {
    flush();
    if (owner_ == nullptr || !Editing(owner_->State())) {
        throw DbDevError(
            "DEV: the bytes of a blob stream were written after its row was posted or "
            "cancelled; they are not stored");
    }
    std::string bytes(buffer_.view());
    // The column type picks the kind of value: bytes for bytea, text for the rest, so bytea
    // content is never bound as text.
    if (field_->DataType() == pg_type::kBytea) {
        field_->SetValue(DbValue(DbBytes{std::move(bytes)}));
    } else {
        field_->SetValue(DbValue(std::move(bytes)));
    }
}

// Removing the stream from the owner's list is also what lets the loop in CutOffBlobStreams end.
// Clearing owner_ tells the destructor there is nothing left to apply.
void DbBlobWriteStream::CutOff() noexcept {
    if (owner_ != nullptr) {
        auto& streams = owner_->writeStreams_;
        streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    }
    owner_ = nullptr;
    field_ = nullptr;
    setstate(std::ios_base::badbit);
}

void DbField::SetAsString(std::string_view text) {
    // Bound as bytes: as text the server would read "\\x41" as one byte in hex notation.
    if (type_ == pg_type::kBytea) {
        owner_->SetCell(index_, DbValue(DbBytes{std::string(text)}));
        return;
    }
    owner_->SetCell(index_, DbValue(text));
}

void DbField::SetValue(DbValue value) {
    owner_->SetCell(index_, std::move(value));
}

void DbDataSet::SetCell(int column, DbValue value) {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw DbDevError("Dataset not in edit or insert mode");
    }
    // Only the buffer changes here; the row as read stays available elsewhere, and Post needs it
    // to find the old key. Setting the flag counts as a change even when the new value equals the
    // old one.
    editBuffer_[static_cast<std::size_t>(column)] = std::move(value);
    modified_[static_cast<std::size_t>(column)] = true;
}

// Calling it again during an edit or insert returns without touching the values already set.
// state_ changes last, so an error while reading a cell leaves the set in Browse.
void DbDataSet::Edit() {
    CheckBrowse("Edit");
    if (state_ != DataSetState::Browse)
        return;
    if (TotalRows() == 0)
        throw DbDevError("Edit: the result set has no row");
    session_.SessionChecker("Edit");
    editBuffer_.clear();
    for (int c = 0; c < FieldCount(); ++c)
        editBuffer_.push_back(CellValue(c));
    modified_.assign(fields_.size(), false);
    state_ = DataSetState::Edit;
}

// A pending edit or insert is posted first; if that raises, no new row is begun and the pending
// one stays open. Columns left unset are omitted from the INSERT, so the server's defaults apply
// to them rather than NULL. The current row does not move until Post has succeeded.
void DbDataSet::Append() {
    CheckBrowse("Append");
    if (state_ != DataSetState::Browse)
        Post();
    session_.SessionChecker("Append");
    editBuffer_.assign(fields_.size(), DbValue::Null());
    modified_.assign(fields_.size(), false);
    state_ = DataSetState::Insert;
}

void DbDataSet::Cancel() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        return;
    CutOffBlobStreams();  // their bytes belong to the edit that is dropped
    editBuffer_.clear();
    modified_.clear();
    state_ = DataSetState::Browse;
}

// Works out once which table and columns posts go to, then keeps the answer in target_. It is
// stored only at the very end, so a failed attempt leaves nothing half built and the next post
// tries again.
const DbDataSet::WriteTarget& DbDataSet::Target() {
    if (target_)
        return *target_;
    PgConnection& conn = session_.HeldConnection();
    std::vector<int> keyFields;
    for (const auto& key : keyFields_)
        keyFields.push_back(FieldByName(key).Index());
    PgOid oid = 0;
    // Named keys decide the table, and all of them must come from the same one. With keys from
    // tables 100 and 200 the second fails the comparison, because a WHERE clause on one table
    // could not use both.
    for (int k : keyFields) {
        PgOid keyTable = columnTables_[static_cast<std::size_t>(k)];
        if (keyTable == 0 || (oid != 0 && keyTable != oid)) {
            throw DbDevError("Key field '" + fields_[static_cast<std::size_t>(k)]->FieldName() +
                             "' is not a column of the table the rows are written back to");
        }
        oid = keyTable;
    }
    // Without named keys the first column that has a table decides. In a join, columns of the
    // other tables then get an empty name and cannot be posted.
    for (std::size_t c = 0; c < columnTables_.size() && oid == 0; ++c)
        oid = columnTables_[c];
    if (oid == 0 && !DefaultWriteTable().empty()) {
        oid = static_cast<PgOid>(
            conn.Exec("SELECT :t::regclass::oid", std::vector<DbValue>{DefaultWriteTable()})
                .Value(0, 0)
                .AsInt64());
    }
    if (oid == 0) {
        throw DbDevError(
            "The rows of this result set come from no table and cannot be written back");
    }
    std::vector<DbValue> tableOid{DbValue(std::to_string(oid))};
    auto target = std::make_unique<WriteTarget>();
    // Names are quoted by the server, here and for the columns below, because Post joins them into
    // SQL text: a table Order in schema public arrives as public."Order".
    target->table =
        std::string(conn.Exec("SELECT format('%I.%I', n.nspname, c.relname) FROM pg_class c "
                              "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = :oid",
                              tableOid)
                        .Text(0, 0));
    PgResult attributes = conn.Exec(
        "SELECT attnum, quote_ident(attname) FROM pg_attribute "
        "WHERE attrelid = :oid AND attnum > 0 AND NOT attisdropped",
        tableOid);
    std::unordered_map<int, std::string> names;
    for (int r = 0; r < attributes.RowCount(); ++r) {
        names[attributes.Value(r, 0).AsInt()] = std::string(attributes.Text(r, 1));
    }
    target->columns.resize(fields_.size());
    for (std::size_t c = 0; c < fields_.size(); ++c) {
        if (columnTables_[c] == oid)
            target->columns[c] = names[columnTableColumns_[c]];
    }
    if (keyFields.empty()) {
        // No key named: the table's primary key, when the result carries all of its columns.
        PgResult primary = conn.Exec(
            "SELECT unnest(conkey) FROM pg_constraint WHERE conrelid = :oid AND contype = 'p'",
            tableOid);
        // The key must be complete. If it is (a, b) and the result carries only a, the list is
        // emptied, since a alone could match several rows. An empty list still allows inserts;
        // only an update raises.
        for (int r = 0; r < primary.RowCount(); ++r) {
            int attnum = primary.Value(r, 0).AsInt();
            int found = -1;
            for (std::size_t c = 0; c < fields_.size(); ++c) {
                if (columnTables_[c] == oid && columnTableColumns_[c] == attnum)
                    found = int(c);
            }
            if (found < 0) {
                keyFields.clear();
                break;
            }
            keyFields.push_back(found);
        }
    }
    target->keyFields = std::move(keyFields);
    target_ = std::move(target);
    return *target_;
}

// Yields one entry for each field, so column c of the returned row is field c. For an id, a
// computed column and a name it gives "id, NULL, name".
std::string DbDataSet::ReturningList(const WriteTarget& target) const {
    std::string list;
    for (std::size_t c = 0; c < fields_.size(); ++c) {
        if (c > 0)
            list += ", ";
        list += target.columns[c].empty() ? "NULL" : target.columns[c];
    }
    return list;
}

// Needs target_ set, which Post ensures. Fields without a table column come back as the NULL
// placeholder, so their value is taken from the edit buffer instead.
void DbDataSet::StoreReturnedRow(const PgResult& result) {
    std::vector<DbValue> row;
    row.reserve(fields_.size());
    for (int c = 0; c < FieldCount(); ++c) {
        bool written = !target_->columns[static_cast<std::size_t>(c)].empty();
        row.push_back(written ? result.Value(0, c) : editBuffer_[static_cast<std::size_t>(c)]);
    }
    if (state_ == DataSetState::Insert) {
        ++appendedSinceCount_;
        appended_.push_back(std::move(row));
        // Appended rows are numbered on from result_: with 50 rows there, the first append becomes
        // row 50 and the second row 51, which a later edit finds again as appended_[51 - 50].
        row_ = result_.RowCount() + static_cast<int>(appended_.size()) - 1;
        eof_ = bof_ = false;
    } else if (row_ >= result_.RowCount()) {
        appended_[static_cast<std::size_t>(row_ - result_.RowCount())] = std::move(row);
    } else {
        changedRows_[row_] = std::move(row);
    }
}

void DbDataSet::Post() {
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
        throw DbDevError("Dataset not in edit or insert mode");
    }
    session_.SessionChecker("Post");
    // Must come before the check for changes: finishing a stream is what marks its column as
    // modified, and an edit made only through a stream would otherwise be taken for no change.
    FinishBlobStreams();
    bool inserting = state_ == DataSetState::Insert;
    bool anyChange = false;
    for (bool m : modified_)
        anyChange = anyChange || m;
    if (!inserting && !anyChange) {
        Cancel();
        return;
    }
    try {
        const WriteTarget& target = Target();
        std::vector<DbValue> params;
        std::string sql;
        std::string assigned;
        std::string names;
        std::string values;
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            if (!modified_[c])
                continue;
            if (target.columns[c].empty()) {
                throw DbDevError("Field '" + fields_[c]->FieldName() + "' is not a column of " +
                                 target.table + " and cannot be written back");
            }
            params.push_back(editBuffer_[c]);
            // The marker's number is the value's place in params. Changing only the name of row 7
            // gives SET name = :p1 WHERE id = :p2, with the key pushed after the assigned values.
            std::string marker = ":p" + std::to_string(params.size());
            if (!assigned.empty()) {
                assigned += ", ";
                names += ", ";
                values += ", ";
            }
            assigned += target.columns[c] + " = " + marker;
            names += target.columns[c];
            values += marker;
        }
        if (inserting) {
            sql = "INSERT INTO " + target.table +
                  (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")");
        } else {
            if (target.keyFields.empty()) {
                throw DbDevError("No key identifies the rows of " + target.table +
                                 ": call SetOptimalSettingForInitialLoad with the key column(s)");
            }
            std::string where;
            for (int k : target.keyFields) {
                // Taken from the stored row and not from the edit buffer, so a key can itself be
                // edited: changing id 7 to 9 sets 9 where id = 7. A row posted earlier supplies
                // the key it was given then.
                DbValue keyValue = [&] {
                    // The key as read, before this edit changed anything.
                    const DbValue* overlay = nullptr;
                    if (row_ >= result_.RowCount()) {
                        overlay = &appended_[static_cast<std::size_t>(row_ - result_.RowCount())]
                                            [static_cast<std::size_t>(k)];
                    } else if (auto it = changedRows_.find(row_); it != changedRows_.end()) {
                        overlay = &it->second[static_cast<std::size_t>(k)];
                    }
                    return overlay ? *overlay : result_.Value(row_, k);
                }();
                if (!where.empty())
                    where += " AND ";
                const std::string& column = target.columns[static_cast<std::size_t>(k)];
                // In SQL a comparison with NULL is never true, so such a key needs its own test.
                // It adds no parameter, and the numbering of the others stays in step.
                if (keyValue.IsEmpty()) {
                    where += column + " IS NULL";
                } else {
                    params.push_back(std::move(keyValue));
                    where += column + " = :p" + std::to_string(params.size());
                }
            }
            sql = "UPDATE " + target.table + " SET " + assigned + " WHERE " + where;
        }
        // RETURNING serves twice: its row count shows how many rows were written, and its values
        // carry defaults and trigger results back.
        sql += " RETURNING " + ReturningList(target);

        // The write and its row count check form one unit: a key that matches several rows
        // (or none) changes nothing.
        PgConnection& conn = session_.HeldConnection();
        // Inside a caller's transaction only a savepoint is used, so a failed post can be undone
        // without losing the caller's earlier work, and a successful one is not committed early.
        bool ownTransaction = conn.TransactionState() == PgTransactionState::Idle;
        conn.Exec(ownTransaction ? "BEGIN" : "SAVEPOINT mendrake_post");
        try {
            PgResult written = conn.Exec(sql, params);
            if (written.RowCount() != 1) {
                throw DbError("Posting the row to " + target.table + " would change " +
                              std::to_string(written.RowCount()) + " rows instead of 1");
            }
            // The row in memory is replaced only after this succeeds. A deferred constraint, for
            // one, can still fail at COMMIT.
            conn.Exec(ownTransaction ? "COMMIT" : "RELEASE SAVEPOINT mendrake_post");
            StoreReturnedRow(written);
        } catch (const DbConnectionLostError&) {
            throw;
        } catch (...) {
            // A failure of the undo is only logged, so the throw below passes on the error that
            // made the post fail.
            if (conn.IsAlive()) {
                try {
                    conn.Exec(ownTransaction ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT mendrake_post");
                } catch (const std::exception& e) {
                    LogExceptionToFile(e, "Undoing a failed post");
                }
            }
            throw;
        }
    } catch (const std::exception& e) {
        if (dynamic_cast<const DbConnectionLostError*>(&e) != nullptr)
            session_.DropLostConnection();
        LogToFile("DB_Engine-Error." + ShortTypeName(typeid(e)) + ": " + e.what());
        // state_, the buffer and the flags are not reset on this path, unlike after a success.
        throw;
    }
    CutOffBlobStreams();
    editBuffer_.clear();
    modified_.clear();
    state_ = DataSetState::Browse;
}

std::unique_ptr<std::ostream> DbDataSet::CreateBlobWriteStream(DbField& field) {
    return CreateBlobWriter(field);
}

std::unique_ptr<DbBlobWriteStream> DbDataSet::CreateBlobWriter(DbField& field) {
    if (!Editing(state_))
        throw DbDevError("Dataset not in edit or insert mode");
    return std::unique_ptr<DbBlobWriteStream>(new DbBlobWriteStream(*this, field));
}

void DbDataSet::FinishBlobStreams() {
    // Walks a copy, so the loop does not depend on the list staying unchanged while streams are
    // finished.
    for (DbBlobWriteStream* stream : std::vector<DbBlobWriteStream*>(writeStreams_))
        stream->Finish();
}

void DbDataSet::CutOffBlobStreams() noexcept {
    while (!writeStreams_.empty())
        writeStreams_.back()->CutOff();
}

}  // namespace mendrake
