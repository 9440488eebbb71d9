/*
 * Wraps the Avahi core library as an mDNS server running on its own thread, and turns its
 * callbacks into a queue of plain events. A browse starts a service browser; an instance it finds
 * gets a resolver for host, port and TXT, then two record browsers for the host's addresses, and a
 * timer gathers the results into one report on the queue that BrowseStream reads. Registered
 * services take a separate path through entry groups. Changing the interface replaces the whole
 * server, so that must happen before browsing or registering. Operations take the `ops` mutex
 * first and the poll lock second; callbacks take neither.
 */
#include "discovery/mdns_daemon.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <fmt/format.h>

#include "discovery/avahi_log_bridge.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::discovery {

namespace {

// Records of one answer usually arrive in one packet, but A and AAAA may come in separate
// answers; a short quiet period lets one report carry the whole address set.
constexpr unsigned ADDRESS_SETTLE_MS = 200;

// No interface has an empty name, so this allow list lets none in.
const char* const NO_INTERFACE = "";

std::string library_error(int code) {
    return avahi_strerror(code);
}

// "_veltano._udp.local." -> {"_veltano._udp", "local"}
bool split_service_type(std::string_view full, std::string& type, std::string& domain) {
    // For "_veltano._udp.local." the final full stop goes first, then the last one left, at index
    // 13, cuts the text into "_veltano._udp" and "local". The domain is thus the last label alone.
    if (!full.empty() && full.back() == '.') full.remove_suffix(1);
    const auto dot = full.rfind('.');
    // Refuses text with no full stop, and text where the type or the domain would be empty. Past
    // this point the outputs are written even if the validity checks then fail, so callers must
    // not use them after a false result.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == full.size()) return false;
    type.assign(full.substr(0, dot));
    domain.assign(full.substr(dot + 1));
    return avahi_is_valid_service_type_generic(type.c_str()) &&
           avahi_is_valid_domain_name(domain.c_str());
}

std::string with_final_dot(std::string_view name) {
    std::string out(name);
    // An empty name becomes ".", and a name that already ends in a full stop is left as it is, so
    // applying this twice does no harm.
    if (out.empty() || out.back() != '.') out += '.';
    return out;
}

// The full name as text: instance, type and domain joined by full stops, with no DNS escaping,
// so an instance label keeps its spaces and other characters as announced.
std::string join_service_name(const char* name, const char* type, const char* domain) {
    return fmt::format("{}.{}.{}.", name, type, domain);
}

// Holds the poll's lock for a scope, keeping the daemon's thread out of its callbacks meanwhile.
// It must not be built inside a library callback: those already run with the lock held, on the
// thread that holds it.
class PollLock {
  public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

  private:
    AvahiThreadedPoll* poll_;
};

}  // namespace

