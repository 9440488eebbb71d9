#pragma once
// A thin handle on one embedded mDNS responder/querier: one AvahiServer on its own
// AvahiThreadedPoll thread. It offers only what the browser and the advertiser need, in the order
// they use it: create, switch all interfaces off, switch one on by name, browse a service type as
// a stream of events or register a service record, unregister, shut down.
//
// Every operation may be called from any thread except the daemon's own; each takes the poll's
// lock for as long as it touches the library. Errors come back as the library's own texts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/result.hpp"

namespace vez::discovery {

struct DaemonOptions {
    // Host label (without ".local") the daemon answers for; empty leaves the system's host name,
    // which a pure browser never publishes anyway.
    std::string host_label;
    bool use_ipv4 = true;
    bool use_ipv6 = true;
};

namespace browse_event {
struct SearchStarted {
    std::string service_type;
};
struct ServiceFound {
    std::string service_type;
    std::string fullname;
};
struct ServiceResolved {
    std::string fullname;
    std::string hostname;
    std::uint16_t port = 0;
    // Every address the host announced (A and AAAA), in the order they were learnt.
    std::vector<boost::asio::ip::address> addresses;
    // TXT entries as raw strings ("key=value" or "key").
    std::vector<std::string> properties;
};
struct ServiceRemoved {
    std::string service_type;
    std::string fullname;
};
struct SearchStopped {
    std::string service_type;
};
}  // namespace browse_event

using BrowseEvent = std::variant<browse_event::SearchStarted, browse_event::ServiceFound,
                                 browse_event::ServiceResolved, browse_event::ServiceRemoved,
                                 browse_event::SearchStopped>;

inline constexpr std::string_view BROWSE_CHANNEL_CLOSED = "browse channel closed";
inline constexpr std::string_view BROWSE_RECEIVE_TIMED_OUT = "browse receive timed out";

namespace detail {
class EventQueue;
}

// Receiving end of one browse. The daemon's thread pushes; one consumer pulls.
class BrowseStream {
  public:
    explicit BrowseStream(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}

    // Blocks for the next event; fails with BROWSE_CHANNEL_CLOSED once the daemon has shut down
    // and every queued event was read.
    Result<BrowseEvent> recv();
    // As recv(), but gives up with BROWSE_RECEIVE_TIMED_OUT after `timeout`.
    Result<BrowseEvent> recv_for(std::chrono::milliseconds timeout);

  private:
    std::shared_ptr<detail::EventQueue> queue_;
};

// A service instance ready to be registered: one SRV/TXT/PTR set and exactly one A record.
struct ServiceRecord {
    std::string instance_name;  // "ve-zirezuzira"
    std::string type;           // "_http._tcp"
    std::string domain;         // "local"
    std::string host_fqdn;      // "ve-zirezuzira.local" (no final full stop)
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 0;

    // instance.type.domain. — the name the record is withdrawn by.
    std::string fullname() const;
};

// Checks and splits the parts of a service announcement. `service_type` and `host_name` are
// fully qualified ("_http._tcp.local.", "ve-zirezuzira.local."); `address` is dotted IPv4 text.
Result<ServiceRecord> make_service_record(std::string_view service_type,
                                          std::string_view instance_name,
                                          std::string_view host_name, std::string_view address,
                                          std::uint16_t port);

class MdnsDaemon : public std::enable_shared_from_this<MdnsDaemon> {
  public:
    // Starts the daemon's thread with no interface in use.
    static Result<std::shared_ptr<MdnsDaemon>> create(const DaemonOptions& options);

    MdnsDaemon(const MdnsDaemon&) = delete;
    MdnsDaemon& operator=(const MdnsDaemon&) = delete;
    ~MdnsDaemon();

    // The daemon neither sends nor listens anywhere after this.
    Result<void> disable_all_interfaces();
    // Restricts the daemon to this one interface (loopback and every other stay out). Fails when
    // no interface of that name exists; the daemon then keeps using none.
    Result<void> enable_interface(std::string_view name);

    // Browses a fully qualified service type ("_veltano._udp.local."). A resolved service is
    // reported once its host's addresses are known, and again whenever its addresses, host, port
    // or TXT change.
    Result<BrowseStream> browse(std::string_view service_type);

    // Registers the record; probing and announcing then go on in the daemon's thread.
    Result<void> register_service(const ServiceRecord& record);
    // Withdraws a registered record by its full name (sends the goodbye).
    Result<void> unregister(std::string_view fullname);

    // Stops the daemon: ends every browse stream (after a final SearchStopped), sends the
    // goodbyes of what is still registered, joins the daemon's thread and frees the library
    // objects. A second request is refused.
    Result<void> shutdown();

    struct Impl;

  private:
    explicit MdnsDaemon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vez::discovery
