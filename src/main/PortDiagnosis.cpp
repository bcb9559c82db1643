/*
 * Turns what is known about a port that would not open into lines for the operator. Permission is
 * tried first, then a missing device, then the processes seen holding it, then a bare busy flag.
 */
#include "main/PortDiagnosis.h"

#include "main/PortList.h"

namespace stb {

std::optional<std::string> FailedPortAdvice(const FailedPortFacts& facts) {
  // A missing device outranks the other facts; the ports present are joined with commas, or "none"
  // is shown.
  if (facts.missing) {
    std::string line = facts.path + ": no such device; ports present: ";
    if (facts.present.empty()) line += "none";
    for (std::size_t i = 0; i < facts.present.size(); ++i) {
      line += (i == 0 ? "" : ", ") + facts.present[i];
    }
    return line;
  }
  if (!facts.holders.empty()) {
    std::string line = facts.path + " is in use by ";
    for (std::size_t i = 0; i < facts.holders.size(); ++i) {
      line += (i == 0 ? "" : ", ") + std::string("PID ") + std::to_string(facts.holders[i].pid) +
              " (" + facts.holders[i].name + ")";
    }
    return line;
  }
  if (facts.busy) return facts.path + " is in use by another program";
  return std::nullopt;
}

std::vector<std::string> PortOpenFailureAdvice(const std::string& device_name,
                                               const std::string& reason) {
  // A refused device returns here, so ExamineFailedPort is not run for it.
  if (const auto problem = PermissionProblem(device_name)) return PermissionAdvice(*problem);
  if (auto advice = FailedPortAdvice(ExamineFailedPort(device_name, reason))) return {*advice};
  return {};
}

}  // namespace stb