namespace detail {

// Hands events from the daemon side to the consumer. It is shared between a Browse and its
// BrowseStream, so the stream can still drain it after the Browse is gone.
class EventQueue {
  public:
    void push(BrowseEvent event) {
        {
            std::lock_guard lock(mutex_);
            // Events pushed after close() are dropped, which is why teardown pushes SearchStopped
            // before it closes the queue.
            if (closed_) return;
            events_.push_back(std::move(event));
        }
        // Notifying after the mutex is released lets the woken consumer take it at once.
        ready_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // `wait` gets the held lock and the wake-up condition, and returns whether the condition came
    // true; this lets recv() and recv_for() share everything but the way they wait.
    template <typename Wait>
    Result<BrowseEvent> pop(Wait&& wait) {
        std::unique_lock lock(mutex_);
        const bool ready = wait(lock, [this] { return !events_.empty() || closed_; });
        // Events are looked at before the closed state, so a closed queue is read to its end
        // first. With two events left at close, two calls succeed and the third fails with
        // BROWSE_CHANNEL_CLOSED.
        if (!events_.empty()) {
            BrowseEvent event = std::move(events_.front());
            events_.pop_front();
            return Result<BrowseEvent>::success(std::move(event));
        }
        return Result<BrowseEvent>::failure(
            std::string(ready ? BROWSE_CHANNEL_CLOSED : BROWSE_RECEIVE_TIMED_OUT));
    }

    // To be waited on only with the lock that pop() passes to its callable, as that lock guards
    // the condition.
    std::condition_variable& ready() { return ready_; }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BrowseEvent> events_;
    bool closed_ = false;
};

}  // namespace detail

Result<BrowseEvent> BrowseStream::recv() {
    auto& cv = queue_->ready();
    return queue_->pop([&cv](std::unique_lock<std::mutex>& lock, auto pred) {
        cv.wait(lock, pred);
        // An untimed wait returns only when its condition holds, so a failure from here means a
        // closed queue and not a timeout.
        return true;
    });
}

Result<BrowseEvent> BrowseStream::recv_for(std::chrono::milliseconds timeout) {
    auto& cv = queue_->ready();
    return queue_->pop([&cv, timeout](std::unique_lock<std::mutex>& lock, auto pred) {
        // Gives the condition's value when the wait ends, so an event that arrives right at the
        // deadline is still delivered.
        return cv.wait_for(lock, timeout, pred);
    });
}

std::string ServiceRecord::fullname() const {
    return join_service_name(instance_name.c_str(), type.c_str(), domain.c_str());
}

// Checks the parts in the order type, instance name, host, address, port, and stops at the first
// bad one with the library's text for it. Nothing is registered here; the result is what
// register_service() expects.
Result<ServiceRecord> make_service_record(std::string_view service_type,
                                          std::string_view instance_name,
                                          std::string_view host_name, std::string_view address,
                                          std::uint16_t port) {
    ServiceRecord record;
    if (!split_service_type(service_type, record.type, record.domain)) {
        return Result<ServiceRecord>::failure(library_error(AVAHI_ERR_INVALID_SERVICE_TYPE));
    }
    record.instance_name.assign(instance_name);
    if (!avahi_is_valid_service_name(record.instance_name.c_str())) {
        return Result<ServiceRecord>::failure(library_error(AVAHI_ERR_INVALID_SERVICE_NAME));
    }
    record.host_fqdn.assign(host_name);
    // ServiceRecord keeps the host without its final full stop: "ve-zirezuzira.local." is stored
    // as "ve-zirezuzira.local".
    if (!record.host_fqdn.empty() && record.host_fqdn.back() == '.') record.host_fqdn.pop_back();
    if (!avahi_is_valid_fqdn(record.host_fqdn.c_str())) {
        return Result<ServiceRecord>::failure(library_error(AVAHI_ERR_INVALID_HOST_NAME));
    }
    boost::system::error_code ec;
    // The overload with an error code reports bad text without throwing. Host names and IPv6 text
    // are refused here as well.
    record.address = boost::asio::ip::make_address_v4(std::string(address), ec);
    if (ec) return Result<ServiceRecord>::failure(library_error(AVAHI_ERR_INVALID_ADDRESS));
    if (port == 0) return Result<ServiceRecord>::failure(library_error(AVAHI_ERR_INVALID_PORT));
    record.port = port;
    return Result<ServiceRecord>::success(std::move(record));
}

// ---------------------------------------------------------------------------------------------
// Daemon internals. Everything below the Impl is touched only with the poll's lock held: either
// from an operation of MdnsDaemon or from a library callback on the daemon's thread.

namespace {

// A plain pair of handles that owns nothing by itself: copies share the same objects, and
// stop_engine() must be called once for the copy that is kept.
struct Engine {
    AvahiThreadedPoll* poll = nullptr;
    AvahiServer* server = nullptr;
};

struct Browse;

// One discovered instance, however many interfaces and protocols it is seen on. Its address is the
// user data of its resolver, record browsers and timer, so it lives behind a unique_ptr and must
// not move.
struct Service {
    Browse* browse = nullptr;
    std::string name, type, domain, fullname;
    // The places where the instance is currently seen. Not empty while the Service is in its
    // Browse's map: on_service() adds the first entry at creation and drops the Service along with
    // the last.
    std::vector<std::pair<AvahiIfIndex, AvahiProtocol>> instances;

