#include "db/db_data_set.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <typeinfo>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/field_cache.h"
#include "db/pg_types.h"
#include "platform/type_name.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

template <class Int>
bool ParseWhole(std::string_view text, Int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string> SplitKeys(std::string_view keys) {
    std::vector<std::string> out;
    while (!keys.empty()) {
        std::size_t end = keys.find(';');
        std::string_view key = keys.substr(0, end);
        while (!key.empty() && key.front() == ' ')
            key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        if (!key.empty())
            out.emplace_back(key);
        if (end == std::string_view::npos)
            break;
        keys.remove_prefix(end + 1);
    }
    return out;
}

// The page sizes of on-demand reading: a short result costs one small FETCH; a long one grows
// to pages of up to 8 MiB of row data.
constexpr PgCursorPaging kOnDemandPaging{200, 65536, 8u << 20};

bool Editing(DataSetState state) {
    return state == DataSetState::dsEdit || state == DataSetState::dsInsert;
}

}  // namespace

// Where posted rows go: the table and, for every field, its column there ("" for none).
struct DbDataSet::WriteTarget {
    std::string table;
    std::vector<std::string> columns;
    std::vector<int> keyFields;
};

// ---- DbBlobWriteStream ----

DbBlobWriteStream::DbBlobWriteStream(DbDataSet& owner, DbField& field)
    : std::ostream(&buffer_), owner_(&owner), field_(&field) {
    owner.writeStreams_.push_back(this);
}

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

void DbBlobWriteStream::Finish() {
    flush();
    if (owner_ == nullptr || !Editing(owner_->State())) {
        throw DbDevError(
            "DEV: the bytes of a blob stream were written after its row was posted or "
            "cancelled; they are not stored");
    }
    std::string bytes(buffer_.view());
    if (field_->DataType() == pg_type::kBytea) {
        field_->SetValue(DbValue(DbBytes{std::move(bytes)}));
    } else {
        field_->SetValue(DbValue(std::move(bytes)));
    }
}

void DbBlobWriteStream::CutOff() noexcept {
    if (owner_ != nullptr) {
        auto& streams = owner_->writeStreams_;
        streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    }
    owner_ = nullptr;
    field_ = nullptr;
    setstate(std::ios_base::badbit);
}

// ---- DbField ----

bool DbField::IsNull() const {
    bool isNull = false;
    owner_->RawText(index_, isNull);
    return isNull;
}

DbValue DbField::Value() const {
    return owner_->CellValue(index_);
}

std::string DbField::AsString() const {
    if (const DbValue* v = owner_->OverlayCell(index_)) {
        if (v->IsEmpty())
            return "";
        return v->Kind() == DbValueKind::Bytes ? v->AsBytes().data : v->ToText();
    }
    bool isNull = false;
    std::string_view text = owner_->RawText(index_, isNull);
    if (isNull)
        return "";
    if (type_ == pg_type::kBool)
        return text == "t" ? "True" : "False";
    if (type_ == pg_type::kBytea)
        return Value().AsBytes().data;
    return std::string(text);
}

std::int32_t DbField::AsInteger() const {
    if (!owner_->OverlayCell(index_)) {
        bool isNull = false;
        std::string_view text = owner_->RawText(index_, isNull);
        std::int32_t out = 0;
        if (isNull || ParseWhole(text, out))
            return out;
    }
    DbValue v = Value();
    return v.IsEmpty() ? 0 : v.AsInt();
}

std::int64_t DbField::AsLargeInt() const {
    if (!owner_->OverlayCell(index_)) {
        bool isNull = false;
        std::string_view text = owner_->RawText(index_, isNull);
        std::int64_t out = 0;
        if (isNull || ParseWhole(text, out))
            return out;
    }
    DbValue v = Value();
    return v.IsEmpty() ? 0 : v.AsInt64();
}

bool DbField::AsBoolean() const {
    DbValue v = Value();
    return v.IsEmpty() ? false : v.AsBool();
}

double DbField::AsFloat() const {
    DbValue v = Value();
    return v.IsEmpty() ? 0.0 : v.AsDouble();
}

