#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack, and waits for it.

#include <string>

#include "base/result.hpp"
#include "shell/app_context.hpp"

namespace vez::shell {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

struct ContextBuild {
    // Set when the thread could not be started: the system's description of why.
    std::string thread_error;
    // Set when build_context failed on its thread.
    bool failed = false;
    ApplicationContext context{};
};

ContextBuild build_context_on_own_thread(WebviewAssets assets);

}  // namespace vez::shell