    AvahiSServiceResolver* resolver = nullptr;
    bool resolved = false;
    std::string host;  // as the library reports it, no final full stop
    std::uint16_t port = 0;
    std::vector<std::string> properties;

    AvahiSRecordBrowser* a_browser = nullptr;
    AvahiSRecordBrowser* aaaa_browser = nullptr;
    // Address -> how many (interface, protocol) copies of its record are alive.
    std::vector<std::pair<boost::asio::ip::address, int>> addresses;
    // Created at the first change and then armed again for later ones; freed only with the
    // Service.
    AvahiTimeout* settle = nullptr;

    // The last report queued, kept so that an unchanged state is not reported twice.
    std::optional<browse_event::ServiceResolved> last_report;

    ~Service();
    void free_address_browsers();
};

struct Browse {
    AvahiServer* server = nullptr;
    const AvahiPoll* api = nullptr;
    std::string type, domain, service_type;
    AvahiSServiceBrowser* browser = nullptr;
    std::shared_ptr<detail::EventQueue> queue;
    std::map<std::string, std::unique_ptr<Service>> services;

    ~Browse() {
        // The services go first, while this Browse is still whole, because their destructors reach
        // back through `browse` for the poll API.
        services.clear();
        if (browser) avahi_s_service_browser_free(browser);
    }
};

void Service::free_address_browsers() {
    if (a_browser) avahi_s_record_browser_free(a_browser);
    if (aaaa_browser) avahi_s_record_browser_free(aaaa_browser);
    a_browser = aaaa_browser = nullptr;
    // The counts belong to the record browsers just freed. Keeping them would mix an old host's
    // addresses into the next report, and their removals would no longer arrive.
    addresses.clear();
}

Service::~Service() {
    free_address_browsers();
    if (resolver) avahi_s_service_resolver_free(resolver);
    if (settle) browse->api->timeout_free(settle);
}

// Queues a report once both halves are there: the resolver's answer and at least one address. If
// the last address goes away nothing is sent, and its return with the same data stays silent too,
// since last_report still matches.
void report_if_changed(Service& service) {
    if (!service.resolved || service.addresses.empty()) return;
    browse_event::ServiceResolved report;
    report.fullname = service.fullname;
    report.hostname = with_final_dot(service.host);
    report.port = service.port;
    report.properties = service.properties;
    for (const auto& [address, count] : service.addresses) report.addresses.push_back(address);
    // Addresses are compared in order. If a host goes from {A} to {A, B} there is a second report;
    // if A is dropped and learnt again, the list becomes {B, A} and that counts as a change as
    // well.
    if (service.last_report && service.last_report->hostname == report.hostname &&
        service.last_report->port == report.port &&
        service.last_report->properties == report.properties &&
        service.last_report->addresses == report.addresses) {
        return;
    }
    service.last_report = report;
    service.browse->queue->push(std::move(report));
}

void on_settled(AvahiTimeout*, void* userdata) {
    report_if_changed(*static_cast<Service*>(userdata));
}

// Each call moves the deadline to ADDRESS_SETTLE_MS from now. With an A record at 0 ms and an AAAA
// record at 50 ms, one report goes out at about 250 ms carrying both.
void schedule_report(Service& service) {
    struct timeval when;
    avahi_elapse_time(&when, ADDRESS_SETTLE_MS, 0);
    const AvahiPoll* api = service.browse->api;
    if (service.settle) {
        // A timer that has fired stays allocated in the library, so updating it is enough to arm
        // it again.
        api->timeout_update(service.settle, &when);
    } else {
        service.settle = api->timeout_new(api, &when, &on_settled, &service);
    }
}

std::optional<boost::asio::ip::address> record_address(const AvahiRecord* record) {
    if (record->key->type == AVAHI_DNS_TYPE_A) {
        return boost::asio::ip::address_v4(ntohl(record->data.a.address.address));
    }
    if (record->key->type == AVAHI_DNS_TYPE_AAAA) {
        boost::asio::ip::address_v6::bytes_type bytes;
        // Both sides keep the 16 bytes in network order, so they are copied without swapping.
        std::memcpy(bytes.data(), record->data.aaaa.address.address, bytes.size());
        return boost::asio::ip::address_v6(bytes);
    }
    return std::nullopt;
}

// Counts copies of each address, since one record can be announced on several interface and
// protocol pairs. An address heard over both IPv4 and IPv6 has count 2; the first removal leaves 1
// and the address stays, the second erases it.
void on_address_record(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                       AvahiRecord* record, AvahiLookupResultFlags, void* userdata) {
    auto& service = *static_cast<Service*>(userdata);
    // Other browser events, such as the end of the cached answers, carry no record to count.
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !record) return;
    const auto address = record_address(record);
    if (!address) return;
    auto it = std::find_if(service.addresses.begin(), service.addresses.end(),
                           [&](const auto& entry) { return entry.first == *address; });
    if (event == AVAHI_BROWSER_NEW) {
        if (it == service.addresses.end()) {
            service.addresses.emplace_back(*address, 1);
        } else {
            ++it->second;
        }
    } else if (it != service.addresses.end() && --it->second == 0) {
        service.addresses.erase(it);
    }
    schedule_report(service);
}

AvahiSRecordBrowser* browse_host_records(Service& service, std::uint16_t type) {
    AvahiKey* key = avahi_key_new(service.host.c_str(), AVAHI_DNS_CLASS_IN, type);
    if (!key) return nullptr;
    // The host is looked up on the interface where the instance was first seen among those still
    // listed. front() is valid because `instances` is not empty during a Service's life.
    const auto& [interface, protocol] = service.instances.front();
    (void)protocol;
    AvahiSRecordBrowser* browser =
        avahi_s_record_browser_new(service.browse->server, interface, AVAHI_PROTO_UNSPEC, key,
                                   AVAHI_LOOKUP_USE_MULTICAST, &on_address_record, &service);
    // The browser holds its own reference to the key, so ours is dropped whether or not the
    // browser could be made.
    avahi_key_unref(key);
    return browser;
}

// Takes host, port and TXT from the resolver, which was asked not to look up addresses; those come
// through on_address_record(). It may run again whenever the announcement changes. An unsuccessful
// event leaves the earlier data as it was.
void on_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                 const char*, const char*, const char*, const char* host_name, const AvahiAddress*,
                 uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto& service = *static_cast<Service*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND || !host_name) {
        VEZ_DEBUG(log::targets::discovery, "mDNS: service not resolved yet",
                  {"fullname", log::display(service.fullname)});
        return;
    }
    std::vector<std::string> properties;
    for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        const auto* text = reinterpret_cast<const char*>(avahi_string_list_get_text(item));
        const std::size_t size = avahi_string_list_get_size(item);
        // A service without TXT data still carries one empty string, which would otherwise show up
        // as an empty property.
        if (size > 0) properties.emplace_back(text, size);
    }
    std::string host = host_name;
    if (!host.empty() && host.back() == '.') host.pop_back();
    // The record browsers are tied to a host name, so they are replaced only when the host
    // changes. The second condition covers the first answer and an A browser that could not be
    // created last time.
    if (host != service.host || !service.a_browser) {
        service.free_address_browsers();
        service.host = std::move(host);
        service.a_browser = browse_host_records(service, AVAHI_DNS_TYPE_A);
        service.aaaa_browser = browse_host_records(service, AVAHI_DNS_TYPE_AAAA);
    }
    service.port = port;
    service.properties = std::move(properties);
    service.resolved = true;
    schedule_report(service);
}