DbBytes DbField::AsBytes() const {
    DbValue v = Value();
    return v.IsEmpty() ? DbBytes{} : v.AsBytes();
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

// ---- DbDataSet ----

DbDataSet::DbDataSet(TDB_Engine_Session_Base& session) : session_(session) {}

DbDataSet::~DbDataSet() {
    try {
        Close();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Closing a result set");
    }
    Release();
    CutOffBlobStreams();
}

void DbDataSet::SetOptimalSettingForInitialLoad(std::string_view keyId) {
    CheckInactive("SetOptimalSettingForInitialLoad");
    keyFields_ = SplitKeys(keyId);
    mode_ = FetchMode::All;
}

void DbDataSet::SetFetchMode(FetchMode mode, int rowsPerFetch) {
    CheckInactive("Changing how rows are fetched");
    if (rowsPerFetch < 1)
        throw DbDevError("A row set size must be at least 1");
    mode_ = mode;
    rowsPerFetch_ = rowsPerFetch;
}

void DbDataSet::CheckInactive(std::string_view what) const {
    if (Active())
        throw DbDevError(std::string(what) + " needs a closed result set");
}

void DbDataSet::CheckBrowse(std::string_view what) const {
    if (!Active())
        throw DbDevError(std::string(what) + ": the result set is not open");
}

void DbDataSet::CheckSession() const {
    if (sessionGone_) {
        throw DbDevError(
            "DEV: the session of this result set was destroyed while the result set was open");
    }
}

// A lost connection leaves the session at once, so the next statement finds a working one.
template <class F>
auto DbDataSet::OnHeldConnection(F&& work) {
    try {
        return work(session_.HeldConnection());
    } catch (const DbConnectionLostError&) {
        session_.DropLostConnection();
        throw;
    }
}

void DbDataSet::Open() {
    if (Active())
        return;
    CheckSession();
    session_.SessionChecker("Open");
    session_.ConnectionObjects().AcquireConnectionFor(this, [this] { SessionGone(); });
    holding_ = true;
    try {
        RunSelect();
        LoadFields(result_);
        state_ = DataSetState::dsBrowse;
        row_ = 0;
        bof_ = true;
        eof_ = TotalRows() == 0;
        if (!dontUseFieldCache_)
            fieldCache_ = TDataSetFieldsCache::GetDataSetFieldsCache(*this);
    } catch (...) {
        Release();
        throw;
    }
}

// The reader's own transaction only read: it ends, and its connection goes back.
void DbDataSet::EndReader() noexcept {
    if (!reader_)
        return;
    cursor_.reset();
    try {
        if (reader_->Connection().IsAlive())
            reader_->Connection().Exec("COMMIT");
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Ending the transaction of a reader");
        reader_->Discard();
    }
    reader_.reset();
}

void DbDataSet::RunSelect() {
    cursor_.reset();
    EndReader();
    result_ = PgResult();
    pageStart_ = 0;
    pagesPassed_ = false;
    serverCount_.reset();
    appendedSinceCount_ = 0;
    OnHeldConnection([&](PgConnection& conn) {
        std::vector<DbValue> params = SelectParams();
        if (mode_ == FetchMode::All) {
            result_ = conn.Exec(SelectSql(), params);
            return 0;
        }
        PgConnection* source = &conn;
        if (mode_ == FetchMode::Streamed && conn.TransactionState() == PgTransactionState::Idle) {
            reader_ = session_.Config().Definition().Acquire();
            source = &reader_->Connection();
            source->Exec("BEGIN");
        }
        PgCursorPaging paging = mode_ == FetchMode::Streamed
                                    ? PgCursorPaging{rowsPerFetch_, rowsPerFetch_, 0}
                                    : kOnDemandPaging;
        cursor_.emplace(source->OpenCursor(SelectSql(), params, {}, paging));
        result_ = cursor_->FetchNext();
        if (cursor_->AtEnd()) {
            cursor_.reset();
            EndReader();
        }
        return 0;
    });
}

// On demand, back to the first row after its page has gone: the query runs again.
void DbDataSet::Reopen() {
    session_.SessionChecker("Reopen");
    changedRows_.clear();
    appended_.clear();
    RunSelect();
    row_ = 0;
}

void DbDataSet::MoveToFirst() {
    if (pagesPassed_)
        Reopen();
    row_ = 0;
    bof_ = true;
    eof_ = TotalRows() == 0;
}

// Back to a position seen before (on demand: possibly through a new run of the query).
void DbDataSet::MoveTo(std::int64_t position, bool eof) {
    if (position < pageStart_ || (position > Position() && mode_ != FetchMode::All)) {
        MoveToFirst();
        while (Position() < position && !eof_)
            Next();
    } else {
        row_ = static_cast<int>(position - pageStart_);
    }
    bof_ = Position() == 0;
    eof_ = eof || TotalRows() == 0;
}

void DbDataSet::SessionGone() noexcept {
    // The session frees the connection next: the cursor goes with it, unclosed.
    holding_ = false;
    sessionGone_ = true;
    try {
        if (cursor_)
            cursor_->Close();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Closing the cursor of a result set whose session goes");
    }
    Release();
    CutOffBlobStreams();
}

void DbDataSet::LoadFields(const PgResult& result) {
    fields_.clear();
    columnTables_.clear();
    columnTableColumns_.clear();
    for (int c = 0; c < result.ColumnCount(); ++c) {
        fields_.push_back(std::make_unique<DbField>(*this, c, std::string(result.ColumnName(c)),
                                                    result.ColumnType(c)));
        columnTables_.push_back(result.ColumnTable(c));
        columnTableColumns_.push_back(result.ColumnTableColumn(c));
    }
}

void DbDataSet::Close() {
    if (!Active())
        return;
    session_.SessionChecker("Close");
    CutOffBlobStreams();
    // The cache and the switch that turned it off apply to one open only.
    fieldCache_.reset();
    dontUseFieldCache_ = false;
    // The cursor is closed while the hold still keeps its connection: once released, a pooled
    // connection may already serve another session.
    std::optional<PgCursor> cursor = std::move(cursor_);
    cursor_.reset();
    if (cursor) {
        try {
            cursor->Close();
        } catch (const DbConnectionLostError&) {
            session_.DropLostConnection();
        }
        cursor.reset();
    }
    EndReader();
    Release();
    AfterClose();
}

void DbDataSet::Release() noexcept {
    cursor_.reset();
    EndReader();
    result_ = PgResult();
    fields_.clear();
    fieldCache_.reset();
    changedRows_.clear();
    appended_.clear();
    editBuffer_.clear();
    modified_.clear();
    target_.reset();
    state_ = DataSetState::dsInactive;
    eof_ = bof_ = true;
    if (std::exchange(holding_, false)) {
        try {
            session_.ConnectionObjects().ReleaseConnectionFor(this);
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Releasing the connection of a result set");
        }
    }
}

int DbDataSet::TotalRows() const {
    return result_.RowCount() + static_cast<int>(appended_.size());
}

int DbDataSet::RecordCount() const {
    if (!Active())
        return 0;
    if (mode_ != FetchMode::OnDemand || (!cursor_ && !pagesPassed_))
        return TotalRows();  // every row is in memory (or only a page is asked for)
    if (!serverCount_) {
        auto* self = const_cast<DbDataSet*>(this);
        self->session_.SessionChecker("RecordCount");
        serverCount_ = self->OnHeldConnection([&](PgConnection& conn) {
            return conn
                .Exec("SELECT count(*) FROM (" + SelectSql() + "\n) AS mendrake_count",
                      SelectParams())
                .Value(0, 0)
                .AsInt64();
        });
        self->appendedSinceCount_ = 0;
    }
    return static_cast<int>(*serverCount_ + appendedSinceCount_);
}

void DbDataSet::First() {
    CheckBrowse("First");
    if (state_ != DataSetState::dsBrowse)
        Post();
    if (mode_ == FetchMode::Streamed) {
        if (bof_)
            return;
        throw DbDevError("A unidirectional result set cannot go back to its first row");
    }
    MoveToFirst();
}

void DbDataSet::Next() {
    CheckBrowse("Next");
    if (state_ != DataSetState::dsBrowse)
        Post();
    if (eof_)
        return;
    bool paged = mode_ != FetchMode::All;
    if (row_ + 1 < TotalRows() && !(paged && row_ >= result_.RowCount())) {
        ++row_;
        bof_ = false;
        return;
    }
    if (paged && FetchBatch()) {
        bof_ = false;
        return;
    }
    eof_ = true;
}

bool DbDataSet::FetchBatch() {
    if (!cursor_)
        return false;
    session_.SessionChecker("Fetch");
    PgResult batch = OnHeldConnection([&](PgConnection&) { return cursor_->FetchNext(); });
    if (cursor_->AtEnd()) {
        std::optional<PgCursor> done = std::move(cursor_);
        cursor_.reset();
        OnHeldConnection([&](PgConnection&) {
            done->Close();
            return 0;
        });
        done.reset();
        EndReader();
    }
    if (batch.RowCount() == 0)
        return false;
    pageStart_ += result_.RowCount();
    pagesPassed_ = true;
    result_ = std::move(batch);  // the passed rows go
    changedRows_.clear();
    appended_.clear();
    row_ = 0;
    return true;
}

DbField& DbDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount()) {
        throw DbDevError("Field index " + std::to_string(index) + " out of range");
    }
    return *fields_[static_cast<std::size_t>(index)];
}

