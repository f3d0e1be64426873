// libcurl is opened the first time the engine calls into it, not when the
// process starts. A third of the engine's libraries (the TLS, Kerberos,
// LDAP, SSH and HTTP/2 libraries) are there for libcurl alone: loading and
// relocating them, and the sanitizer's scan of their data at exit, were paid
// by every start of an engine that never sends an HTTP request. Every
// function the engine calls in libcurl is defined here and forwards to the
// library's own; the definitions are checked against the library's headers
// by the compiler.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "diagnostics/logging.hpp"
#include "util/on_demand_library.hpp"

namespace tiberlin::outputs::http {
namespace {

// The library's name with the major version of its interface, stable since
// libcurl 7.16.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The one argument after an option, by the option's kind: libcurl reads it
// as that type, and so is it read here and passed on.
using CurlFunctionArgument = void (*)();

struct OnDemandCurl {
    decltype(&::curl_easy_cleanup) curl_easy_cleanup;
    CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, void*);
    decltype(&::curl_easy_init) curl_easy_init;
    decltype(&::curl_easy_perform) curl_easy_perform;
    CURLcode (*curl_easy_setopt_long)(CURL*, CURLoption, long);
    CURLcode (*curl_easy_setopt_pointer)(CURL*, CURLoption, void*);
    CURLcode (*curl_easy_setopt_function)(CURL*, CURLoption, CurlFunctionArgument);
    CURLcode (*curl_easy_setopt_off_t)(CURL*, CURLoption, curl_off_t);
    decltype(&::curl_easy_strerror) curl_easy_strerror;
    decltype(&::curl_global_cleanup) curl_global_cleanup;
    decltype(&::curl_global_init) curl_global_init;
    decltype(&::curl_multi_add_handle) curl_multi_add_handle;
    decltype(&::curl_multi_cleanup) curl_multi_cleanup;
    decltype(&::curl_multi_info_read) curl_multi_info_read;
    decltype(&::curl_multi_init) curl_multi_init;
    decltype(&::curl_multi_perform) curl_multi_perform;
    decltype(&::curl_multi_poll) curl_multi_poll;
    decltype(&::curl_multi_remove_handle) curl_multi_remove_handle;
    decltype(&::curl_multi_strerror) curl_multi_strerror;
    decltype(&::curl_multi_wakeup) curl_multi_wakeup;
    decltype(&::curl_slist_append) curl_slist_append;
    decltype(&::curl_slist_free_all) curl_slist_free_all;
};

// A library that cannot be opened (a broken installation) leaves the table
// empty: libcurl's set-up then fails, and every HTTP request with it, with
// the loader's reason in the log; the engine goes on running its show.
void curl_on_demand_failed(const char* what, const char* reason) {
    diagnostics::logger("tiberlin::outputs::http")
        ->error("Cannot load {}: {}; HTTP requests cannot be sent", what, reason ? reason : "unknown error");
}

template <typename Function>
bool curl_on_demand_find(void* library, const char* name, Function& slot) {
    return util::on_demand::find(library, name, slot, curl_on_demand_failed);
}

OnDemandCurl curl_on_demand_load() {
    void* curl = util::on_demand::open(kCurlLibrary, curl_on_demand_failed);
    if (!curl) return {};
    OnDemandCurl f{};
    // The variadic setter is one function, called through a type per kind
    // of argument.
    void* setopt = ::dlsym(curl, "curl_easy_setopt");
    if (!setopt) curl_on_demand_failed("curl_easy_setopt", ::dlerror());
    f.curl_easy_setopt_long = reinterpret_cast<decltype(f.curl_easy_setopt_long)>(setopt);
    f.curl_easy_setopt_pointer = reinterpret_cast<decltype(f.curl_easy_setopt_pointer)>(setopt);
    f.curl_easy_setopt_function = reinterpret_cast<decltype(f.curl_easy_setopt_function)>(setopt);
    f.curl_easy_setopt_off_t = reinterpret_cast<decltype(f.curl_easy_setopt_off_t)>(setopt);
    // All or nothing: a table with a gap would fail half way through a request.
    const bool found = (setopt != nullptr) & curl_on_demand_find(curl, "curl_easy_cleanup", f.curl_easy_cleanup) &
                       curl_on_demand_find(curl, "curl_easy_getinfo", f.curl_easy_getinfo) &
                       curl_on_demand_find(curl, "curl_easy_init", f.curl_easy_init) &
                       curl_on_demand_find(curl, "curl_easy_perform", f.curl_easy_perform) &
                       curl_on_demand_find(curl, "curl_easy_strerror", f.curl_easy_strerror) &
                       curl_on_demand_find(curl, "curl_global_cleanup", f.curl_global_cleanup) &
                       curl_on_demand_find(curl, "curl_global_init", f.curl_global_init) &
                       curl_on_demand_find(curl, "curl_multi_add_handle", f.curl_multi_add_handle) &
                       curl_on_demand_find(curl, "curl_multi_cleanup", f.curl_multi_cleanup) &
                       curl_on_demand_find(curl, "curl_multi_info_read", f.curl_multi_info_read) &
                       curl_on_demand_find(curl, "curl_multi_init", f.curl_multi_init) &
                       curl_on_demand_find(curl, "curl_multi_perform", f.curl_multi_perform) &
                       curl_on_demand_find(curl, "curl_multi_poll", f.curl_multi_poll) &
                       curl_on_demand_find(curl, "curl_multi_remove_handle", f.curl_multi_remove_handle) &
                       curl_on_demand_find(curl, "curl_multi_strerror", f.curl_multi_strerror) &
                       curl_on_demand_find(curl, "curl_multi_wakeup", f.curl_multi_wakeup) &
                       curl_on_demand_find(curl, "curl_slist_append", f.curl_slist_append) &
                       curl_on_demand_find(curl, "curl_slist_free_all", f.curl_slist_free_all);
    return found ? f : OnDemandCurl{};
}

// Loaded once, by the first caller; the callers after it read the table
// without a lock.
const OnDemandCurl& curl() {
    static const OnDemandCurl loaded = curl_on_demand_load();
    return loaded;
}

template <auto Slot, typename... Args>
auto on_demand_call_or(Args... args) {
    return util::on_demand::call_or<curl, Slot>(args...);
}

template <auto Slot, typename... Args>
void on_demand_call(Args... args) {
    util::on_demand::call<curl, Slot>(args...);
}

}  // namespace
}  // namespace tiberlin::outputs::http

