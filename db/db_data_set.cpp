/*
 * Runs a SELECT on the session's connection and walks its rows with one current row.
 * FetchMode::All reads everything at once; the other modes hold one page in result_ and replace it
 * through a server cursor. Open takes a hold on the session's connection, and Release, the common
 * end of Close, a failed Open, the destructor and a vanishing session, gives it up. A field read
 * goes to the server's text when the row is unchanged, and otherwise to an overlay: the edit
 * buffer, an appended row or a posted change.
 */
#include "db/db_data_set.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/field_cache.h"
#include "db/pg_types.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// Succeeds only when the whole text is one number that fits Int: "12" does, while "12.5", "12 "
// and an empty text do not. After a failure `out` may already hold the leading digits, so it must
// not be used.
template <class Int>
bool ParseWhole(std::string_view text, Int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits at semicolons, trims spaces and skips empty parts: " id ; ;name" gives "id" and "name".
// Spaces inside a name stay.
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

}  // namespace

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
    bool isNull = false;
    std::string_view text;
    if (!owner_->ServerCell(index_, text, isNull)) {
        // Not null here: ServerCell returns false only after OverlayCell has found a cell.
        const DbValue* v = owner_->OverlayCell(index_);
        if (v->IsEmpty())
            return "";
        return v->Kind() == DbValueKind::Bytes ? v->AsBytes().data : v->ToText();
    }
    if (isNull)
        return "";
    if (type_ == pg_type::kBool)
        return text == "t" ? "True" : "False";
    if (type_ == pg_type::kBytea)
        return DecodeByteaText(text);
    return std::string(text);
}

// The quick way parses the server's text directly. Text that is no 32-bit whole number, and
// overlay cells, go through Value and its conversion. NULL reads as 0, since `out` is still
// untouched.
std::int32_t DbField::AsInteger() const {
    bool isNull = false;
    std::string_view text;
    if (owner_->ServerCell(index_, text, isNull)) {
        std::int32_t out = 0;
        if (isNull || ParseWhole(text, out))
            return out;
    }
    DbValue v = Value();
    return v.IsEmpty() ? 0 : v.AsInt();
}

// Works like AsInteger with the wider range: "3000000000" fails the quick parse there and succeeds
// here.
std::int64_t DbField::AsLargeInt() const {
    bool isNull = false;
    std::string_view text;
    if (owner_->ServerCell(index_, text, isNull)) {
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

// ---- DbDataSet ----

DbDataSet::DbDataSet(TDB_Engine_Session_Base& session) : session_(session) {}

DbDataSet::~DbDataSet() {
    try {
        Close();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Closing a result set");
    }
    // Needed when Close threw before it got this far; after a complete Close it finds holding_
    // false and gives nothing back twice.
    Release();
    CutOffBlobStreams();
}

void DbDataSet::SetOptimalSettingForInitialLoad(std::string_view keyId) {
    CheckInactive("SetOptimalSettingForInitialLoad");
    keyFields_ = SplitKeys(keyId);
    mode_ = FetchMode::All;
}

// rowsPerFetch sets the page size for Streamed; RunSelect pages on-demand reading by
// kOnDemandPaging instead.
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

// Passes during an edit or insert too, which is why First, Next and Locate post the pending row
// themselves.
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
        // The failed work is not tried again; the caller still gets the error.
        session_.DropLostConnection();
        throw;
    }
}