// Folds the library's events per interface and protocol into one Found and one Removed per full
// name. A device seen over IPv4 and IPv6 gives two NEW events but one ServiceFound, and
// ServiceRemoved follows only after both have been removed.
void on_service(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                AvahiLookupResultFlags, void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
        VEZ_WARN(log::targets::discovery, "mDNS: browse failed",
                 {"service", log::display(browse.service_type)},
                 {"error", log::error(library_error(avahi_server_errno(browse.server)))});
        return;
    }
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type ||
        !domain) {
        return;
    }
    std::string fullname = join_service_name(name, type, domain);
    const auto instance = std::make_pair(interface, protocol);
    auto it = browse.services.find(fullname);

    if (event == AVAHI_BROWSER_NEW) {
        if (it != browse.services.end()) {
            auto& instances = it->second->instances;
            if (std::find(instances.begin(), instances.end(), instance) == instances.end()) {
                instances.push_back(instance);
            }
            return;
        }
        auto service = std::make_unique<Service>();
        service->browse = &browse;
        service->name = name;
        service->type = type;
        service->domain = domain;
        service->fullname = fullname;
        service->instances.push_back(instance);
        // Resolved over either transport: the first instance may have come over IPv6 from a
        // peer that answers queries only over IPv4.
        service->resolver = avahi_s_service_resolver_new(
            browse.server, interface, AVAHI_PROTO_UNSPEC, name, type, domain, AVAHI_PROTO_UNSPEC,
            static_cast<AvahiLookupFlags>(AVAHI_LOOKUP_USE_MULTICAST | AVAHI_LOOKUP_NO_ADDRESS),
            &on_resolved, service.get());
        // The service is still kept and announced as found, so that its removal can be matched
        // later; without a resolver it gets no ServiceResolved.
        if (!service->resolver) {
            VEZ_WARN(log::targets::discovery, "mDNS: cannot resolve service",
                     {"fullname", log::display(fullname)},
                     {"error", log::error(library_error(avahi_server_errno(browse.server)))});
        }
        // The map takes a copy of the name here because the next line moves it away. ServiceFound
        // comes before any ServiceResolved, since reports are sent only from the settle timer,
        // after this callback has returned.
        browse.services.emplace(fullname, std::move(service));
        browse.queue->push(browse_event::ServiceFound{browse.service_type, std::move(fullname)});
        return;
    }

    if (it == browse.services.end()) return;
    auto& instances = it->second->instances;
    instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
    if (!instances.empty()) return;
    // Destroying the Service also frees its timer, so no late ServiceResolved can follow the
    // ServiceRemoved queued next.
    browse.services.erase(it);
    browse.queue->push(browse_event::ServiceRemoved{browse.service_type, std::move(fullname)});
}

