/*
 * Opens libcurl at run time, fills a table of function pointers from it and initialises it, so
 * callers reach curl through the table rather than by linking to it. The first call to the
 * accessor runs the loader; its result, table or error, is stored and handed to later callers.
 */
#include "openai/curl_library.h"

#include <string>

#include "util/shared_library.h"

namespace shiye {
namespace {

// The soname of the libcurl the build was made against (its headers).
constexpr const char* kSoname = "libcurl.so.4";

Result<const CurlLibrary*> load() {
  SHIYE_ASSIGN(void* handle, open_shared_library(kSoname, "无法加载 libcurl: "));
  // Static so that the pointer returned below outlives this call.
  static CurlLibrary lib;
  std::string missing;
  resolve_symbol(handle, "curl_global_init", lib.global_init, missing);
  resolve_symbol(handle, "curl_easy_init", lib.easy_init, missing);
  resolve_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  resolve_symbol(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  resolve_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  resolve_symbol(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  resolve_symbol(handle, "curl_multi_init", lib.multi_init, missing);
  resolve_symbol(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  resolve_symbol(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  resolve_symbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  resolve_symbol(handle, "curl_multi_perform", lib.multi_perform, missing);
  resolve_symbol(handle, "curl_multi_poll", lib.multi_poll, missing);
  resolve_symbol(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  resolve_symbol(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  resolve_symbol(handle, "curl_multi_strerror", lib.multi_strerror, missing);
  resolve_symbol(handle, "curl_slist_append", lib.slist_append, missing);
  resolve_symbol(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  resolve_symbol(handle, "curl_url", lib.url, missing);
  resolve_symbol(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  resolve_symbol(handle, "curl_url_set", lib.url_set, missing);
  resolve_symbol(handle, "curl_url_get", lib.url_get, missing);
  resolve_symbol(handle, "curl_url_strerror", lib.url_strerror, missing);
  resolve_symbol(handle, "curl_free", lib.free, missing);
  // Checked once after the lookups and before the first call through the table, since global_init
  // is itself one of the looked-up pointers.
  if (!missing.empty()) {
    return fail("libcurl 缺少函数 " + missing + "（版本过旧）");
  }
  // Must succeed before any other curl function is used, so the table is not handed out until
  // then.
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("libcurl 初始化失败");
  }
  return &lib;  // the handle stays open: the functions are used until exit
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // The language runs this initialiser once even when threads race here, the others waiting for
  // it. A returned failure is kept as well: load() is not tried again until the process restarts.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace shiye
