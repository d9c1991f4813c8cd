#pragma once

#include <string>

#include "manager/verify_report.h"

namespace brimhaven::admin {

// The text form of a consistency check: one line per finding, "KIND NAME[ version N]: DETAIL"
// with the name escaped as listings escape it, then the summary line.
std::string FindingLine(const manager::Finding& finding);
// "checked N secrets: no findings", or "checked N secrets: M findings (K kind, ...)" with the
// kinds that occur, in report order.
std::string SummaryLine(const manager::VerifyReport& report);
// Every line of the text form.
std::string ReportText(const manager::VerifyReport& report);

// The findings as one JSON array (tab-indented), each an object {"kind", "name", "version"
// (null when unknown), "detail"}: the form scripts read.
std::string FindingsJSON(const manager::VerifyReport& report);

}  // namespace brimhaven::admin
