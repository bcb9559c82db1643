/*
 * Describes each job record field once, as a name bound to either a text member or a whole-number
 * member, and builds every export from that one table. CSV and JSON lines each start with the id
 * and then walk the columns in table order, so the header, the fields and both formats stay
 * aligned. A negative number means unknown: ColumnText and CSV give an empty field for it, and
 * JSON gives null. RecordColumns hands the same table to the store, which builds its SQL from it.
 */
#include "records/RecordColumns.h"

#include <cstdio>

namespace stb::records {

namespace {

// Each entry sets exactly one of text or number; number entries pass nullptr for text to reach the
// second pointer. This order fixes the SQL column order, the bind and read indices, and the export
// order.
const RecordColumn kColumns[] = {
    {"started_at", &JobRecord::started_at},
    {"ended_at", &JobRecord::ended_at},
    {"duration_ms", nullptr, &JobRecord::duration_ms},
    {"program_version", &JobRecord::program_version},
    {"edition", &JobRecord::edition},
    {"operator_level", &JobRecord::operator_level},
    {"port_name", &JobRecord::port_name},
    {"port_device", &JobRecord::port_device},
    {"job_kind", &JobRecord::job_kind},
    {"file_path", &JobRecord::file_path},
    {"file_size", nullptr, &JobRecord::file_size},
    {"file_sha256", &JobRecord::file_sha256},
    {"signature", &JobRecord::signature},
    {"signature_kind", &JobRecord::signature_kind},
    {"image_type", &JobRecord::image_type},
    {"image_model", &JobRecord::image_model},
    {"image_hardware", &JobRecord::image_hardware},
    {"image_software", &JobRecord::image_software},
    {"image_start_block", nullptr, &JobRecord::image_start_block},
    {"box_loader", &JobRecord::box_loader},
    {"box_flash_size", &JobRecord::box_flash_size},
    {"box_flash_chip", &JobRecord::box_flash_chip},
    {"box_model", &JobRecord::box_model},
    {"box_hardware", &JobRecord::box_hardware},
    {"box_software", &JobRecord::box_software},
    {"blocks_sent", nullptr, &JobRecord::blocks_sent},
    {"blocks_resent", nullptr, &JobRecord::blocks_resent},
    {"flash_steps", nullptr, &JobRecord::flash_steps},
    {"result", &JobRecord::result},
    {"cause", &JobRecord::cause},
    {"end_text", &JobRecord::end_text},
    {"refused_check", &JobRecord::refused_check},
};

}  // namespace

std::span<const RecordColumn> RecordColumns() {
  return kColumns;
}

std::string ColumnText(const RecordColumn& column, const JobRecord& record) {
  if (column.text) return record.*column.text;
  const std::int64_t value = record.*column.number;
  // Any negative value counts as unknown, so -1 prints as an empty string while 0 prints as 0.
  return value < 0 ? std::string() : std::to_string(value);
}

std::string CsvField(const std::string& text) {
  // Only a comma, a double quote, CR or LF forces quoting. Inner quotes are doubled, so the text
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvHeader() {
  std::string line = "id";
  for (const auto& column : kColumns) line += std::string(",") + column.name;
  return line + "\r\n";
}

std::string CsvLine(const JobRecord& record) {
  std::string line = std::to_string(record.id);
  for (const auto& column : kColumns) {
    line += ',';
    line += CsvField(ColumnText(column, record));
  }
  return line + "\r\n";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonLine(const JobRecord& record) {
  std::string line = "{\"id\":" + std::to_string(record.id);
  for (const auto& column : kColumns) {
    line += ",\"" + std::string(column.name) + "\":";
    if (column.text) {
      line += JsonString(record.*column.text);
    } else {
      const std::int64_t value = record.*column.number;
      line += value < 0 ? std::string("null") : std::to_string(value);
    }
  }
  return line + "}\n";
}

}  // namespace stb::records
