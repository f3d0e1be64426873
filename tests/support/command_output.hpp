#pragma once
// What a shell command writes on its standard output, for tests that run a
// real peer (curl, python, liblo's tools).

#include <stdio.h>

#include <array>
#include <cstdio>
#include <string>

namespace tiberlin::testing {

// The command's standard output; empty when it cannot be started.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
    ::pclose(pipe);
    return out;
}

}  // namespace tiberlin::testing