void on_server_state(AvahiServer*, AvahiServerState, void*) {}

// The outcome of probing arrives here, after register_service() has returned, so a name collision
// shows up in the log and not in that call's result. The user data is the string kept beside the
// group in Impl::groups.
void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void* userdata) {
    const auto* fullname = static_cast<const std::string*>(userdata);
    if (!fullname) return;
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
        VEZ_WARN(log::targets::discovery, "mDNS: registered service withdrawn by the responder",
                 {"fullname", log::display(*fullname)},
                 {"state", state == AVAHI_ENTRY_GROUP_COLLISION ? "collision" : "failure"});
    } else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        VEZ_DEBUG(log::targets::discovery, "mDNS: service established",
                  {"fullname", log::display(*fullname)});
    }
}

// Builds the server, then starts its thread. Until the thread runs no callback can arrive, so no
// poll lock is needed. Each failure path frees what was made so far, the server before the poll it
// is attached to.
Result<Engine> start_engine(const DaemonOptions& options, const std::string& allowed) {
    Engine engine;
    engine.poll = avahi_threaded_poll_new();
    if (!engine.poll) return Result<Engine>::failure(library_error(AVAHI_ERR_NO_MEMORY));

    AvahiServerConfig config;
    avahi_server_config_init(&config);
    if (!options.host_label.empty()) {
        // The config is later released with the library's allocator, so the replacement name has
        // to come from avahi_strdup().
        avahi_free(config.host_name);
        config.host_name = avahi_strdup(options.host_label.c_str());
    }
    config.use_ipv4 = options.use_ipv4 ? 1 : 0;
    config.use_ipv6 = options.use_ipv6 ? 1 : 0;
    // With the automatic records off, the server announces only what register_service() adds, and
    // a daemon that just browses publishes nothing.
    config.publish_hinfo = 0;
    config.publish_addresses = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    // Lets another mDNS responder on the same machine share the port.
    config.disallow_other_stacks = 0;
    config.enable_wide_area = 0;
    config.enable_reflector = 0;
    config.allow_interfaces = avahi_string_list_new(allowed.c_str(), nullptr);

    int error = 0;
    {
        // The library binds the shared mDNS port first and allows reuse of it only afterwards,
        // so a second daemon binding in between (two servers starting at once on the blocking
        // pool) is refused and silently falls back to IPv6 only. One server binds at a time.
        static std::mutex binding;
        std::lock_guard lock(binding);
        engine.server = avahi_server_new(avahi_threaded_poll_get(engine.poll), &config,
                                         &on_server_state, nullptr, &error);
    }
    // The server has made its own copy of the config, so this one is freed on success and failure
    // alike.
    avahi_server_config_free(&config);
    if (!engine.server) {
        avahi_threaded_poll_free(engine.poll);
        return Result<Engine>::failure(library_error(error));
    }
    if (avahi_threaded_poll_start(engine.poll) < 0) {
        avahi_server_free(engine.server);
        avahi_threaded_poll_free(engine.poll);
        return Result<Engine>::failure("cannot start the mDNS daemon thread");
    }
    return Result<Engine>::success(engine);
}

