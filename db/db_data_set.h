#pragma once

// DbDataSet: the result-set machinery shared by queries and tables (reading in db_data_set.cpp,
// the write-back path in db_data_set_write.cpp). It reads rows over the
// session's physical connection (held from open to close) through a server-side cursor, a page
// at a time (or all at open when asked), looks fields up through the field cache, and writes
// edited or appended rows back to their table with bound parameters.
//
// How rows are read:
// - on demand (the default): pages of growing size as the caller moves on; only the current
//   page is in memory, whatever the size of the result. Going back to the first row after the
//   first page has passed runs the query again; RecordCount beyond the first page asks the
//   server for the count (one more run of the query); Locate searches from the first row.
// - all at open (SetOptimalSettingForInitialLoad, OpenFetchAll): the whole result in memory.
// - forward only (SetUnidirectional, SetLiveData): pages of the given row count, no going back.
//   Outside a transaction the rows come over a connection of the reader's own, in a
//   transaction of its own (no WITH HOLD copy of the result on the server); the session's
//   statements, posts of this result set included, run on the session's connection as always.
//   So while it is open, the reader sees the rows as they were when it opened, and it keeps
//   its tables share-locked: a statement of the same thread that needs them exclusively
//   (TRUNCATE, ALTER, VACUUM FULL, CLUSTER of a table being read) waits for ever. Close the
//   reader first.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db_value.h"
#include "db/pg_connection.h"

namespace mendrake {

class TDB_Engine_Session_Base;
class DbPhysicalConnection;
class TDataSetFieldsCache;
class DbDataSet;
class DbField;

// A stream that writes a bytea (or text) field of a row in edit or insert state. Its bytes
// become the field's value on Finish, on Post of the row (which finishes every open stream of
// the result set first) or, while the row is still being edited, when the stream is destroyed.
// After Cancel, or once the edit ended, the stream is cut off: writing fails (badbit) and Finish
// raises; nothing written is ever dropped without one or the other. Part of the documented edit
// path of result sets, kept for its callers (see DbDataSet::Edit).
class DbBlobWriteStream final : public std::ostream {
  public:
    ~DbBlobWriteStream() override;
    DbBlobWriteStream(const DbBlobWriteStream&) = delete;
    DbBlobWriteStream& operator=(const DbBlobWriteStream&) = delete;

    // Applies the bytes written so far to the field. DbDevError when the edit has ended.
    void Finish();

  private:
    friend class DbDataSet;
    DbBlobWriteStream(DbDataSet& owner, DbField& field);
    void CutOff() noexcept;

    std::stringbuf buffer_;
    DbDataSet* owner_;
    DbField* field_;
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

// One column of the current row. Reads follow the usual result-set rules: NULL reads as an
// empty text, 0 or false.
class DbField {
  public:
    DbField(DbDataSet& owner, int index, std::string name, PgOid type)
        : owner_(&owner), index_(index), name_(std::move(name)), type_(type) {}

    const std::string& FieldName() const { return name_; }
    int Index() const { return index_; }
    PgOid DataType() const { return type_; }

    bool IsNull() const;
    DbValue Value() const;  // typed by the column type; Null for NULL
    std::string AsString() const;
    std::string AsWideString() const { return AsString(); }  // text is UTF-8 throughout
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    bool AsBoolean() const;
    double AsFloat() const;
    DbBytes AsBytes() const;

    // Only while the result set is in edit or insert state. For a bytea field the text's bytes
    // are the value, exactly as AsString reads them back.
    void SetAsString(std::string_view text);
    void SetValue(DbValue value);
    void Clear() { SetValue(DbValue::Null()); }

  private:
    DbDataSet* owner_;
    int index_;
    std::string name_;
    PgOid type_;
};

class DbDataSet {
  public:
    explicit DbDataSet(TDB_Engine_Session_Base& session);
    virtual ~DbDataSet();
    DbDataSet(const DbDataSet&) = delete;
    DbDataSet& operator=(const DbDataSet&) = delete;

    // Settings for the next open.
    // Reads the whole result at open; `keyId` (one column name, or several separated by ";")
    // identifies a row when a changed row is written back.
    void SetOptimalSettingForInitialLoad(std::string_view keyId);
    bool DontUseFieldCache() const { return dontUseFieldCache_; }
    void SetDontUseFieldCache(bool value) { dontUseFieldCache_ = value; }

    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }

    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    void First();
    void Next();
    // All rows of the result (and rows appended since), read on demand or all at open; the rows
    // of the current page when forward only. On demand past the first page it asks the server
    // for the count once per open.
    int RecordCount() const;

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    DbField& Fields(int index);
    // Case-insensitive; through the field cache when there is one. A missing name raises
    // "Field '%s' not found" (FieldByName) or gives nullptr (FindField).
    DbField& FieldByName(std::string_view name);
    DbField* FindField(std::string_view name);
    bool HasFieldCache() const { return fieldCache_ != nullptr; }