DbField* DbDataSet::FindField(std::string_view name) {
    if (fieldCache_)
        return fieldCache_->FindField(name);
    std::string lower = LowerFieldName(name);
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
        if (LowerFieldName((*it)->FieldName()) == lower)
            return it->get();
    }
    return nullptr;
}

DbField& DbDataSet::FieldByName(std::string_view name) {
    DbField* field = FindField(name);
    if (field == nullptr)
        throw DbError("Field '" + std::string(name) + "' not found");
    return *field;
}

const DbValue* DbDataSet::OverlayCell(int column) const {
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) {
        return &editBuffer_[static_cast<std::size_t>(column)];
    }
    if (TotalRows() == 0)
        return nullptr;  // no row at all
    int resultRows = result_.RowCount();
    if (row_ >= resultRows) {
        return &appended_[static_cast<std::size_t>(row_ - resultRows)]
                         [static_cast<std::size_t>(column)];
    }
    if (!changedRows_.empty()) {
        auto it = changedRows_.find(row_);
        if (it != changedRows_.end())
            return &it->second[static_cast<std::size_t>(column)];
    }
    return nullptr;
}

std::string_view DbDataSet::RawText(int column, bool& isNull) const {
    if (!Active())
        throw DbDevError("Reading a field of a closed result set");
    if (const DbValue* v = OverlayCell(column)) {
        isNull = v->IsEmpty();
        return {};
    }
    if (TotalRows() == 0) {
        isNull = true;  // an empty result: every field reads as NULL
        return {};
    }
    isNull = result_.IsNull(row_, column);
    return result_.Text(row_, column);
}