// Joins the daemon's thread first: the library's event loop must not see its sockets vanish.
// Freeing the server flushes queued responses, goodbyes included.
void stop_engine(Engine& engine) {
    // An empty engine is left behind when a restart fails; stopping it again does nothing.
    if (!engine.poll) return;
    avahi_threaded_poll_stop(engine.poll);
    if (engine.server) avahi_server_free(engine.server);
    avahi_threaded_poll_free(engine.poll);
    engine = Engine{};
}

}  // namespace

// State behind MdnsDaemon. Public operations hold `ops` for their whole run, and may join the
// daemon's thread while doing so; that cannot deadlock because no callback takes `ops`.
struct MdnsDaemon::Impl {
    DaemonOptions options;
    std::mutex ops;  // serialises operations that swap the engine
    Engine engine;
    // The allow list the current server was made with. It must change together with `engine`, as
    // restrict_to() uses it to tell whether a restart is needed.
    std::string allowed = NO_INTERFACE;
    // Held by pointer because the address of each Browse is the user data of its service browser.
    std::list<std::unique_ptr<Browse>> browses;
    // Full service name -> its entry group; the string the group's callback sees lives here.
    std::map<std::string, std::pair<AvahiSEntryGroup*, std::unique_ptr<std::string>>> groups;
    bool shut_down = false;

