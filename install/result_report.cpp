/*
 * Picks the report boxes from which lists are non-empty: each non-empty list gets its own box with
 * its introductory text, and only two empty lists give the nothing-updated box.
 */
#include "install/result_report.h"

#include "install/messages.h"

namespace ztrx {

void ResultReport(UserInterface& user, std::string_view problem_list, std::string_view updated_list) {
  if (!problem_list.empty()) user.ShowMessage(Text(messages::kReportProblems).Name(problem_list));
  if (!updated_list.empty()) user.ShowMessage(Text(messages::kReportUpdated).Name(updated_list));
  if (problem_list.empty() && updated_list.empty()) user.ShowMessage(messages::kReportNothingUpdated);
}

}  // namespace ztrx
