#pragma once
// Where the program keeps its per-user files (config.json, logs/, the web view's data).

#include <filesystem>

namespace vez::config {

// $XDG_DATA_HOME/ve-zirezuzira, else ~/.local/share/ve-zirezuzira, else ./ve-zirezuzira.
// Read from the environment on every call; never fails.
std::filesystem::path app_data_dir();

// app_data_dir()/config.json
std::filesystem::path config_path();

}  // namespace vez::config