    // Expects `ops` to be held. Asking for the interface already in use succeeds without a
    // restart, even while browses or registrations are active.
    Result<void> restrict_to(const std::string& name) {
        if (shut_down) return Result<void>::failure(library_error(AVAHI_ERR_BAD_STATE));
        if (name == allowed) return Result<void>::success();
        // A swap frees the server that these browses and groups point into, so it is refused until
        // none are left. A browse is dropped only at teardown, so once one has started the
        // interface is fixed.
        if (!browses.empty() || !groups.empty()) {
            return Result<void>::failure(library_error(AVAHI_ERR_BAD_STATE));
        }
        // The allowed interfaces are fixed when the library's server is made, so a new
        // selection means a new server (and thread) before anything is browsed or published.
        stop_engine(engine);
        auto fresh = start_engine(options, name);
        if (!fresh) {
            // The engine is empty now, so browse() and register_service() refuse until a restart
            // works. Resetting the name makes a later request for the same interface try again
            // instead of passing as already done.
            allowed = NO_INTERFACE;
            return Result<void>::failure(fresh.error());
        }
        engine = fresh.value();
        allowed = name;
        return Result<void>::success();
    }

    // Runs once, from shutdown() or the destructor. Without a poll there are no browses or groups
    // either, because restrict_to() swaps engines only when both are empty.
    void teardown() {
        if (engine.poll) {
            PollLock lock(engine.poll);
            for (auto& browse : browses) {
                browse->queue->push(browse_event::SearchStopped{browse->service_type});
                browse->queue->close();
            }
            browses.clear();
            for (auto& [name, group] : groups) avahi_s_entry_group_free(group.first);
        }
        // The name strings are dropped only now, after their groups are freed, because the group
        // callback reads them.
        groups.clear();
        // Must come after the poll lock is released: joining the thread while holding the lock it
        // waits for would deadlock.
        stop_engine(engine);
    }
};

MdnsDaemon::MdnsDaemon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MdnsDaemon::~MdnsDaemon() {
    // Ends any open streams just as shutdown() does, unless that has already run. Since this joins
    // the daemon's thread, the last reference must not be dropped on that thread.
    if (!impl_->shut_down) impl_->teardown();
}

Result<std::shared_ptr<MdnsDaemon>> MdnsDaemon::create(const DaemonOptions& options) {
    install_avahi_log_bridge();
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    auto engine = start_engine(options, impl->allowed);
    if (!engine) return Result<std::shared_ptr<MdnsDaemon>>::failure(engine.error());
    impl->engine = engine.value();
    // The constructor is private, so make_shared cannot reach it.
    return Result<std::shared_ptr<MdnsDaemon>>::success(
        std::shared_ptr<MdnsDaemon>(new MdnsDaemon(std::move(impl))));
}

Result<void> MdnsDaemon::disable_all_interfaces() {
    std::lock_guard ops(impl_->ops);
    return impl_->restrict_to(NO_INTERFACE);
}

Result<void> MdnsDaemon::enable_interface(std::string_view name) {
    std::lock_guard ops(impl_->ops);
    std::string wanted(name);
    // Checked before anything is stopped, so a mistyped name does not cost the running engine. The
    // empty name is refused because to restrict_to() it would mean no interface at all.
    if (wanted.empty() || if_nametoindex(wanted.c_str()) == 0) {
        return Result<void>::failure(
            fmt::format("{}: '{}'", library_error(AVAHI_ERR_INVALID_INTERFACE), wanted));
    }
    return impl_->restrict_to(wanted);
}

Result<BrowseStream> MdnsDaemon::browse(std::string_view service_type) {
    std::lock_guard ops(impl_->ops);
    if (impl_->shut_down || !impl_->engine.poll) {
        return Result<BrowseStream>::failure(library_error(AVAHI_ERR_BAD_STATE));
    }
    auto browse = std::make_unique<Browse>();
    if (!split_service_type(service_type, browse->type, browse->domain)) {
        return Result<BrowseStream>::failure(library_error(AVAHI_ERR_INVALID_SERVICE_TYPE));
    }
    browse->service_type = with_final_dot(service_type);
    browse->queue = std::make_shared<detail::EventQueue>();

    // Held until the stream is ready, so that the daemon's thread cannot queue a service before
    // SearchStarted. The Browse may move into the list afterwards: only the pointer moves, and the
    // callback's user data stays valid.
    PollLock lock(impl_->engine.poll);
    browse->server = impl_->engine.server;
    browse->api = avahi_threaded_poll_get(impl_->engine.poll);
    browse->browser = avahi_s_service_browser_new(
        browse->server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse->type.c_str(),
        browse->domain.c_str(), AVAHI_LOOKUP_USE_MULTICAST, &on_service, browse.get());
    if (!browse->browser) {
        return Result<BrowseStream>::failure(
            library_error(avahi_server_errno(impl_->engine.server)));
    }
    browse->queue->push(browse_event::SearchStarted{browse->service_type});
    BrowseStream stream(browse->queue);
    impl_->browses.push_back(std::move(browse));
    return Result<BrowseStream>::success(std::move(stream));
}

