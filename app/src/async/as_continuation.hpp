#pragma once
// A completion-token adapter that marks an operation's completion as a continuation of the
// handler that started it. asio then queues a completion that is ready at once (a socket write
// the kernel took whole) on the current worker thread instead of waking another worker to run
// it; the handler still runs later, never inside the initiating call.
//
//     co_await ws.async_write(buffer, async::as_continuation(asio::use_awaitable));

#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>

namespace vez::async {

template <typename Token>
struct AsContinuation {
    Token token;
};

template <typename Token>
AsContinuation<std::decay_t<Token>> as_continuation(Token&& token) {
    return {std::forward<Token>(token)};
}

namespace detail {

template <typename Handler>
class ContinuationHandler {
public:
    explicit ContinuationHandler(Handler handler) : handler_(std::move(handler)) {}

    template <typename... Args>
    void operator()(Args&&... args) {
        std::move(handler_)(std::forward<Args>(args)...);
    }

    // Found by argument-dependent lookup from asio's scheduler.
    friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }

    const Handler& inner() const noexcept { return handler_; }

private:
    Handler handler_;
};

}  // namespace detail
}  // namespace vez::async

namespace boost::asio {

template <typename Token, typename... Signatures>
struct async_result<vez::async::AsContinuation<Token>, Signatures...> {
    template <typename Initiation, typename RawToken, typename... Args>
    static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
        return async_initiate<Token, Signatures...>(
            [initiation = std::forward<Initiation>(initiation)](auto&& handler,
                                                                auto&&... inner_args) mutable {
                using Handler = std::decay_t<decltype(handler)>;
                std::move(initiation)(
                    vez::async::detail::ContinuationHandler<Handler>(std::move(handler)),
                    std::forward<decltype(inner_args)>(inner_args)...);
            },
            token.token, std::forward<Args>(args)...);
    }
};

// The wrapped handler keeps its executor, allocator and cancellation slot.
template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct associator<Associator, vez::async::detail::ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const vez::async::detail::ContinuationHandler<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.inner());
    }
    static auto get(const vez::async::detail::ContinuationHandler<Handler>& h,
                    const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.inner(), c)) {
        return Associator<Handler, DefaultCandidate>::get(h.inner(), c);
    }
};

}  // namespace boost::asio
