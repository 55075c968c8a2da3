// CRecordSet: the complete, detached result of a selection. Every row was
// fetched before it was handed out and it holds no reference to a connection,
// so it may be kept and walked after its database object is gone. Read-only and
// forward-only: the cursor starts on the first row and moves with MoveNext.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

// One field value as fetched.
struct DBValue {
  enum class Kind { kNull, kText, kInteger, kReal, kDate };
  Kind kind = Kind::kNull;
  std::string text;     // kText: the text; kDate: the formatted date
  int64_t integer = 0;  // kInteger
  double real = 0;      // kReal; kDate: days since 1899-12-30 (the variant date)
};

class CRecordSet {
 public:
  CRecordSet(std::vector<std::string> columns, std::vector<std::vector<DBValue>> rows);

  // True when the cursor is past the last row (at once for an empty result).
  bool IsEOF() const { return m_nRow >= m_rows.size(); }
  // Moves to the next row; no effect past the end.
  void MoveNext() {
    if (!IsEOF()) ++m_nRow;
  }

  size_t RowCount() const { return m_rows.size(); }

  // The ordinal of a column by name, compared without regard to ASCII case
  // (drivers differ in the case they report); nullopt when there is none.
  std::optional<size_t> FindColumn(std::string_view name) const;

  // The value of column `ordinal` in the current row; the cursor must not be
  // past the end and the ordinal must be valid.
  const DBValue& Value(size_t ordinal) const { return m_rows[m_nRow][ordinal]; }

 private:
  std::vector<std::string> m_columns;
  std::vector<std::vector<DBValue>> m_rows;
  size_t m_nRow = 0;
};

}  // namespace strova
