#pragma once
// The text of an operating-system error as files written for the user report
// it: the system's message and its number, "Is a directory (os error 21)".

#include <string>

namespace tiberlin::util {

std::string os_error_text(int error);

}  // namespace tiberlin::util
