/*
 * Runs build_context on a separate thread with a fixed stack size and blocks until it ends,
 * reporting a failed start and a failed build separately.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "log/thread_number.hpp"

namespace vez::shell {

namespace {

struct Job {
    std::uint64_t thread_number;
    WebviewAssets assets;
    ContextBuild* out;
};

void* run(void* data) {
    auto* job = static_cast<Job*>(data);
    log::detail::set_thread_number(job->thread_number);
    try {
        job->out->context = build_context(job->assets);
    } catch (...) {
        // An exception leaving a thread's start function would end the process, so it is reduced
        // to a flag and its text is lost.
        job->out->failed = true;
    }
    return nullptr;
}

}  // namespace

ContextBuild build_context_on_own_thread(WebviewAssets assets) {
    ContextBuild result;
    // The thread gets pointers into this stack frame, which stay valid because the function does
    // not return before the join.
    Job job{log::detail::reserve_thread_number(), assets, &result};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, run, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        result.thread_error = std::strerror(error);
        return result;
    }
    pthread_join(thread, nullptr);
    return result;
}

}  // namespace vez::shell