using tiberlin::outputs::http::CurlFunctionArgument;
using tiberlin::outputs::http::on_demand_call;
using tiberlin::outputs::http::on_demand_call_or;
using tiberlin::outputs::http::OnDemandCurl;

extern "C" {

void curl_easy_cleanup(CURL* curl) { on_demand_call<&OnDemandCurl::curl_easy_cleanup>(curl); }

// Every query's one argument is a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* answer = va_arg(arguments, void*);
    va_end(arguments);
    return on_demand_call_or<&OnDemandCurl::curl_easy_getinfo>(CURLE_FAILED_INIT, curl, info, answer);
}

CURL* curl_easy_init(void) { return on_demand_call_or<&OnDemandCurl::curl_easy_init>(nullptr); }

CURLcode curl_easy_perform(CURL* curl) {
    return on_demand_call_or<&OnDemandCurl::curl_easy_perform>(CURLE_FAILED_INIT, curl);
}

// The option's number says the type of its one argument, as libcurl's own
// reader takes it: a long, an object pointer, a function pointer, a
// curl_off_t, or (a blob) a pointer.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode done = CURLE_FAILED_INIT;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(arguments, long);
        done = on_demand_call_or<&OnDemandCurl::curl_easy_setopt_long>(CURLE_FAILED_INIT, curl, option, value);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        void* value = va_arg(arguments, void*);
        done = on_demand_call_or<&OnDemandCurl::curl_easy_setopt_pointer>(CURLE_FAILED_INIT, curl, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        const CurlFunctionArgument value = va_arg(arguments, CurlFunctionArgument);
        done = on_demand_call_or<&OnDemandCurl::curl_easy_setopt_function>(CURLE_FAILED_INIT, curl, option, value);
    } else if (option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(arguments, curl_off_t);
        done = on_demand_call_or<&OnDemandCurl::curl_easy_setopt_off_t>(CURLE_FAILED_INIT, curl, option, value);
    } else {
        void* value = va_arg(arguments, void*);
        done = on_demand_call_or<&OnDemandCurl::curl_easy_setopt_pointer>(CURLE_FAILED_INIT, curl, option, value);
    }
    va_end(arguments);
    return done;
}

const char* curl_easy_strerror(CURLcode code) {
    return on_demand_call_or<&OnDemandCurl::curl_easy_strerror>("libcurl could not be loaded", code);
}

void curl_global_cleanup(void) { on_demand_call<&OnDemandCurl::curl_global_cleanup>(); }

CURLcode curl_global_init(long flags) {
    return on_demand_call_or<&OnDemandCurl::curl_global_init>(CURLE_FAILED_INIT, flags);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_add_handle>(CURLM_INTERNAL_ERROR, multi, curl);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_cleanup>(CURLM_INTERNAL_ERROR, multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_info_read>(nullptr, multi, left);
}

CURLM* curl_multi_init(void) { return on_demand_call_or<&OnDemandCurl::curl_multi_init>(nullptr); }

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_perform>(CURLM_INTERNAL_ERROR, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_poll>(CURLM_INTERNAL_ERROR, multi, extra_fds, extra_nfds,
                                                             timeout_ms, ret);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_remove_handle>(CURLM_INTERNAL_ERROR, multi, curl);
}

const char* curl_multi_strerror(CURLMcode code) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_strerror>("libcurl could not be loaded", code);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    return on_demand_call_or<&OnDemandCurl::curl_multi_wakeup>(CURLM_INTERNAL_ERROR, multi);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    return on_demand_call_or<&OnDemandCurl::curl_slist_append>(nullptr, list, text);
}

void curl_slist_free_all(struct curl_slist* list) { on_demand_call<&OnDemandCurl::curl_slist_free_all>(list); }

}  // extern "C"