Result<void> MdnsDaemon::register_service(const ServiceRecord& record) {
    std::lock_guard ops(impl_->ops);
    if (impl_->shut_down || !impl_->engine.poll) {
        return Result<void>::failure(library_error(AVAHI_ERR_BAD_STATE));
    }
    std::string fullname = record.fullname();
    if (impl_->groups.count(fullname))
        return Result<void>::failure(library_error(AVAHI_ERR_COLLISION));

    // The callback is given the address of this heap string, which stays the same when the pointer
    // moves into `groups`.
    auto name = std::make_unique<std::string>(fullname);
    PollLock lock(impl_->engine.poll);
    AvahiServer* server = impl_->engine.server;
    AvahiSEntryGroup* group = avahi_s_entry_group_new(server, &on_group_state, name.get());
    if (!group) return Result<void>::failure(library_error(avahi_server_errno(server)));

    AvahiAddress address{};
    address.proto = AVAHI_PROTO_INET;
    address.data.ipv4.address = htonl(record.address.to_uint());

    // No TXT strings: the library then writes the one empty string DNS-SD requires.
    int rc = avahi_server_add_service(server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      AVAHI_PUBLISH_NO_COOKIE, record.instance_name.c_str(),
                                      record.type.c_str(), record.domain.c_str(),
                                      record.host_fqdn.c_str(), record.port, nullptr);
    if (rc >= 0) {
        rc = avahi_server_add_address(server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      AVAHI_PUBLISH_NO_REVERSE, record.host_fqdn.c_str(), &address);
    }
    // The entries are announced only from the commit on. After a failed step the later ones are
    // skipped, `rc` keeps the first error, and freeing the group discards what was already added.
    if (rc >= 0) rc = avahi_s_entry_group_commit(group);
    if (rc < 0) {
        avahi_s_entry_group_free(group);
        return Result<void>::failure(library_error(rc));
    }
    impl_->groups.emplace(std::move(fullname), std::make_pair(group, std::move(name)));
    return Result<void>::success();
}

Result<void> MdnsDaemon::unregister(std::string_view fullname) {
    std::lock_guard ops(impl_->ops);
    if (impl_->shut_down || !impl_->engine.poll) {
        return Result<void>::failure(library_error(AVAHI_ERR_BAD_STATE));
    }
    // Keys end in a full stop, so the caller may pass the name with or without one.
    auto it = impl_->groups.find(with_final_dot(fullname));
    if (it == impl_->groups.end()) return Result<void>::failure(library_error(AVAHI_ERR_NOT_FOUND));
    {
        PollLock lock(impl_->engine.poll);
        avahi_s_entry_group_free(it->second.first);
    }
    // Erased after the group is freed, since this destroys the string its callback uses.
    impl_->groups.erase(it);
    return Result<void>::success();
}

Result<void> MdnsDaemon::shutdown() {
    std::lock_guard ops(impl_->ops);
    if (impl_->shut_down) return Result<void>::failure(library_error(AVAHI_ERR_BAD_STATE));
    // Set under `ops` before the teardown, so an operation waiting for the mutex finds the daemon
    // shut down and returns an error instead of using freed objects.
    impl_->shut_down = true;
    impl_->teardown();
    return Result<void>::success();
}

}  // namespace vez::discovery
