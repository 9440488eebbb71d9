/*
 * Carries window commands from the page to a native handler and the results back. A call starts in
 * the page script, crosses to the bridge script as a DOM event, and reaches on_message as a WebKit
 * script message. The handler's answer is wrapped as a JSON envelope, returned on the main thread,
 * and matched to its promise by the id that the bridge script adds. The id never reaches the
 * native side, because WebKit pairs each reply with its message.
 */
#include "shell/command_bridge.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "shell/app_context.hpp"

namespace vez::shell {

namespace {

// The same name is written out in BRIDGE_SCRIPT and in the signal detail in
// install_command_bridge; all three have to change together.
constexpr const char* CHANNEL = "vezShell";
constexpr const char* BRIDGE_WORLD = "vez-shell";

// Page world: the global the web client looks for. Requests and answers cross to the bridge
// world as JSON text in DOM events, the only thing the two worlds share. COMPOSITING is replaced
// by whether the view may composite its page (see page_script).
constexpr std::string_view PAGE_SCRIPT = R"js((() => {
  const pending = new Map();
  let nextId = 1;
  document.addEventListener('vez-shell-answer', (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let request;
      const id = nextId++;
      try {
        request = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('vez-shell-invoke', { detail: request }));
    });
  }
  Object.defineProperty(window, '__VEZ_SHELL__', { value: Object.freeze({ invoke, compositing: COMPOSITING }) });
})();)js";

// The page draws its meters one way for a view that composites moving layers and another for one
// that repaints everything that moves: it learns which from `compositing`.
std::string page_script(bool compositing) {
    std::string script(PAGE_SCRIPT);
    constexpr std::string_view placeholder = "COMPOSITING";
    // The search is case-sensitive, so it passes over the property name `compositing` and hits the
    // value after it. The placeholder must stay in the script: without it find returns npos and
    // replace throws.
    script.replace(script.find(placeholder), placeholder.size(), compositing ? "true" : "false");
    return script;
}

// Bridge world: forwards each request to the program and hands the answer back.
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  const channel = window.webkit.messageHandlers.vezShell;
  const answer = (detail) =>
    document.dispatchEvent(new CustomEvent('vez-shell-answer', { detail }));
  document.addEventListener('vez-shell-invoke', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (typeof request !== 'object' || request === null) return;
    const id = request.id;
    let args;
    try { args = JSON.stringify(request.args); } catch (e) { args = '{}'; }
    channel.postMessage({ command: String(request.command), args: args === undefined ? 'null' : args })
      .then((envelope) => {
        const reply = JSON.parse(envelope);
        reply.id = id;
        answer(JSON.stringify(reply));
      }, (error) => answer(JSON.stringify({ id, ok: false, error: String(error) })));
  });
})();)js";

struct Bridge {
    WebKitWebView* view;
    CommandHandler handle;
    JSCContext* values;  // for the answers' JS values; lives with the bridge
};

// A property that is missing or not a string gives an empty text instead of a converted value. The
// string from JSC is a copy that has to be released with g_free.
std::string property_text(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

bool shows_app_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return false;
    const std::string_view page = uri;
    return page.starts_with(APP_ORIGIN) && page.size() > APP_ORIGIN.size() &&
           page[APP_ORIGIN.size()] == '/';
}

struct PendingReply {
    Bridge* bridge;
    WebKitScriptMessageReply* reply;
    std::string envelope;
};

// Takes ownership of the PendingReply and drops the reference that reply_through_main_thread took.
// Returning G_SOURCE_REMOVE keeps a queued call from running a second time with the freed data.
gboolean send_on_main_thread(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_string(pending->bridge->values, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    return G_SOURCE_REMOVE;
}

// WebKit's objects belong to the main thread; answers may come from any thread.
Reply reply_through_main_thread(Bridge* bridge, WebKitScriptMessageReply* reply) {
    // The answer may come after the signal handler has returned, so the reply needs a reference of
    // its own. It is released once per answer sent, so the returned function must be called
    // exactly once: a second call would release it twice, and no call would leave the page's
    // promise pending.
    webkit_script_message_reply_ref(reply);
    return [bridge, reply](Answer answer) {
        auto* pending = new PendingReply{bridge, reply, answer_envelope(answer)};
        // A null context means the default main context. Called from the thread that owns it, this
        // normally sends the reply at once; from other threads it queues the call there.
        g_main_context_invoke(nullptr, send_on_main_thread, pending);
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    Reply answer = reply_through_main_thread(bridge, reply);
    // The view's current address is checked for each message, because the view may have navigated
    // since the scripts were injected.
    if (!jsc_value_is_object(message) || !shows_app_page(bridge->view)) {
        answer({false, "window commands are only available to the app's own pages"});
        return TRUE;
    }
    Invocation invocation{property_text(message, "command"), property_text(message, "args"),
                          answer};
    // The invocation holds a copy of `answer`, and the handler may use it now or later. It must
    // not have used it when it returns false, since the unknown-command error is then sent through
    // the same reply.
    if (!bridge->handle(invocation)) answer({false, unknown_command_error(invocation.command)});
    // TRUE tells WebKit that the message is handled, even if the answer is still to come.
    return TRUE;
}

}  // namespace

std::string answer_envelope(const Answer& answer) {
    std::string out;
    {
        json::Writer<std::string> writer(out);
        writer.begin_object();
        writer.key("ok").boolean(answer.ok);
        if (answer.ok) {
            writer.key("value");
        } else {
            writer.key("error").string(answer.json);
        }
        writer.end_object();
    }
    // A successful result is JSON text already, so it goes in unquoted before the closing brace:
    // {"ok":true,"value":} with 5 becomes {"ok":true,"value":5}. It is not checked here, so it has
    // to be one complete JSON value. Error text is plain and was escaped by the writer above.
    if (answer.ok) out.insert(out.size() - 1, answer.json);
    return out;
}

void install_command_bridge(WebKitUserContentManager* content, WebKitWebView* view,
                            CommandHandler handle, bool compositing) {
    auto* bridge = new Bridge{view, std::move(handle), jsc_context_new()};
    const std::string app_pages = std::string(APP_ORIGIN) + "/*";
    // Both scripts are limited to this null-terminated list of URL patterns, so neither is
    // injected into pages of other origins.
    const char* const allow[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* page =
        webkit_user_script_new(page_script(compositing).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* channel = webkit_user_script_new_for_world(
        BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_content_manager_add_script(content, channel);
    webkit_user_script_unref(page);
    webkit_user_script_unref(channel);
    // Connected before the handler is registered, so there is a listener by the time the channel
    // exists. The detail after "::" limits the signal to this channel's messages.
    g_signal_connect(content, "script-message-with-reply-received::vezShell",
                     G_CALLBACK(on_message), bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL,
                                                                           BRIDGE_WORLD);
}

}  // namespace vez::shell
