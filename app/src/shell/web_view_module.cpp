#include "shell/web_view_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace vez::shell {

std::filesystem::path web_view_module_path() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : executable.parent_path()) / WEB_VIEW_MODULE;
}

Result<AttachWebView> load_web_view_module(const std::filesystem::path& module) {
    // Kept loaded for the rest of the process.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Result<AttachWebView>::failure(dlerror());
    void* entry = dlsym(handle, "vez_attach_web_view");
    if (!entry) return Result<AttachWebView>::failure(dlerror());
    return Result<AttachWebView>::success(reinterpret_cast<AttachWebView>(entry));
}

}  // namespace vez::shell
