#pragma once
// The TCP stream under a WebSocket session's framing layer. A synchronous write, the way the
// session sends its messages, never blocks: what the kernel takes at once is done, with no
// queued completion, and the rest is kept until async_flush() has written it. Asynchronous
// writes (the handshake answer, the framing layer's own Pong and Close frames) go straight to
// the socket, or after the kept bytes while a flush is under way, so frames never interleave.
// Reads go straight to the socket.
//
// Why: every event goes out to every session. An asynchronous socket write is a queued
// completion even when the kernel took the frame at once, and the completions of one event's
// frames woke the runtime's other worker for every event.
//
// After a failed flush the connection is cut in the middle of a frame: every later write fails
// with the flush's error, so nothing else is put behind the broken frame.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/assert.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace vez::web {

namespace detail {

struct EagerWriteState;

// An asynchronous write that arrived while a flush was under way.
class QueuedWrite {
public:
    virtual ~QueuedWrite() = default;
    virtual void start(const std::shared_ptr<EagerWriteState>& state) = 0;
    virtual void fail(const std::shared_ptr<EagerWriteState>& state,
                      boost::system::error_code ec) = 0;
};

struct EagerWriteState {
    explicit EagerWriteState(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

    boost::asio::ip::tcp::socket socket;
    bool eager = false;     // the socket is in non-blocking mode: synchronous writes may go
    bool writing = false;   // an asynchronous write is on the socket
    bool flushing = false;  // the kept bytes are being written
    std::vector<char> kept;
    boost::system::error_code failure;  // the error of a failed flush
    std::unique_ptr<QueuedWrite> queued;

    template <typename ConstBuffers>
    void keep(const ConstBuffers& buffers, std::size_t skip) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer piece(*it);
            if (skip >= piece.size()) {
                skip -= piece.size();
                continue;
            }
            piece += skip;
            skip = 0;
            const char* bytes = static_cast<const char*>(piece.data());
            kept.insert(kept.end(), bytes, bytes + piece.size());
        }
    }

    // The flush has ended: the write that waited for it goes to the socket (or fails with
    // it) before the flush's own handler runs, so it is under way before the next message.
    static void finish_flush(const std::shared_ptr<EagerWriteState>& state,
                             boost::system::error_code ec) {
        state->flushing = false;
        // A large message kept for a slow client is not held for the life of the connection.
        if (state->kept.capacity() > 64 * 1024) {
            std::vector<char>().swap(state->kept);
        } else {
            state->kept.clear();
        }
        if (ec) state->failure = ec;
        if (auto waiting = std::move(state->queued)) {
            if (state->failure) {
                waiting->fail(state, state->failure);
            } else {
                waiting->start(state);
            }
        }
    }
};

// Completes a handler that has nothing to wait for, never inside the initiating call.
template <typename Handler, typename... Args>
void complete_later(EagerWriteState& state, Handler handler, Args... args) {
    auto executor = boost::asio::get_associated_executor(handler, state.socket.get_executor());
    boost::asio::post(executor, [handler = std::move(handler), args...]() mutable {
        std::move(handler)(args...);
    });
}

enum class WriteKind { direct, flush };

// Completion of a socket write started by the layer: updates the layer's state, then calls
// the caller's handler, keeping that handler's executor, allocator and cancellation slot.
template <WriteKind kind, typename Handler>
class WriteDone {
public:
    WriteDone(std::shared_ptr<EagerWriteState> state, Handler handler)
        : state_(std::move(state)), handler_(std::move(handler)) {}

    void operator()(boost::system::error_code ec, std::size_t bytes) {
        auto state = std::move(state_);
        if constexpr (kind == WriteKind::direct) {
            state->writing = false;
            std::move(handler_)(ec, bytes);
        } else {
            EagerWriteState::finish_flush(state, ec);
            std::move(handler_)(ec);
        }
    }

    const Handler& inner() const noexcept { return handler_; }

    friend bool asio_handler_is_continuation(WriteDone* done) {
        return boost_asio_handler_cont_helpers::is_continuation(done->handler_);
    }

private:
    std::shared_ptr<EagerWriteState> state_;
    Handler handler_;
};

template <typename ConstBuffers, typename Handler>
void start_direct_write(const std::shared_ptr<EagerWriteState>& state, const ConstBuffers& buffers,
                        Handler handler) {
    state->writing = true;
    state->socket.async_write_some(
        buffers, WriteDone<WriteKind::direct, Handler>(state, std::move(handler)));
}

template <typename ConstBuffers, typename Handler>
class QueuedWriteFor final : public QueuedWrite {
public:
    QueuedWriteFor(const ConstBuffers& buffers, Handler handler)
        : buffers_(buffers), handler_(std::move(handler)) {}

    void start(const std::shared_ptr<EagerWriteState>& state) override {
        start_direct_write(state, buffers_, std::move(handler_));
    }

