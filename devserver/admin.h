#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::devserver {

// Runs one admin subcommand on the data folder's database; the running server reads the
// same database on every request, so changes take effect at once. Answers the exit status.
int runAdmin(const std::filesystem::path& dataDir, const std::vector<std::string>& args);

// The usage text of the admin subcommands.
const char* adminUsage();

}  // namespace vorn::devserver