void DbDataSet::Open() {
    if (Active())
        return;
    CheckSession();
    session_.SessionChecker("Open");
    // The callback tells this object when the session goes first. holding_ is set only after the
    // acquire has succeeded, because Release gives back whatever it marks.
    session_.ConnectionObjects().AcquireConnectionFor(this, [this] { SessionGone(); });
    holding_ = true;
    try {
        RunSelect();
        LoadFields(result_);
        state_ = DataSetState::Browse;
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

// The reader's own transaction only read: it ends, and its connection goes back to the session
// for the next reader.
void DbDataSet::EndReader() noexcept {
    if (!reader_)
        return;
    // The cursor belongs to the transaction that the COMMIT below ends, so it goes first.
    cursor_.reset();
    try {
        if (reader_->Connection().IsAlive())
            reader_->Connection().Exec("COMMIT");
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Ending the transaction of a reader");
        // After a failed COMMIT the state of the transaction is unknown, so the connection is
        // discarded and not handed to the next reader.
        reader_->Discard();
        reader_.reset();
        return;
    }
    if (sessionGone_)
        reader_.reset();
    else
        session_.GiveBackReaderConnection(std::move(reader_));
}

// Serves both Open and Reopen, so it first drops the old cursor, reader, page and count.
// Afterwards result_ holds all rows or the first page; setting row_, bof_ and eof_ is left to the
// caller.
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
        // A streamed read gets a connection of its own only while the session has no transaction
        // open. Inside one it stays on the held connection, since another connection would not see
        // the uncommitted changes.
        if (mode_ == FetchMode::Streamed && conn.TransactionState() == PgTransactionState::Idle) {
            reader_ = session_.TakeReaderConnection();
            source = &reader_->Connection();
            source->Exec("BEGIN");
        }
        PgCursorPaging paging = mode_ == FetchMode::Streamed
                                    ? PgCursorPaging{rowsPerFetch_, rowsPerFetch_, 0}
                                    : kOnDemandPaging;
        cursor_.emplace(source->OpenCursor(SelectSql(), params, {}, paging));
        result_ = cursor_->FetchNext();
        // The first page was the whole result: the reader goes back at once, and with no cursor
        // and pagesPassed_ false RecordCount can count the rows in memory.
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
    // Both belong to the page in memory, which the new run replaces. The fields are not loaded
    // again, so references to DbField objects stay valid.
    changedRows_.clear();
    appended_.clear();
    RunSelect();
    row_ = 0;
}

void DbDataSet::MoveToFirst() {
    // While no page has been passed, the first row is still in memory and no query is needed.
    if (pagesPassed_)
        Reopen();
    row_ = 0;
    bof_ = true;
    eof_ = TotalRows() == 0;
}

// Back to a position seen before (on demand: possibly through a new run of the query).
void DbDataSet::MoveTo(std::int64_t position, bool eof) {
    // Example: pageStart_ is 200 and the current position 250. Position 230 is in the page, so
    // row_ becomes 30; position 120 has gone, so the walk starts again at the first row. When
    // paged, a position ahead of the current one is also reached by walking from the start.
    if (position < pageStart_ || (position > Position() && mode_ != FetchMode::All)) {
        MoveToFirst();
        while (Position() < position && !eof_)
            Next();
    } else {
        row_ = static_cast<int>(position - pageStart_);
    }
    bof_ = Position() == 0;
    // The end is passed in separately because Next leaves row_ on the last row when it sets eof_;
    // the position alone cannot tell the two apart.
    eof_ = eof || TotalRows() == 0;
}

void DbDataSet::SessionGone() noexcept {
    // The session frees the connection next: the cursor goes with it, unclosed.
    holding_ = false;
    // Set before Release, so that EndReader drops the reader's connection and does not give it to
    // a session that is going away.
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

// Builds fields_ and the two column vectors in step, all indexed by result column. The old DbField
// objects are destroyed, so pointers kept from an earlier open are no longer valid.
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
    // An optional that was moved from still holds a value; the reset makes cursor_ test as empty.
    cursor_.reset();
    if (cursor) {
        try {
            cursor->Close();
        } catch (const DbConnectionLostError&) {
            // With the connection lost there is no cursor left to close on the server, so closing
            // goes on.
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
    state_ = DataSetState::Inactive;
    eof_ = bof_ = true;
    // exchange clears the flag before the call, so the hold is given back at most once, however
    // often Release runs.
    if (std::exchange(holding_, false)) {
        try {
            session_.ConnectionObjects().ReleaseConnectionFor(this);
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Releasing the connection of a result set");
        }
    }
}

// Counts the rows in memory, which in the paged modes is the current page plus appended rows, not
// the whole result.
int DbDataSet::TotalRows() const {
    return result_.RowCount() + static_cast<int>(appended_.size());
}

int DbDataSet::RecordCount() const {
    if (!Active())
        return 0;
    if (mode_ != FetchMode::OnDemand || (!cursor_ && !pagesPassed_))
        return TotalRows();  // every row is in memory (or only a page is asked for)
    // The count query runs once and is kept until RunSelect clears it. Rows appended later are
    // added on top: a serverCount_ of 5000 and an appendedSinceCount_ of 2 give 5002.
    if (!serverCount_) {
        auto* self = const_cast<DbDataSet*>(this);
        self->session_.SessionChecker("RecordCount");
        serverCount_ = self->OnHeldConnection([&](PgConnection& conn) {
            // The line break before the closing parenthesis keeps a trailing "--" comment in the
            // SELECT from swallowing it.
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
    if (state_ != DataSetState::Browse)
        Post();
    if (mode_ == FetchMode::Streamed) {
        // Still on the first row, so there is nothing to do; bof_ turns false with the first
        // successful Next.
        if (bof_)
            return;
        throw DbDevError("A unidirectional result set cannot go back to its first row");
    }
    MoveToFirst();
}

void DbDataSet::Next() {
    CheckBrowse("Next");
    if (state_ != DataSetState::Browse)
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
    // row_ stays on the last row, so its fields can still be read at the end.
    eof_ = true;
}

// Replaces the page with the next one and makes its first row current. After a first page of 200
// rows, pageStart_ goes from 0 to 200 and row_ back to 0. Returns false when no further row came;
// the old page then stays in place.
bool DbDataSet::FetchBatch() {
    if (!cursor_)
        return false;
    session_.SessionChecker("Fetch");
    PgResult batch = OnHeldConnection([&](PgConnection&) { return cursor_->FetchNext(); });
    if (cursor_->AtEnd()) {
        std::optional<PgCursor> done = std::move(cursor_);
        cursor_.reset();
        // Closing talks to the server too, so it runs where a lost connection is noticed and
        // dropped from the session.
        OnHeldConnection([&](PgConnection&) {
            done->Close();
            return 0;
        });
        done.reset();
        // The last page is already in `batch`, so a reader's connection can go back before the
        // rows are read.
        EndReader();
    }
    if (batch.RowCount() == 0)
        return false;
    pageStart_ += result_.RowCount();
    pagesPassed_ = true;
    result_ = std::move(batch);  // the passed rows go
    // Their row numbers refer to the page just replaced and would otherwise cover rows of the new
    // one.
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
    // Searched from the back, so of two columns with the same name the later one is found: "SELECT
    // a.id, b.id" gives b.id for "ID". Case does not matter.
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

// Finds the local value that hides the server's, in this order: the edit buffer, an appended row,
// a posted change. nullptr means that the server's cell counts or that there is no row. With 200
// result rows, row_ 201 reads appended_[1]. The pointer lasts only until the container behind it
// changes.
const DbValue* DbDataSet::OverlayCell(int column) const {
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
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

// True means that `text` and `isNull` are filled; false sends the caller to OverlayCell. `text` is
// a view, so use or copy it before the page is replaced.
bool DbDataSet::ServerCell(int column, std::string_view& text, bool& isNull) const {
    // Browsing a row the server sent that no post has changed: read it as sent. Every other case
    // (edit buffer, appended or posted row, no row at all) goes the long way.
    if (state_ == DataSetState::Browse && row_ < result_.RowCount() &&
        (changedRows_.empty() || !changedRows_.contains(row_))) {
        text = result_.Cell(row_, column, isNull);
        return true;
    }
    if (!Active())
        throw DbDevError("Reading a field of a closed result set");
    if (OverlayCell(column) != nullptr)
        return false;
    isNull = true;  // an empty result: every field reads as NULL
    text = {};
    return true;
}

// For an overlay cell only isNull is set and the text stays empty, so a caller that needs the
// content must ask OverlayCell first, as BlobBytes does.
std::string_view DbDataSet::RawText(int column, bool& isNull) const {
    std::string_view text;
    if (!ServerCell(column, text, isNull))
        isNull = OverlayCell(column)->IsEmpty();
    return text;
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

// Compares as text, exactly and with case, in the form AsString gives: a boolean column must be
// matched as "True", not "t". A NULL value finds only NULL fields, not empty strings. On success
// the row found is current.
bool DbDataSet::Locate(std::string_view fieldName, const DbValue& value) {
    CheckBrowse("Locate");
    if (state_ != DataSetState::Browse)
        Post();
    DbField& field = FieldByName(fieldName);
    auto matches = [&] {
        if (value.IsNull())
            return field.IsNull();
        return !field.IsNull() && field.AsString() == value.ToText();
    };
    if (mode_ == FetchMode::Streamed) {
        // Searches forward from the current row, which is included: to find the next match, call
        // Next first. Without a match the set is left at its end.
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
    // No match: back to where the caller was, which on demand may run the query once more.
    MoveTo(saved, savedEof);
    return false;
}

// Works on the current row. Bytea is decoded to raw bytes and other types give their text; NULL
// and empty both come out as an empty string.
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

}  // namespace mendrake