DbValue DbDataSet::CellValue(int column) const {
    if (!Active())
        throw DbDevError("Reading a field of a closed result set");
    if (const DbValue* v = OverlayCell(column))
        return v->IsUnassigned() ? DbValue::Null() : *v;
    if (TotalRows() == 0)
        return DbValue::Null();
    return result_.Value(row_, column);
}

void DbDataSet::SetCell(int column, DbValue value) {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) {
        throw DbDevError("Dataset not in edit or insert mode");
    }
    editBuffer_[static_cast<std::size_t>(column)] = std::move(value);
    modified_[static_cast<std::size_t>(column)] = true;
}

bool DbDataSet::Locate(std::string_view fieldName, const DbValue& value) {
    CheckBrowse("Locate");
    if (state_ != DataSetState::dsBrowse)
        Post();
    DbField& field = FieldByName(fieldName);
    auto matches = [&] {
        if (value.IsNull())
            return field.IsNull();
        return !field.IsNull() && field.AsString() == value.ToText();
    };
    if (mode_ == FetchMode::Streamed) {
        for (; !eof_; Next()) {
            if (matches())
                return true;
        }
        return false;
    }
    std::int64_t saved = Position();
    bool savedEof = eof_;
    if (TotalRows() == 0 && !pagesPassed_)
        return false;
    MoveToFirst();
    for (; !eof_; Next()) {
        if (matches())
            return true;
    }
    MoveTo(saved, savedEof);
    return false;
}

void DbDataSet::Edit() {
    CheckBrowse("Edit");
    if (state_ != DataSetState::dsBrowse)
        return;
    if (TotalRows() == 0)
        throw DbDevError("Edit: the result set has no row");
    session_.SessionChecker("Edit");
    editBuffer_.clear();
    for (int c = 0; c < FieldCount(); ++c)
        editBuffer_.push_back(CellValue(c));
    modified_.assign(fields_.size(), false);
    state_ = DataSetState::dsEdit;
}

void DbDataSet::Append() {
    CheckBrowse("Append");
    if (state_ != DataSetState::dsBrowse)
        Post();
    session_.SessionChecker("Append");
    editBuffer_.assign(fields_.size(), DbValue::Null());
    modified_.assign(fields_.size(), false);
    state_ = DataSetState::dsInsert;
}

void DbDataSet::Cancel() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    CutOffBlobStreams();  // their bytes belong to the edit that is dropped
    editBuffer_.clear();
    modified_.clear();
    state_ = DataSetState::dsBrowse;
}