    // Called from the flush's completion, on the handler's own executor.
    void fail(const std::shared_ptr<EagerWriteState>& state,
              boost::system::error_code ec) override {
        auto executor =
            boost::asio::get_associated_executor(handler_, state->socket.get_executor());
        boost::asio::dispatch(executor, [handler = std::move(handler_), ec]() mutable {
            std::move(handler)(ec, std::size_t{0});
        });
    }

private:
    ConstBuffers buffers_;
    Handler handler_;
};

}  // namespace detail

class EagerWriteSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    explicit EagerWriteSocket(socket_type socket)
        : state_(std::make_shared<detail::EagerWriteState>(std::move(socket))) {
        boost::system::error_code ec;
        state_->socket.non_blocking(true, ec);
        state_->eager = !ec;  // otherwise every write takes the asynchronous way
    }
    EagerWriteSocket(EagerWriteSocket&&) noexcept = default;
    EagerWriteSocket& operator=(EagerWriteSocket&&) = delete;
    // A write still under way holds the state, so close the socket to end it.
    ~EagerWriteSocket() {
        if (!state_) return;
        boost::system::error_code ignored;
        state_->socket.close(ignored);
    }

    executor_type get_executor() noexcept { return state_->socket.get_executor(); }
    socket_type& next_layer() noexcept { return state_->socket; }
    const socket_type& next_layer() const noexcept { return state_->socket; }

    // A synchronous write may be made now: no write is under way and nothing is kept.
    bool ready_for_write() const noexcept { return accepts_bytes() && state_->kept.empty(); }
    // The last synchronous write left bytes that async_flush() has to write.
    bool has_kept() const noexcept { return !state_->kept.empty(); }

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        return state_->socket.read_some(buffers);
    }
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        return state_->socket.read_some(buffers, ec);
    }
    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return state_->socket.async_read_some(buffers, std::forward<Token>(token));
    }

    // Never blocks; a synchronous write starts only when ready_for_write(). Reports every byte
    // as written unless the socket fails; what the kernel did not take is kept for
    // async_flush(). (A large message reaches this in several pieces: once some bytes are
    // kept, the later pieces are kept behind them.)
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        detail::EagerWriteState& state = *state_;
        BOOST_ASSERT(accepts_bytes());
        if (!accepts_bytes()) {
            ec = state.failure ? state.failure : boost::asio::error::in_progress;
            return 0;
        }
        const std::size_t total = boost::asio::buffer_size(buffers);
        if (!state.kept.empty()) {
            state.keep(buffers, 0);
            return total;
        }
        std::size_t written = state.socket.write_some(buffers, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            ec = {};
            written = 0;
        }
        if (ec) return 0;
        if (written < total) state.keep(buffers, written);
        return total;
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code ec;
        const std::size_t written = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return written;
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [state = state_](auto handler, const ConstBuffers& buffers) {
                using Handler = decltype(handler);
                if (state->failure) {
                    detail::complete_later(*state, std::move(handler), state->failure,
                                           std::size_t{0});
                } else if (state->flushing) {
                    // The framing layer writes one frame at a time, so at most one waits.
                    BOOST_ASSERT(!state->queued);
                    state->queued = std::make_unique<detail::QueuedWriteFor<ConstBuffers, Handler>>(
                        buffers, std::move(handler));
                } else {
                    detail::start_direct_write(state, buffers, std::move(handler));
                }
            },
            token, buffers);
    }

    // Writes what the last synchronous write kept; completes with its error, if any.
    template <typename Token>
    auto async_flush(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state = state_](auto handler) {
                using Handler = decltype(handler);
                if (state->kept.empty() || state->failure) {
                    detail::complete_later(*state, std::move(handler), state->failure);
                    return;
                }
                state->flushing = true;
                boost::asio::async_write(state->socket, boost::asio::buffer(state->kept),
                                         detail::WriteDone<detail::WriteKind::flush, Handler>(
                                             state, std::move(handler)));
            },
            token);
    }

private:
    // A synchronous write's bytes may go to the socket or, behind bytes it already kept, be kept.
    bool accepts_bytes() const noexcept {
        return state_->eager && !state_->writing && !state_->flushing && !state_->failure;
    }

    // Shared with the completions of writes under way, which may outlive the stream.
    std::shared_ptr<detail::EagerWriteState> state_;
};

// The closing handshake's teardown, found by argument-dependent lookup: that of the socket.
inline void teardown(boost::beast::role_type role, EagerWriteSocket& stream,
                     boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, stream.next_layer(), ec);
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, EagerWriteSocket& stream,
                    TeardownHandler&& handler) {
    boost::beast::websocket::async_teardown(role, stream.next_layer(),
                                            std::forward<TeardownHandler>(handler));
}

}  // namespace vez::web

namespace boost::asio {

template <template <typename, typename> class Associator, vez::web::detail::WriteKind kind,
          typename Handler, typename DefaultCandidate>
struct associator<Associator, vez::web::detail::WriteDone<kind, Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const vez::web::detail::WriteDone<kind, Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.inner());
    }
    static auto get(const vez::web::detail::WriteDone<kind, Handler>& h,
                    const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.inner(), c)) {
        return Associator<Handler, DefaultCandidate>::get(h.inner(), c);
    }
};

}  // namespace boost::asio
