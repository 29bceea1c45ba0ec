// libcurl opened on the first call instead of at the program's start: a
// process that makes no HTTP call (a push with nothing to fetch) never loads
// it and the thirty-odd libraries it pulls in. Each function here stands for
// libcurl's own of the same name, which the programs are not linked against;
// the first use opens the library and every later call goes straight to it.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The header may wrap these in type-checking macros; the definitions below
// are the functions themselves.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt

namespace {

void* library() {
    static void* lib = [] {
        void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "zavrona: cannot load libcurl: %s\n", ::dlerror());
            std::abort();
        }
        return h;
    }();
    return lib;
}

template <typename F>
F* resolve(const char* name) {
    void* p = ::dlsym(library(), name);
    if (p == nullptr) {
        std::fprintf(stderr, "zavrona: libcurl has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F*>(p);
}

}  // namespace

// The options are enumerations of int size, which va_start takes as they
// are; the signatures must be libcurl's own.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Resolved once, on the function's first call.
#define ZV_CURL_REAL(name) static auto* const real = resolve<decltype(::name)>(#name)

extern "C" {

CURLcode curl_global_init(long flags) {
    ZV_CURL_REAL(curl_global_init);
    return real(flags);
}

CURL* curl_easy_init(void) {
    ZV_CURL_REAL(curl_easy_init);
    return real();
}

void curl_easy_cleanup(CURL* h) {
    ZV_CURL_REAL(curl_easy_cleanup);
    real(h);
}

void curl_easy_reset(CURL* h) {
    ZV_CURL_REAL(curl_easy_reset);
    real(h);
}

// libcurl reads the one argument by the option's type, and so do we.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    ZV_CURL_REAL(curl_easy_setopt);
    std::va_list ap;
    va_start(ap, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        r = real(h, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        r = real(h, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        r = real(h, option, va_arg(ap, void (*)(void)));
    else if (option < CURLOPTTYPE_BLOB)
        r = real(h, option, va_arg(ap, curl_off_t));
    else
        r = real(h, option, va_arg(ap, void*));
    va_end(ap);
    return r;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    ZV_CURL_REAL(curl_easy_getinfo);
    std::va_list ap;
    va_start(ap, info);
    const CURLcode r = real(h, info, va_arg(ap, void*));
    va_end(ap);
    return r;
}

CURLSH* curl_share_init(void) {
    ZV_CURL_REAL(curl_share_init);
    return real();
}

CURLSHcode curl_share_cleanup(CURLSH* s) {
    ZV_CURL_REAL(curl_share_cleanup);
    return real(s);
}

CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
    ZV_CURL_REAL(curl_share_setopt);
    std::va_list ap;
    va_start(ap, option);
    CURLSHcode r;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            r = real(s, option, va_arg(ap, int));
            break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC:
            r = real(s, option, va_arg(ap, void (*)(void)));
            break;
        default:
            r = real(s, option, va_arg(ap, void*));
            break;
    }
    va_end(ap);
    return r;
}

CURLM* curl_multi_init(void) {
    ZV_CURL_REAL(curl_multi_init);
    return real();
}

CURLMcode curl_multi_cleanup(CURLM* m) {
    ZV_CURL_REAL(curl_multi_cleanup);
    return real(m);
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
    ZV_CURL_REAL(curl_multi_add_handle);
    return real(m, h);
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
    ZV_CURL_REAL(curl_multi_remove_handle);
    return real(m, h);
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
    ZV_CURL_REAL(curl_multi_perform);
    return real(m, running);
}

CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extra[], unsigned int extra_count,
                          int timeout_ms, int* ret) {
    ZV_CURL_REAL(curl_multi_poll);
    return real(m, extra, extra_count, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* m) {
    ZV_CURL_REAL(curl_multi_wakeup);
    return real(m);
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
    ZV_CURL_REAL(curl_multi_info_read);
    return real(m, left);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    ZV_CURL_REAL(curl_slist_append);
    return real(list, text);
}

void curl_slist_free_all(struct curl_slist* list) {
    ZV_CURL_REAL(curl_slist_free_all);
    real(list);
}

CURLU* curl_url(void) {
    ZV_CURL_REAL(curl_url);
    return real();
}

void curl_url_cleanup(CURLU* u) {
    ZV_CURL_REAL(curl_url_cleanup);
    real(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
    ZV_CURL_REAL(curl_url_set);
    return real(u, part, content, flags);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
    ZV_CURL_REAL(curl_url_get);
    return real(u, part, content, flags);
}

void curl_free(void* p) {
    ZV_CURL_REAL(curl_free);
    real(p);
}

}  // extern "C"