const DbDataSet::WriteTarget& DbDataSet::Target() {
    if (target_)
        return *target_;
    PgConnection& conn = session_.HeldConnection();
    std::vector<int> keyFields;
    for (const auto& key : keyFields_)
        keyFields.push_back(FieldByName(key).Index());
    PgOid oid = 0;
    for (int k : keyFields) {
        PgOid keyTable = columnTables_[static_cast<std::size_t>(k)];
        if (keyTable == 0 || (oid != 0 && keyTable != oid)) {
            throw DbDevError("Key field '" + fields_[static_cast<std::size_t>(k)]->FieldName() +
                             "' is not a column of the table the rows are written back to");
        }
        oid = keyTable;
    }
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

std::string DbDataSet::ReturningList(const WriteTarget& target) const {
    std::string list;
    for (std::size_t c = 0; c < fields_.size(); ++c) {
        if (c > 0)
            list += ", ";
        list += target.columns[c].empty() ? "NULL" : target.columns[c];
    }
    return list;
}

void DbDataSet::StoreReturnedRow(const PgResult& result) {
    std::vector<DbValue> row;
    row.reserve(fields_.size());
    for (int c = 0; c < FieldCount(); ++c) {
        bool written = !target_->columns[static_cast<std::size_t>(c)].empty();
        row.push_back(written ? result.Value(0, c) : editBuffer_[static_cast<std::size_t>(c)]);
    }
    if (state_ == DataSetState::dsInsert) {
        ++appendedSinceCount_;
        appended_.push_back(std::move(row));
        row_ = result_.RowCount() + static_cast<int>(appended_.size()) - 1;
        eof_ = bof_ = false;
    } else if (row_ >= result_.RowCount()) {
        appended_[static_cast<std::size_t>(row_ - result_.RowCount())] = std::move(row);
    } else {
        changedRows_[row_] = std::move(row);
    }
}

void DbDataSet::Post() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert) {
        throw DbDevError("Dataset not in edit or insert mode");
    }
    session_.SessionChecker("Post");
    FinishBlobStreams();
    bool inserting = state_ == DataSetState::dsInsert;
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
                if (keyValue.IsEmpty()) {
                    where += column + " IS NULL";
                } else {
                    params.push_back(std::move(keyValue));
                    where += column + " = :p" + std::to_string(params.size());
                }
            }
            sql = "UPDATE " + target.table + " SET " + assigned + " WHERE " + where;
        }
        sql += " RETURNING " + ReturningList(target);

        // The write and its row count check form one unit: a key that matches several rows
        // (or none) changes nothing.
        PgConnection& conn = session_.HeldConnection();
        bool ownTransaction = conn.TransactionState() == PgTransactionState::Idle;
        conn.Exec(ownTransaction ? "BEGIN" : "SAVEPOINT mendrake_post");
        try {
            PgResult written = conn.Exec(sql, params);
            if (written.RowCount() != 1) {
                throw DbError("Posting the row to " + target.table + " would change " +
                              std::to_string(written.RowCount()) + " rows instead of 1");
            }
            conn.Exec(ownTransaction ? "COMMIT" : "RELEASE SAVEPOINT mendrake_post");
            StoreReturnedRow(written);
        } catch (const DbConnectionLostError&) {
            throw;
        } catch (...) {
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
        throw;
    }
    CutOffBlobStreams();
    editBuffer_.clear();
    modified_.clear();
    state_ = DataSetState::dsBrowse;
}

std::string DbDataSet::BlobBytes(DbField& field) const {
    int column = field.Index();
    if (const DbValue* v = OverlayCell(column)) {
        if (v->IsEmpty())
            return {};
        return v->Kind() == DbValueKind::Bytes ? v->AsBytes().data : v->ToText();
    }
    bool isNull = false;
    std::string_view text = RawText(column, isNull);
    if (isNull)
        return {};
    if (field.DataType() != pg_type::kBytea)
        return std::string(text);
    return DecodeByteaText(text);
}

std::unique_ptr<std::istream> DbDataSet::CreateBlobReadStream(DbField& field) {
    CheckBrowse("CreateBlobStream");
    // The decoded value moves into the stream: one copy of it, not three.
    return std::make_unique<std::istringstream>(BlobBytes(field));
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
    for (DbBlobWriteStream* stream : std::vector<DbBlobWriteStream*>(writeStreams_))
        stream->Finish();
}

void DbDataSet::CutOffBlobStreams() noexcept {
    while (!writeStreams_.empty())
        writeStreams_.back()->CutOff();
}

}  // namespace mendrake
