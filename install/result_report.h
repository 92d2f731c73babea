#pragma once
// The result report shown at the end of every install run that reached its
// entries.

#include <string_view>

#include "platform/user_interface.h"

namespace ztrx {

// Shows the problems (when the list is not empty), then the added or updated
// files (when that list is not empty), each in a box of its own, or the box
// saying that no file was updated when both are empty. Each list is empty or
// a run of CR LF + name lines, shown directly after its introductory text.
void ResultReport(UserInterface& user, std::string_view problem_list, std::string_view updated_list);

}  // namespace ztrx
