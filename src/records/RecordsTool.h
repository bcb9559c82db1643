#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "main/JobRecord.h"

namespace stb::records {

// The records program: lists, shows, exports and sums up the job records.
// Runs in-process; returns the exit status (0 ok, 1 failure, 2 bad usage).
int RunRecordsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string RecordsUsage();

// The summary of a set of records, as printed.
std::string Summary(const std::vector<JobRecord>& records);

}  // namespace stb::records
