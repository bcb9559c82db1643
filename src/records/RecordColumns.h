#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "main/JobRecord.h"

namespace stb::records {

// One column of the records table, bound to its field of the record. The
// order is the table's, the export's and the full listing's.
struct RecordColumn {
  const char* name;
  std::string JobRecord::*text = nullptr;     // a text column, or
  std::int64_t JobRecord::*number = nullptr;  // a whole-number column
};

std::span<const RecordColumn> RecordColumns();

// Export formats, one record a line. CSV follows RFC 4180 (CRLF line ends,
// fields quoted where they must be); unknown numbers are empty in CSV and
// null in JSON. JSON strings keep bytes above 0x7F as \u00XX, since the box's
// texts are bytes, not UTF-8.
std::string CsvField(const std::string& text);
std::string CsvHeader();
std::string CsvLine(const JobRecord& record);
std::string JsonString(const std::string& text);
std::string JsonLine(const JobRecord& record);

// A column's value as shown: unknown numbers empty.
std::string ColumnText(const RecordColumn& column, const JobRecord& record);

}  // namespace stb::records
