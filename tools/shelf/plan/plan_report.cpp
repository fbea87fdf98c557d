// The plan's report; see plan_report.h.
#include "tools/shelf/plan/plan_report.h"

#include <cinttypes>

#include "tools/shelf/plan/size_text.h"

namespace shelf {
namespace {

// Rows keep the order in which the planner chose the files, so the first row is the first file to
// go.
std::string fileTable(const Plan& plan) {
  std::string out = fileTableHeading("REASON");
  for (const PlanEntry& e : plan.files) {
    out += fileTableRow(e.library, e.disk, e.downloads, e.age, e.bytes, planReasonName(e.reason));
  }
  return out;
}

// The label is padded to 13 characters and the number right-aligned in 15, so the lines in totals
// stand in columns.
std::string bytesLine(const char* label, uint64_t bytes) {
  return printed("%-13s %15" PRIu64 " bytes (%s)\n", label, bytes, humanBytes(bytes).c_str());
}

std::string target(const PlanOptions& o) {
  // This test comes first, so with both budgets set only the bytes to free are named. With neither
  // set the text is empty and totals leaves out the line.
  if (o.free) return "free at least " + std::to_string(o.freeBytes) + " bytes";
  if (!o.keepUnder) return "";
  std::string out = "at most " + std::to_string(o.keepUnderBytes) + " bytes";
  // Marks of 1000 and 500 give "at most 1000 bytes, and then down to 500"; equal marks need no
  // second half.
  if (o.lowBytes != o.keepUnderBytes) {
    out += ", and then down to " + std::to_string(o.lowBytes);
  }
  return out;
}

std::string totals(const Inventory& inventory, const FrozenPlan& frozen) {
  const Plan& p = frozen.plan;
  std::string out = printed("\n%" PRIu64 " library directories hold %" PRIu64 " files; the plan "
                            "takes %zu file records.\n",
                            inventory.directories, inventory.diskFiles, p.files.size());
  out += bytesLine("Bytes now:", p.bytesNow);
  out += bytesLine("Plan frees:", p.bytesFreed);
  out += bytesLine("Bytes after:", p.bytesAfter);
  const std::string goal = target(frozen.options);
  if (!goal.empty()) out += "Target:       " + goal + "\n";
  if (p.shortfall > 0) out += bytesLine("Short by:", p.shortfall);
  return out;
}

std::string histogram(const Inventory& inventory, const Plan& plan) {
  std::map<int, AgeBar> years;
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    const InventoryFile& f = inventory.files[i];
    if (!f.dated) continue;
    // Negative ages get a bar of their own at -1, because integer division turns -5 / 365 into 0
    // and would mix them with the first year. An age of 364 falls in year 0, and 730 in year 2.
    AgeBar& bar = years[f.age < 0 ? -1 : f.age / 365];
    ++(plan.chosen[i] ? bar.candidates : bar.kept);
  }
  return ageHistogram(years, "Ages in whole years ('#' in the plan, '.' kept):");
}

// Both row types fill the same ten columns: a file row leaves the last three empty, and the total
// row leaves out the name, downloads, age and reason.
std::string csvReport(const Plan& p) {
  std::string out = "type,library,file,downloads,age_days,bytes,reason,bytes_now,bytes_after,"
                    "files\r\n";
  for (const PlanEntry& e : p.files) {
    out += "file," + csvField(e.library) + "," + csvField(e.disk) + "," +
           std::to_string(e.downloads) + "," + std::to_string(e.age) + "," +
           std::to_string(e.bytes) + "," + planReasonName(e.reason) + ",,,\r\n";
  }
  out += "total,,,,," + std::to_string(p.bytesFreed) + ",," + std::to_string(p.bytesNow) + "," +
         std::to_string(p.bytesAfter) + "," + std::to_string(p.files.size()) + "\r\n";
  return out;
}

}  // namespace

std::string planReport(const Inventory& inventory, const FrozenPlan& frozen, Format format) {
  switch (format) {
    case Format::kText:
      return fileTable(frozen.plan) + totals(inventory, frozen) + histogram(inventory, frozen.plan);
    case Format::kCsv: return csvReport(frozen.plan);
    // Unstamped, so repeated reports of an unchanged BBS compare equal; readPlanDocument does not
    // accept this form.
    case Format::kJson: return planDocument(frozen, false);
  }
  return "";
}

}  // namespace shelf
