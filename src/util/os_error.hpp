#pragma once
// The text of an operating-system error as files written for the user report
// it: the system's message and its number, "Is a directory (os error 21)".

#include <string>
#include <system_error>

namespace tiberlin::util {

std::string os_error_text(int error);
// The same for an error code of the system; any other code gives its message.
std::string os_error_text(const std::error_code& error);

}  // namespace tiberlin::util
