/*
 * Takes over the fetched columns and rows by moving them; FindColumn searches in order, so the
 * first of two equal names wins.
 */
#include "db/record_set.h"

#include "platform/text.h"

namespace strova {

CRecordSet::CRecordSet(std::vector<std::string> columns, std::vector<std::vector<DBValue>> rows)
    : m_columns(std::move(columns)), m_rows(std::move(rows)) {}

std::optional<size_t> CRecordSet::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (EqualsNoCaseAscii(m_columns[i], name)) return i;
  }
  return std::nullopt;
}

}  // namespace strova