    // Moves to the first row (from the current one when forward only) whose field has exactly
    // this text form, letter case significant; a Null value finds NULL. Stays put when none
    // does.
    bool Locate(std::string_view fieldName, const DbValue& value);

    // The edit path (Edit, Append, Post, Cancel and the blob write streams) is the documented
    // interface of result sets; no task edits through it today, and it is kept, and tested
    // (query_ext_test), for callers of that interface.
    void Edit();
    void Append();
    // Writes the changed columns of an edited row back by its key, or inserts an appended row,
    // with bound parameters; the row then holds what the server stored.
    void Post();
    void Cancel();

    // Streams on a bytea (or text) field. The read stream holds one copy of the value. Writing
    // needs edit or insert state; see DbBlobWriteStream for when the bytes are applied.
    std::unique_ptr<std::istream> CreateBlobReadStream(DbField& field);
    std::unique_ptr<std::ostream> CreateBlobWriteStream(DbField& field);
    std::unique_ptr<DbBlobWriteStream> CreateBlobWriter(DbField& field);

  protected:
    enum class FetchMode { All, Streamed, OnDemand };

    // The statement that opens the result set, with its parameter values.
    virtual std::string SelectSql() const = 0;
    virtual std::vector<DbValue> SelectParams() const { return {}; }
    // The table rows are written back to when no column tells its origin ("" for none).
    virtual std::string DefaultWriteTable() const { return ""; }
    virtual void AfterClose() {}

    void SetFetchMode(FetchMode mode, int rowsPerFetch);
    TDB_Engine_Session_Base& Session() const { return session_; }
    void CheckInactive(std::string_view what) const;

  private:
    friend class DbField;
    friend class DbBlobWriteStream;
    // Where posted rows go: the table and, for every field, its column there ("" for none).
    struct WriteTarget {
        std::string table;
        std::vector<std::string> columns;
        std::vector<int> keyFields;
    };

    void RunSelect();
    void EndReader() noexcept;
    void Reopen();
    void MoveToFirst();
    std::int64_t Position() const { return pageStart_ + row_; }
    void MoveTo(std::int64_t position, bool eof);
    void SessionGone() noexcept;
    void CheckSession() const;
    void FinishBlobStreams();
    void CutOffBlobStreams() noexcept;
    std::string BlobBytes(DbField& field) const;
    template <class F>
    auto OnHeldConnection(F&& work);
    const DbValue* OverlayCell(int column) const;
    // The cell of the current row as the server sent it (false when an edit, a post or an
    // appended row stands over it: then OverlayCell has it).
    bool ServerCell(int column, std::string_view& text, bool& isNull) const;
    std::string_view RawText(int column, bool& isNull) const;
    DbValue CellValue(int column) const;
    void SetCell(int column, DbValue value);
    void LoadFields(const PgResult& result);
    bool FetchBatch();
    int TotalRows() const;
    void Release() noexcept;
    void CheckBrowse(std::string_view what) const;
    const WriteTarget& Target();
    std::string ReturningList(const WriteTarget& target) const;
    void StoreReturnedRow(const PgResult& result);

    TDB_Engine_Session_Base& session_;
    DataSetState state_ = DataSetState::Inactive;
    bool dontUseFieldCache_ = false;
    bool holding_ = false;
    std::vector<std::string> keyFields_;
    FetchMode mode_ = FetchMode::OnDemand;
    int rowsPerFetch_ = 50;
    bool sessionGone_ = false;

    std::vector<std::unique_ptr<DbField>> fields_;
    std::vector<PgOid> columnTables_;
    std::vector<int> columnTableColumns_;
    std::shared_ptr<TDataSetFieldsCache> fieldCache_;

    PgResult result_;                               // all rows, or the current batch
    std::unique_ptr<DbPhysicalConnection> reader_;  // forward only, outside a transaction
    std::optional<PgCursor> cursor_;                // while streaming
    int row_ = 0;                 // index within result_ (or within appended_ after it)
    std::int64_t pageStart_ = 0;  // position of the current page's first row
    bool pagesPassed_ = false;    // a page was dropped since the open
    mutable std::optional<std::int64_t> serverCount_;  // on demand: the count, once asked
    int appendedSinceCount_ = 0;
    std::vector<DbBlobWriteStream*> writeStreams_;
    bool eof_ = true;
    bool bof_ = true;
    std::unordered_map<int, std::vector<DbValue>> changedRows_;  // rows posted back, by row_
    std::vector<std::vector<DbValue>> appended_;                 // rows appended after result_
    std::vector<DbValue> editBuffer_;
    std::vector<bool> modified_;
    std::unique_ptr<WriteTarget> target_;
};

}  // namespace mendrake
